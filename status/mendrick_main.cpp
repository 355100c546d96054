// mendrick: the family's maintenance program (see status/mendrick.h).
#include <string>
#include <vector>

#include "mendrick.h"
#include "platform/native.h"

int main(int argc, char** argv) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> args = Platform::CommandLineArguments(argc, argv);
    return Mendrick::Run(args);
}
