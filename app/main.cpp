// plaitor: merges log files. Without arguments it opens its window; with a
// subcommand it runs that operation from the command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/native.h"
#ifdef PLAITOR_WITH_QT
#include "qt/gui.h"
#endif
#ifdef PLAITOR_WITH_WIN32
#include "win32/gui.h"
#endif

int main(int argc, char** argv) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> args = Platform::CommandLineArguments(argc, argv);
#ifdef PLAITOR_WITH_QT
    Cli::OpenWindow = [&argc, argv] { return PlaitorQt::RunWindow(argc, argv); };
#endif
#ifdef PLAITOR_WITH_WIN32
    Cli::OpenWindow = [] { return PlaitorWin32::RunWindow(); };
#endif
    int status = Cli::Run(args);
    if (Cli::EndAtOnce) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
