// plaitor: merges log files. Without arguments it opens its window; with a
// subcommand it runs that operation from the command line.
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/posix.h"

int main(int argc, char** argv) {
    Platform::PosixBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> args(argv + 1, argv + argc);
    return Cli::Run(args);
}
