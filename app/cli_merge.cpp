// `plaitor merge [--no-open] [--quiet] [-o PATH] [--order exact|time ...]
// FILE...`: the merge a drop of the named files runs, written where the
// options say; in time order, with a time range, labels and line ends as
// the options say.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "cli.h"
#include "cli_options.h"
#include "merge/follow.h"
#include "merge/merge.h"
#include "platform/host.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "stamp/stamp.h"
#include "window_merge.h"

namespace Cli {
namespace {

// The first part of the merge's help: HelpFormat prints this, then MergeDetails, then the option
// groups and MergeNotes as the footer. The second form lists the options that ReadTimeOptions
// refuses unless --order time is given.
const char* const MergeUsage =
    "usage: plaitor merge [-f [--settle SECONDS]] [--no-open] [--quiet] [-o PATH] FILE...\n"
    "       plaitor merge --order time [--since TIME] [--until TIME] [--label] [--lf]\n"
    "                     [--stamp FORMAT] [--tz ZONE] [-f [--settle SECONDS]]\n"
    "                     [--no-open] [--quiet] [-o PATH] FILE...";

// Named once only: it is read to its end.
const char* const StandardInputTwice = "standard input ('-') can be merged only once";

// Printed between the usage and the options; HelpFormat squeezes any run of blank lines down to
// one, so the trailing newline here adds no gap.
const char* const MergeDetails =
    "Merges the log files, in the order given, into one file, exactly as a\n"
    "drop on the window does: by default \"Combined.txt\" in the run\n"
    "directory, which is then opened with the desktop's program. A FILE of\n"
    "'-' is standard input. Compressed files (gzip, zstd, bzip2, xz) and\n"
    "UTF-16 files with a byte-order mark are read as the text they hold.\n"
    "\n"
    "Two orders:\n"
    "  exact  (the default) the family's own: a line that holds a '|' starts an\n"
    "         entry, entries are ordered by the text before the first '|', byte\n"
    "         for byte as the window always has.\n"
    "  time   by the time stamps the lines begin with: this system's own\n"
    "         (11-28-2026 08:00:05.5), ISO 8601 (2026-11-28T08:00:05Z), syslog\n"
    "         (Nov 28 08:00:05, and RFC 5424), web-server access logs, or\n"
    "         --stamp FORMAT. A line without a stamp continues the entry before\n"
    "         it. Entries come out in the order of their times (equal times in\n"
    "         the order of the files given); stamps without a zone are local\n"
    "         time, or in --tz ZONE. CR, CR LF and LF all end a line; lines are\n"
    "         written with CR LF (--lf: LF).\n";

// Set as the merge command's footer in AddMerge, so it closes the help after the option list.
const char* const MergeNotes =
    "TIME is ISO 8601 (2026-11-28, 2026-11-28T08:00, 2026-11-28 08:00:05+01:00)\n"
    "or this system's own layout (11-28-2026 08:00:05), local time unless it\n"
    "carries an offset. FORMAT takes %Y %y %m %d %e %H %M %S %b %z %f (a\n"
    "fraction of any length) and %%, e.g. --stamp '%d.%m.%Y %H:%M:%S,%f'.\n"
    "\n"
    "With -f (--follow) the merge goes on after it is written: each entry the\n"
    "files gain is written as it appears, in the same order, to the same\n"
    "output (appended to the file). An entry is written once the next one\n"
    "begins or nothing has come for the settle time (--settle, 1 second by\n"
    "default); entries that come within it are ordered among themselves, one\n"
    "older than what was written is written at once and counted as late. A\n"
    "file rotated (renamed away and created anew, or copied and cut) is read to\n"
    "its end, then the new one; a file cut shorter is read again; a file that\n"
    "disappears is waited for; compressed files and standard input are read\n"
    "once. Ctrl+C or SIGTERM ends it, with every complete entry written.\n"
    "\n"
    "Notes on standard error say what the reading rules left out or joined\n"
    "(lines before the first entry, a file without an entry, LF line ends; in\n"
    "time order, a file without a time stamp).\n"
    "The exit status is 1 when an input cannot be read, changed while it was\n"
    "read, is damaged or cut short (what came before is merged) or does not\n"
    "fit in memory, or when the output cannot be written (a file written is\n"
    "then left as it was).";

// The parser writes these fields while it parses; the run closure in AddMerge reads them
// afterwards. Both hold them through one shared_ptr, so they live as long as the returned Command.
struct MergeOptions {
    std::vector<std::string> files;
    std::string output;
    bool noOpen = false;
    bool quiet = false;
    // Only "exact" or "time" reach here: the IsMember check turns any other value into a parse
    // error.
    std::string order = "exact";
    std::string stamp, zone, since, until;
    bool label = false, lf = false;
    bool follow = false;
    // Optional so that a --settle given can be told from none given: the run closure refuses it
    // without --follow, and RunMerge passes it on only when present.
    std::optional<double> settle;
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
    // Nothing is drawn during the first 500 ms after the bar was built; once drawn, calls closer
    // than 100 ms to the last draw return at once.
    void Update(const ::Merge::Progress& progress) {
        auto now = Clock::now();
        if (now - started_ < std::chrono::milliseconds(500)) return;
        if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        shown_ = true;
        constexpr int Width = 30;
        // Rounded to the nearest cell, while the percentage below is truncated: done 0.49 gives
        // 14.7 + 0.5 = 15 '#' cells of 30 and "49%"; done 0.999 gives 30 cells but "99%".
        int filled = static_cast<int>(progress.done * Width + 0.5);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(Width, '.');
        const char* step = progress.step == ::Merge::Step::Reading    ? "reading"
                           : progress.step == ::Merge::Step::Ordering ? "ordering"
                                                                      : "writing";
        // The leading \r returns to the start of the line so each draw overwrites the last; %-8s
        // pads the step name so "reading" after "ordering" leaves no stray letter.
        std::fprintf(stderr, "\rplaitor: [%s] %3d%% %-8s", bar.c_str(), static_cast<int>(progress.done * 100), step);
        std::fflush(stderr);
    }
    // \r and the erase-line sequence clear the bar, but only if it was ever drawn, so a quick
    // merge leaves standard error untouched.
    ~ProgressBar() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    // started_ is set when the bar is built, just before Merge::Run in RunMerge, so the half
    // second counts from there; drawn_ is read only once shown_ is true.
    Clock::time_point started_ = Clock::now(), drawn_;
    bool shown_ = false;
};

// What --tz takes, as a usage error says it.
#ifdef _WIN32
// The host has no zone data of the names' kind.
const char* const ZonesTaken = "this build takes UTC or an offset such as +01:00";
#else
// Quoted in the usage error for a --tz that is neither a fixed offset nor a zone the platform
// accepts.
const char* const ZonesTaken = "an IANA name such as Europe/Berlin, or +hh:mm";
#endif

// The offset of a --tz given as one: "+hh:mm", "-hhmm", "+hh", "UTC" or "Z".
std::optional<int> FixedOffset(const std::string& zone) {
    // Worked cases: "+01:00" loses its colon to "0100", giving 1 h 0 min = 3600; "-0530" gives
    // -19800; "+5" is too short, and "+1:00" keeps a ':' among four characters, so both are
    // refused.
    if (zone == "UTC" || zone == "Z") return 0;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    std::string digits = zone.substr(1);
    if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
    if ((digits.size() != 2 && digits.size() != 4) ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int hours = std::stoi(digits.substr(0, 2)), minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
    // Keeps offsets within a day: "+24" and "+01:60" are refused.
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int offset = hours * 3600 + minutes * 60;
    return zone[0] == '-' ? -offset : offset;
}

// Reads the options of the time order into `time`; the usage error when
// one cannot be used.
std::optional<std::string> ReadTimeOptions(const MergeOptions& options, ::Merge::TimeOptions& time) {
    // Outside time order, the first time option found in this fixed order is named; none found
    // means there is nothing to refuse.
    if (options.order != "time") {
        const char* given = !options.stamp.empty()   ? "--stamp"
                            : !options.zone.empty()  ? "--tz"
                            : !options.since.empty() ? "--since"
                            : !options.until.empty() ? "--until"
                            : options.label          ? "--label"
                            : options.lf             ? "--lf"
                                                     : nullptr;
        if (given) return std::string(given) + " needs --order time";
        return std::nullopt;
    }
    if (!options.stamp.empty()) {
        std::string problem;
        // The format is checked here so a bad one is a usage error before any file is read; only
        // its text is handed on in `time`.
        if (!Stamp::Pattern::Make(options.stamp, &problem))
            return "cannot use --stamp '" + options.stamp + "': " + problem;
        time.stamp = options.stamp;
    }
    if (!options.zone.empty()) {
        // A fixed offset is tried first; only text that is not one goes to the platform as a zone
        // name.
        time.utcOffset = FixedOffset(options.zone);
        // A zone's name makes it the program's local zone.
        if (!time.utcOffset && !Platform::UseTimeZone(options.zone))
            return "unknown time zone '" + options.zone + "' (" + ZonesTaken + ")";
    }
    // Built after the --tz handling, because Local asks the platform for its offset, which a named
    // zone has just changed. --since and --until thus read in the same zone as stamps without one.
    Stamp::Zone zone = time.utcOffset
                           ? Stamp::Zone::Fixed(*time.utcOffset)
                           : Stamp::Zone::Local([](std::int64_t utc) { return Platform::LocalUtcOffset(utc); });
    // An empty option leaves `into` unset, which means no bound on that side.
    auto instant = [&](const std::string& option, const std::string& text,
                       std::optional<Stamp::Ticks>& into) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;
        std::optional<Stamp::Parts> parts = Stamp::ReadArgument(text);
        if (!parts)
            return "cannot read " + option + " '" + text +
                   "' as a time (2026-11-28T08:00:05, 2026-11-28 or 11-28-2026 08:00:05)";
        into = zone.Absolute(*parts);
        return std::nullopt;
    };
    // --since is checked first, so when both are bad only its problem is reported.
    if (auto problem = instant("--since", options.since, time.since)) return problem;
    if (auto problem = instant("--until", options.until, time.until)) return problem;
    time.labels = options.label;
    time.lf = options.lf;
    return std::nullopt;
}

// Runs the merge that the options ask for; returns the exit status.
int RunMerge(const MergeOptions& options, const ::Merge::TimeOptions& time,
             const std::function<void(const ::Merge::Progress&)>& observe) {
    const std::vector<std::string>& files = options.files;
    const std::string& output = options.output;
    const bool open = !options.noOpen;
    const bool quiet = options.quiet;
    int status = 0;
    ::Merge::Request request;
    if (options.order == "time") request.order = ::Merge::Order::Time;
    request.time = time;
    // Messages name a file as it was given.
    std::map<std::string, std::string> shown;
    // An unreadable file is reported and sets status 1, but stays in the request so the merge goes
    // on with it as the core sees it.
    for (const std::string& file : files) {
        // Duplicate "-" never reaches here: the run closure refuses it as a usage error.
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
        // `shown` is keyed by the drive path the core reports messages under; emplace keeps the
        // first name given when two arguments map to the same path.
        request.inputs.push_back(Platform::DrivePath(file));
        shown.emplace(request.inputs.back(), file);
    }
    // "-" means standard output; an empty output means the window's default file.
    const bool toStandardOutput = output == "-";
    const std::string path = output.empty() ? Window::CombinedPath() : Platform::DrivePath(output);
    request.output = {toStandardOutput ? ::Merge::OutputKind::StandardOutput : ::Merge::OutputKind::File,
                      toStandardOutput ? std::string() : path};
    if (toStandardOutput) {
        // Flushed so that anything already buffered on standard output comes out ahead of the
        // merged text.
        std::fflush(stdout);
#ifdef SIGPIPE
        // A reader that went away ends the program quietly, as it does
        // other tools, even where the parent ignored the signal.
        std::signal(SIGPIPE, SIG_DFL);
#endif
    }
    const std::string outputShown = output.empty() ? Platform::HostPath(path) : output;
    // Assigned, not emplaced, so a message about the output file names it as the output even when
    // an input has the same path.
    shown[path] = outputShown;

    ::Merge::Result result;
    {
        // The block ends the bar's life right after the merge, so its line is wiped before any
        // message below is printed.
        ProgressBar bar;
        // `observe` hears every report either way; only the drawing depends on quiet and a
        // terminal.
        const bool drawn = !quiet && Platform::StandardErrorIsTerminal();
        request.progress = [&](const ::Merge::Progress& progress) {
            if (observe) observe(progress);
            if (drawn && progress.event == ::Merge::Event::Yield) bar.Update(progress);
            return true;
        };
        result = ::Merge::Run(request);
    }
    // Opened only when the core says the file was written, --no-open is absent and the output is a
    // file.
    if (result.output.written && open && !toStandardOutput)
        Platform::Shell("Start " + path, Platform::StyleMinimisedNoFocus);

    // CannotWrite and TooLarge mean no usable output; that suppresses the closing line and any
    // following.
    bool written = true;
    for (const ::Merge::Message& message : result.messages) {
        const bool failure = ::Merge::IsFailure(message);
        if (failure) status = 1;
        if (message.kind == ::Merge::Told::CannotWrite || message.kind == ::Merge::Told::TooLarge) written = false;
        // Quiet drops notes only; failures set status 1 above and are always printed.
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
    // Following starts only after a full write that the core did not stop.
    if (options.follow && written && !result.stopped) {
        // Interrupts are caught first so that Ctrl+C or SIGTERM ends Follow itself, which then
        // writes every complete entry, rather than killing the program.
        if (!Platform::CatchInterrupts()) {
            std::fprintf(stderr, "plaitor: cannot follow: %s\n", Platform::LastError().c_str());
            return 1;
        }
        if (!quiet)
            std::fprintf(stderr, "plaitor: following %s; Ctrl+C ends\n",
                         files.size() == 1 ? files[0].c_str() : (std::to_string(files.size()) + " files").c_str());
        ::Merge::FollowOptions follow;
        // Left at FollowOptions' own default unless --settle was given.
        if (options.settle) follow.settle = *options.settle;
        // The merge's views of the inputs are let go of: Windows cuts no
        // file that another program has mapped (a log rotated by copy and
        // cut), and the following reads the files afresh anyway.
        result.rows = ::Merge::Rows();
        const ::Merge::FollowResult followed = ::Merge::Follow(request, result, follow);
        for (const ::Merge::Message& message : followed.messages) {
            // Every message from following counts as a failure; a path not found is taken to be
            // the output.
            status = 1;
            auto name = shown.find(message.path);
            std::fprintf(stderr, "%s\n",
                         ::Merge::MessageText(message, name != shown.end() ? name->second : outputShown).c_str());
        }
        if (!quiet)
            std::fprintf(stderr, "plaitor: followed: %llu entries written, %llu of them late\n",
                         static_cast<unsigned long long>(followed.entries),
                         static_cast<unsigned long long>(followed.late));
    }
    // Reached on every path but the early return above, failures included.
    EndAtOnce = true;
    return status;
}

}  // namespace

// Binds every option to one shared MergeOptions and returns the command with a closure that runs
// it; callers run the closure only after a parse that found this command.
Command AddMerge(CLI::App& program, std::function<void(const ::Merge::Progress&)> observe) {
    auto options = std::make_shared<MergeOptions>();
    CLI::App* merge =
        AddCommand(program, "merge", "merge log files into one chronologically ordered file", MergeUsage, MergeDetails);
    merge->footer(MergeNotes);
    // Required, so "plaitor merge" alone is a usage error from the parser.
    merge->add_option("FILE", options->files)->required();
    // The empty group hides it from the help: HelpFormat lists only positionals with a group.
    merge->add_option("AFTER", options->afterEnd)->expected(1, -1)->group("");
    // TakeLast: "-o a -o b" writes to b; the other value options below do the same.
    merge->add_option("-o,--output", options->output, "write to PATH instead ('-' is standard output)")
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_option("--order", options->order, "the order of the entries: exact (the default) or time")
        ->type_name("ORDER")
        ->check(CLI::IsMember({"exact", "time"}))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_option("--since", options->since, "time order: only entries at or after TIME")
        ->type_name("TIME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_option("--until", options->until, "time order: only entries before TIME")
        ->type_name("TIME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_flag("--label", options->label,
                    "time order: each entry begins with its file's name in\n"
                    "brackets ('[-]' for standard input)");
    merge->add_flag("--lf", options->lf, "time order: end lines with LF instead of CR LF");
    merge->add_option("--stamp", options->stamp, "time order: stamps laid out as FORMAT, tried first")
        ->type_name("FORMAT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge
        ->add_option("--tz", options->zone,
                     "time order: stamps without a zone are in ZONE (an IANA\n"
                     "name or +hh:mm) instead of the local time zone")
        ->type_name("ZONE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_flag("-f,--follow", options->follow,
                    "go on: write each entry the files gain as it appears,\n"
                    "until Ctrl+C or SIGTERM");
    // strtod must consume the whole text: "1.5" and "0" pass, "1s", "" and "-1" fail, and NaN
    // fails because both comparisons are false.
    merge->add_option("--settle", options->settle, "with -f: how long entries wait to be ordered (default 1)")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
                    return "'" + text + "' is not a number of seconds from 0 to 3600";
                return {};
            },
            ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    merge->add_flag("--no-open", options->noOpen, "do not open the written file");
    merge->add_flag("-q,--quiet", options->quiet,
                    "no progress bar, no notes and no closing message (errors\n"
                    "are still reported); the bar shows only on a terminal, for\n"
                    "merges that take longer than half a second");
    // Checks run in this order, each a usage error (exit 2) before any file is touched: standard
    // input twice, --settle without --follow, then the time options.
    return {merge, [options, observe, merge] {
                if (std::count(options->files.begin(), options->files.end(), ::Merge::StandardInput) > 1)
                    return UsageError(*merge, StandardInputTwice);
                if (options->settle && !options->follow) return UsageError(*merge, "--settle needs --follow");
                ::Merge::TimeOptions time;
                if (std::optional<std::string> problem = ReadTimeOptions(*options, time))
                    return UsageError(*merge, *problem);
                return RunMerge(*options, time, observe);
            }};
}

int Merge(const std::vector<std::string>& args) { return MergeObserved(args, {}); }

// A new parser per call, so nothing parsed before carries over; RunCommand puts "merge" in front
// of the arguments so they parse as this command.
int MergeObserved(const std::vector<std::string>& args, const std::function<void(const ::Merge::Progress&)>& observe) {
    std::unique_ptr<CLI::App> program = NewProgram();
    return RunCommand(*program, AddMerge(*program, observe), args);
}

}  // namespace Cli
