// `plaitor merge [--no-open] [--quiet] [-o PATH] FILE...`: the merge a drop
// of the named files runs, written where the options say.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "cli.h"
#include "cli_options.h"
#include "merge/merge.h"
#include "platform/host.h"
#include "platform/native.h"
#include "window_merge.h"

namespace Cli {
namespace {

const char* const MergeUsage = "usage: plaitor merge [--no-open] [--quiet] [-o PATH] FILE...";

// Named once only: it is read to its end.
const char* const StandardInputTwice = "standard input ('-') can be merged only once";

const char* const MergeDetails =
    "Merges the log files, in the order given, into one file ordered by time\n"
    "stamp, exactly as a drop on the window does: by default \"Combined.txt\"\n"
    "in the run directory, which is then opened with the desktop's program.\n"
    "A FILE of '-' is standard input. Compressed files (gzip, zstd, bzip2,\n"
    "xz) and UTF-16 files with a byte-order mark are read as the text they\n"
    "hold.\n";

const char* const MergeNotes =
    "Notes on standard error say what the reading rules left out or joined\n"
    "(lines before the first entry, a file without an entry, LF line ends).\n"
    "The exit status is 1 when an input cannot be read, changed while it was\n"
    "read, is damaged or cut short (what came before is merged) or does not\n"
    "fit in memory, or when the output cannot be written (a file written is\n"
    "then left as it was).";

struct MergeOptions {
    std::vector<std::string> files;
    std::string output;
    bool noOpen = false;
    bool quiet = false;
    // Never filled. The parser hands a "--" met where no argument of the
    // command waits for a value back to the program, which then refuses
    // what follows; this list always waits (for one value at least), so in
    // "a.log -- -x" the "--" stays with the merge and -x joins `files`.
    std::vector<std::string> afterEnd;
};

// A progress bar on standard error, shown once a merge has taken half a
// second, redrawn at most ten times a second, and wiped at the end.
class ProgressBar {
public:
    void Update(const ::Merge::Progress& progress) {
        auto now = Clock::now();
        if (now - started_ < std::chrono::milliseconds(500)) return;
        if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        shown_ = true;
        constexpr int Width = 30;
        int filled = static_cast<int>(progress.done * Width + 0.5);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(Width, '.');
        const char* step = progress.step == ::Merge::Step::Reading    ? "reading"
                           : progress.step == ::Merge::Step::Ordering ? "ordering"
                                                                      : "writing";
        std::fprintf(stderr, "\rplaitor: [%s] %3d%% %-8s", bar.c_str(), static_cast<int>(progress.done * 100), step);
        std::fflush(stderr);
    }
    ~ProgressBar() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point started_ = Clock::now(), drawn_;
    bool shown_ = false;
};

// Runs the merge that the options ask for; returns the exit status.
int RunMerge(const MergeOptions& options, const std::function<void(const ::Merge::Progress&)>& observe) {
    const std::vector<std::string>& files = options.files;
    const std::string& output = options.output;
    const bool open = !options.noOpen;
    const bool quiet = options.quiet;
    int status = 0;
    ::Merge::Request request;
    // Messages name a file as it was given.
    std::map<std::string, std::string> shown;
    for (const std::string& file : files) {
        if (file == ::Merge::StandardInput) {
            request.inputs.emplace_back(::Merge::StandardInput);
            shown.emplace(request.inputs.back(), "standard input");
            continue;
        }
        std::string problem = Platform::HostReadProblem(file);
        if (!problem.empty()) {
            std::fprintf(stderr, "plaitor: cannot read %s: %s\n", file.c_str(), problem.c_str());
            status = 1;
        }
        request.inputs.push_back(Platform::DrivePath(file));
        shown.emplace(request.inputs.back(), file);
    }
    const bool toStandardOutput = output == "-";
    const std::string path = output.empty() ? Window::CombinedPath() : Platform::DrivePath(output);
    request.output = {toStandardOutput ? ::Merge::OutputKind::StandardOutput : ::Merge::OutputKind::File,
                      toStandardOutput ? std::string() : path};
    if (toStandardOutput) {
        std::fflush(stdout);
#ifdef SIGPIPE
        // A reader that went away ends the program quietly, as it does
        // other tools, even where the parent ignored the signal.
        std::signal(SIGPIPE, SIG_DFL);
#endif
    }
    const std::string outputShown = output.empty() ? Platform::HostPath(path) : output;
    shown[path] = outputShown;

    ::Merge::Result result;
    {
        ProgressBar bar;
        const bool drawn = !quiet && Platform::StandardErrorIsTerminal();
        request.progress = [&](const ::Merge::Progress& progress) {
            if (observe) observe(progress);
            if (drawn && progress.event == ::Merge::Event::Yield) bar.Update(progress);
            return true;
        };
        result = ::Merge::Run(request);
    }
    if (result.output.written && open && !toStandardOutput)
        Platform::Shell("Start " + path, Platform::StyleMinimisedNoFocus);

    bool written = true;
    for (const ::Merge::Message& message : result.messages) {
        const bool failure = ::Merge::IsFailure(message);
        if (failure) status = 1;
        if (message.kind == ::Merge::Told::CannotWrite || message.kind == ::Merge::Told::TooLarge) written = false;
        if (quiet && !failure) continue;
        auto name = shown.find(message.path);
        std::string text =
            ::Merge::MessageText(message, name != shown.end() ? name->second : Platform::HostPath(message.path));
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    // Where it wrote, as the host names the place (a Windows path under a
    // Windows build, whatever form the name was given in).
    if (written && !toStandardOutput && !quiet)
        std::fprintf(stderr, "plaitor: merged %zu file(s) into %s\n", files.size(), Platform::HostPath(path).c_str());
    EndAtOnce = true;
    return status;
}

}  // namespace

Command AddMerge(CLI::App& program, std::function<void(const ::Merge::Progress&)> observe) {
    auto options = std::make_shared<MergeOptions>();
    CLI::App* merge =
        AddCommand(program, "merge", "merge log files into one chronologically ordered file", MergeUsage, MergeDetails);
    merge->footer(MergeNotes);
    merge->add_option("FILE", options->files)->required();
    merge->add_option("AFTER", options->afterEnd)->expected(1, -1)->group("");
    merge->add_option("-o,--output", options->output, "write to PATH instead ('-' is standard output)")
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_flag("--no-open", options->noOpen, "do not open the written file");
    merge->add_flag("-q,--quiet", options->quiet,
                    "no progress bar, no notes and no closing message (errors\n"
                    "are still reported); the bar shows only on a terminal, for\n"
                    "merges that take longer than half a second");
    return {merge, [options, observe, merge] {
                if (std::count(options->files.begin(), options->files.end(), ::Merge::StandardInput) > 1)
                    return UsageError(*merge, StandardInputTwice);
                return RunMerge(*options, observe);
            }};
}

int Merge(const std::vector<std::string>& args) { return MergeObserved(args, {}); }

int MergeObserved(const std::vector<std::string>& args, const std::function<void(const ::Merge::Progress&)>& observe) {
    std::unique_ptr<CLI::App> program = NewProgram();
    return RunCommand(*program, AddMerge(*program, observe), args);
}

}  // namespace Cli
