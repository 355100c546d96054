// mendrick: the family's maintenance program (see status/mendrick.h).
#include <string>
#include <vector>

#include "platform/native.h"
#include "mendrick.h"

int main(int argc, char** argv) {
    Platform::NativeBackend backend;
    Platform::InstallBackend(&backend);
    std::vector<std::string> args = Platform::CommandLineArguments(argc, argv);
    return Mendrick::Run(args);
}
