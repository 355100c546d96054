#include "cli.h"

#include <cstdio>
#include <iostream>

namespace Cli {
namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};

const Command commands[] = {
    {"merge", "merge log files into one chronologically ordered file", Merge},
    {"db", "read and write databanks", Db},
    {"status", "list the family's applications and their records", Status},
    {"queue", "write, read and remove messages of a message file", Queue},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: plaitor [--help | --version]\n"
                 "       plaitor COMMAND [ARGUMENTS]\n\n"
                 "Without a command, plaitor opens its window.\n\n"
                 "commands:\n");
    for (const Command& command : commands) std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
    std::fprintf(out, "\n'plaitor COMMAND --help' tells more about a command.\n");
}

}  // namespace

std::function<int()> OpenWindow;
bool EndAtOnce = false;

std::string VersionText() { return "plaitor 1.0.0"; }

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        if (OpenWindow) return OpenWindow();
        std::fprintf(stderr, "plaitor: this build has no window (built without Qt)\n\n");
        PrintUsage(stderr);
        return 1;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("%s\n", VersionText().c_str());
        return 0;
    }
    for (const Command& command : commands)
        if (first == command.name) return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
    std::fprintf(stderr, "plaitor: unknown command '%s'\n\n", first.c_str());
    PrintUsage(stderr);
    return 2;
}

}  // namespace Cli
