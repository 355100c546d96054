// `plaitor merge [--no-open] [-o PATH] FILE...`: one drop of the named files.
#include <cstdio>

#include "app/cli.h"
#include "app/merge.h"
#include "platform/host.h"
#include "platform/posix.h"

namespace Cli {
namespace {

const char* MergeUsage =
    "usage: plaitor merge [--no-open] [-o PATH] FILE...\n\n"
    "Merges the log files, in the order given, into one file ordered by time\n"
    "stamp, exactly as a drop on the window does: by default \"Combined.txt\"\n"
    "in the run directory, which is then opened with the desktop's program.\n\n"
    "  -o PATH    write to PATH instead ('-' is standard output)\n"
    "  --no-open  do not open the written file\n";

}  // namespace

int Merge(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string output;
    bool open = true;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(MergeUsage, stdout);
            return 0;
        } else if (arg == "--no-open") {
            open = false;
        } else if (arg == "-o" || arg == "--output") {
            if (++i == args.size()) {
                std::fprintf(stderr, "plaitor merge: %s needs a path\n\n%s", arg.c_str(), MergeUsage);
                return 2;
            }
            output = args[i];
        } else {
            std::fprintf(stderr, "plaitor merge: unknown option '%s'\n\n%s", arg.c_str(), MergeUsage);
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "plaitor merge: no files to merge\n\n%s", MergeUsage);
        return 2;
    }

    int status = 0;
    Window::DropData drop;
    for (const std::string& file : files) {
        std::string problem = Platform::HostReadProblem(file);
        if (!problem.empty()) {
            std::fprintf(stderr, "plaitor: cannot read %s: %s\n", file.c_str(), problem.c_str());
            status = 1;
        }
        drop.files.push_back(Platform::DrivePath(file));
    }
    bool toStandardOutput = output == "-";
    if (toStandardOutput) {
        std::fflush(stdout);
        Window::CombinedOverride = Platform::DrivePath("/dev/stdout");
    } else if (!output.empty()) {
        Window::CombinedOverride = Platform::DrivePath(output);
    }
    Window::OpenCombined = open && !toStandardOutput;

    Window::TextBox_OLEDragDrop(drop);

    if (!toStandardOutput) {
        std::string written = Platform::HostPath(Window::CombinedPath());
        std::fprintf(stderr, "plaitor: merged %zu file(s) into %s\n", files.size(), written.c_str());
    }
    return status;
}

}  // namespace Cli
