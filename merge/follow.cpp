#include "merge/follow.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "decode/decode.h"
#include "follow_queue.h"
#include "lines.h"
#include "platform/platform.h"

namespace Merge {

namespace {

// One followed input: the file open for reading where the following
// stands, and which file that is.
struct Followed {
    std::size_t input = 0;
    std::string path;
    int number = 0;                  // 0: not open (missing, or not yet opened)
    std::uint64_t identity = 0;      // of the file open
    std::int64_t offset = 0;         // bytes of it read
    std::int64_t skip = 0;           // bytes the merge read already, not to be read again
    std::uint64_t merged = 0;        // the identity of the file the merge read (0: not known)
    std::uint64_t skippedLines = 0;  // line ends in them
    bool skippedCr = false;          // the last byte skipped so far was a CR
    bool openAtEnd = false;          // a file was open when the following ended
};

constexpr std::int64_t Chunk = 1 << 20;
constexpr int LongestWait = 1000;  // milliseconds: an interrupt is seen at once anyway
// Files that grow all the time wake the wait at every write: a look at
// them at most this often (seconds) keeps the work per entry, not per
// write, and the delay well within the settle time.
constexpr double LookEvery = 0.05;

// Whether the bytes at the start of a file are text as it stands (not
// compressed: those are read once, by the merge).
bool PlainText(const std::string& path) {
    const int number = Platform::Open(path, Platform::OpenMode::Read);
    if (number == 0) return true;  // missing now: waited for
    char head[8];
    const std::int64_t got = Platform::ReadBytes(number, head, sizeof head);
    Platform::CloseQuietly(number);
    return got <= 0 || Decode::FormatOf(std::string_view(head, static_cast<std::size_t>(got))) == Decode::Format::Plain;
}

}  // namespace

double Follower::Seconds() { return Platform::SteadySeconds(); }

struct Follower::State {
    State(const Request& request, const FollowOptions& options, int year, int month)
        : queue(request.order, request.time, request.inputs, options.settle, year, month) {}

    FollowQueue queue;
    std::vector<InputReport> inputs;  // the merge's report of each input
    FollowResult result;
    std::vector<Followed> followed;
    std::string outputPath;
    int out = 0;
    int watch = 0;
    bool failed = false;
    bool finished = false;
    std::vector<char> buffer = std::vector<char>(static_cast<std::size_t>(Chunk));
    std::string block;  // the entries due together in one write: a reader sees them at once

    void Write(const std::vector<FollowedEntry>& entries) {
        if (failed || entries.empty()) return;
        block.clear();
        for (const FollowedEntry& entry : entries) block += entry.text;
        if (!Platform::WriteBytes(out, block.data(), static_cast<std::int64_t>(block.size()))) {
            failed = true;
            result.messages.push_back({Told::CannotWrite, outputPath, Platform::LastError()});
            return;
        }
        result.entries += entries.size();  // only what reached the output
    }

    // Reads what the open file of `f` holds past where the reading stands.
    void Drain(Followed& f, double now) {
        for (;;) {
            const std::int64_t got = Platform::ReadBytes(f.number, buffer.data(), Chunk);
            if (got <= 0) return;
            std::int64_t from = 0;
            if (f.skip > 0) {
                from = std::min(f.skip, got);
                f.skip -= from;
                // The lines of the part the merge read: the entries after
                // it tell their lines from there.
                std::uint64_t ends =
                    CountLineEnds(buffer.data(), static_cast<std::uint64_t>(got), 0, static_cast<std::uint64_t>(from));
                if (f.skippedCr && buffer[0] == '\n' && ends > 0) --ends;  // the LF of a CR LF counted already
                f.skippedLines += ends;
                f.skippedCr = from == got && buffer[static_cast<std::size_t>(got - 1)] == '\r';
                queue.CountLinesFrom(f.input, f.skippedLines);
            }
            f.offset += got;
            if (got > from)
                queue.Add(f.input, std::string_view(buffer.data() + from, static_cast<std::size_t>(got - from)), now);
        }
    }

    // The input anew from its start: nothing of it is skipped.
    void Restart(Followed& f) {
        Platform::CloseQuietly(std::exchange(f.number, 0));
        queue.Restart(f.input);
        f.skip = 0;
        f.skippedLines = 0;
        f.skippedCr = false;
    }

    void Look(Followed& f, double now) {
        const std::optional<Platform::FileIdentity> named = Platform::IdentityOf(f.path);
        if (f.number != 0) {
            if (named && named->identity == f.identity) {
                if (named->length >= f.offset) {
                    Drain(f, now);
                    return;
                }
                Restart(f);  // cut shorter: read again from its start
            } else {
                // Another file has the name, or none: the one open is read
                // to its end first.
                Drain(f, now);
                Restart(f);
            }
        }
        if (!named) return;  // waited for
        f.number = Platform::Open(f.path, Platform::OpenMode::Read);
        if (f.number == 0) return;
        const std::optional<Platform::FileIdentity> opened = Platform::IdentityOfOpen(f.number);
        f.identity = opened ? opened->identity : named->identity;
        f.offset = 0;
        // The file the merge read was cut shorter since, or another file
        // took its name: all of it is new.
        if (opened && (opened->length < f.skip || (f.merged != 0 && f.identity != f.merged))) {
            f.skip = 0;
            queue.CountLinesFrom(f.input, 0);
        }
        Drain(f, now);
    }

