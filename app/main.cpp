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
    Cli::OpenWindow = [&argc, argv](const std::vector<std::string>& files) {
        return PlaitorQt::RunWindow(argc, argv, files);
    };
#endif
#ifdef PLAITOR_WITH_WIN32
    Cli::OpenWindow = [](const std::vector<std::string>& files) { return PlaitorWin32::RunWindow(files); };
#endif
    int status = Cli::Run(args);
    if (Cli::EndAtOnce) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