    void LookAtAll() {
        const double now = Seconds();
        for (Followed& f : followed) Look(f, now);
    }
};

Follower::Follower(const Request& request, const Result& merged, const FollowOptions& options) {
    const Platform::LocalTime today = Platform::Now();
    state_ = std::make_unique<State>(request, options, today.year, today.month);
    State& s = *state_;
    s.inputs = merged.inputs;
    s.inputs.resize(request.inputs.size());
    if (request.output.kind == OutputKind::None) {
        s.finished = true;
        return;
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const std::string& path = request.inputs[i];
        if (path == StandardInput || !PlainText(path)) continue;
        Followed f;
        f.input = i;
        f.path = path;
        // The merge read this many bytes of the file it found; a file it
        // could not read is followed from its start once it is there.
        if (i < merged.inputs.size() && merged.inputs[i].read) {
            f.skip = static_cast<std::int64_t>(merged.inputs[i].bytes);
            f.merged = merged.inputs[i].identity;
        }
        s.followed.push_back(f);
        paths.push_back(path);
    }

    // The output: standard output, or the file the merge wrote, appended to.
    s.outputPath = request.output.path;
    s.out = request.output.kind == OutputKind::StandardOutput
                ? Platform::OpenStandardOutput()
                : Platform::Open(request.output.path, Platform::OpenMode::Append);
    if (s.out == 0) {
        s.result.messages.push_back({Told::CannotWrite, request.output.path, Platform::LastError()});
        s.failed = s.finished = true;
        return;
    }
    s.watch = Platform::WatchFiles(paths);
}

Follower::~Follower() { Finish(); }

std::vector<FollowedEntry> Follower::Step() {
    State& s = *state_;
    if (s.finished) return {};
    s.LookAtAll();
    std::vector<FollowedEntry> due = s.queue.Due(Seconds());
    s.Write(due);
    if (s.failed) return {};
    return due;
}

std::vector<FollowedEntry> Follower::Finish() {
    State& s = *state_;
    if (s.finished) return {};
    s.finished = true;
    s.LookAtAll();  // what came until now is read and written before the end
    std::vector<FollowedEntry> due = s.queue.Drain();
    s.Write(due);
    Platform::EndWatch(s.watch);
    for (Followed& f : s.followed) {
        f.openAtEnd = f.number != 0;
        if (f.number != 0) Platform::CloseQuietly(std::exchange(f.number, 0));
    }
    if (!Platform::Close(s.out) && !s.failed) {
        s.result.messages.push_back({Told::CannotWrite, s.outputPath, Platform::LastError()});
        s.failed = true;
    }
    s.result.late = s.queue.Late();
    if (s.failed) return {};
    return due;
}

std::vector<InputReport> Follower::ReadSoFar() const {
    std::vector<InputReport> read = state_->inputs;
    for (const Followed& f : state_->followed) {
        InputReport& input = read[f.input];
        // Where the reading stands, less a line that has not ended; the
        // bytes still to skip (a file shorter than the merge read) stay
        // to be skipped.
        // A file not there at the end is followed from its start once it is.
        const std::int64_t at = f.offset - static_cast<std::int64_t>(state_->queue.Unfinished(f.input)) + f.skip;
        input.read = f.openAtEnd;
        input.bytes = f.openAtEnd ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, at)) : 0;
        input.identity = f.openAtEnd ? f.identity : 0;
    }
    return read;
}

double Follower::NextDue() const { return state_->queue.NextDue(); }
int Follower::Watch() const { return state_->watch; }
bool Follower::Failed() const { return state_->failed; }
const FollowResult& Follower::Outcome() const { return state_->result; }

FollowResult Follow(const Request& request, const Result& merged, const FollowOptions& options,
                    const std::function<bool()>& going) {
    Follower follower(request, merged, options);
    double looked = -LookEvery;
    while (!follower.Failed()) {
        const double since = Follower::Seconds() - looked;
        if (since < LookEvery) Platform::Sleep(static_cast<int>(std::ceil((LookEvery - since) * 1000)));
        looked = Follower::Seconds();
        follower.Step();
        if (follower.Failed() || Platform::Interrupted() || (going && !going())) break;
        const double next = follower.NextDue() - Follower::Seconds();
        const int wait = next <= 0                      ? 0
                         : next >= LongestWait / 1000.0 ? LongestWait
                                                        : static_cast<int>(std::ceil(next * 1000));
        if (Platform::WaitForChange(follower.Watch(), wait) == Platform::Wake::Interrupted) break;
    }
    follower.Finish();
    FollowResult result = follower.Outcome();
    return result;
}

}  // namespace Merge
