#include "merge/follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "decode/decode.h"
#include "follow_queue.h"
#include "platform/platform.h"

namespace Merge {

namespace {

// One followed input: the file open for reading where the following
// stands, and which file that is.
struct Followed {
    std::size_t input = 0;
    std::string path;
    int number = 0;              // 0: not open (missing, or not yet opened)
    std::uint64_t identity = 0;  // of the file open
    std::int64_t offset = 0;     // bytes of it read
    std::int64_t skip = 0;       // bytes the merge read already, not to be read again
};

constexpr std::int64_t Chunk = 1 << 20;
constexpr int LongestWait = 1000;  // milliseconds: an interrupt is seen at once anyway
// Files that grow all the time wake the wait at every write: a look at
// them at most this often (seconds) keeps the work per entry, not per
// write, and the delay well within the settle time.
constexpr double LookEvery = 0.05;

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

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

FollowResult Follow(const Request& request, const Result& merged, const FollowOptions& options,
                    const std::function<bool()>& going) {
    FollowResult result;
    if (request.output.kind == OutputKind::None) return result;

    std::vector<Followed> followed;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const std::string& path = request.inputs[i];
        if (path == StandardInput || !PlainText(path)) continue;
        Followed f;
        f.input = i;
        f.path = path;
        // The merge read this many bytes of the file it found; a file it
        // could not read is followed from its start once it is there.
        if (i < merged.inputs.size() && merged.inputs[i].read)
            f.skip = static_cast<std::int64_t>(merged.inputs[i].bytes);
        followed.push_back(f);
        paths.push_back(path);
    }

    // The output: standard output, or the file the merge wrote, appended to.
    const bool toStandardOutput = request.output.kind == OutputKind::StandardOutput;
    const int out = toStandardOutput ? Platform::OpenStandardOutput()
                                     : Platform::Open(request.output.path, Platform::OpenMode::Append);
    if (out == 0) {
        result.messages.push_back({Told::CannotWrite, request.output.path, Platform::LastError()});
        return result;
    }
    bool failed = false;
    // The entries due together in one write: a reader sees them at once.
    std::string block;
    auto write = [&](const std::vector<std::string>& entries) {
        if (failed || entries.empty()) return;
        block.clear();
        for (const std::string& entry : entries) block += entry;
        if (!Platform::WriteBytes(out, block.data(), static_cast<std::int64_t>(block.size()))) {
            failed = true;
            result.messages.push_back({Told::CannotWrite, request.output.path, Platform::LastError()});
            return;
        }
        result.entries += entries.size();  // only what reached the output
    };

    const Platform::LocalTime today = Platform::Now();
    FollowQueue queue(request.order, request.time, request.inputs, options.settle, today.year, today.month);
    const int watch = Platform::WatchFiles(paths);
    std::vector<char> buffer(static_cast<std::size_t>(Chunk));

    // Reads what the open file of `f` holds past where the reading stands.
    auto drain = [&](Followed& f, double now) {
        for (;;) {
            const std::int64_t got = Platform::ReadBytes(f.number, buffer.data(), Chunk);
            if (got <= 0) return;
            std::int64_t from = 0;
            if (f.skip > 0) {
                from = std::min(f.skip, got);
                f.skip -= from;
            }
            f.offset += got;
            if (got > from)
                queue.Add(f.input, std::string_view(buffer.data() + from, static_cast<std::size_t>(got - from)), now);
        }
    };
    auto look = [&](Followed& f, double now) {
        const std::optional<Platform::FileIdentity> named = Platform::IdentityOf(f.path);
        if (f.number != 0) {
            if (named && named->identity == f.identity) {
                if (named->length < f.offset) {
                    // Cut shorter: read again from its start.
                    Platform::CloseQuietly(std::exchange(f.number, 0));
                    queue.Restart(f.input);
                    f.skip = 0;
                } else {
                    drain(f, now);
                    return;
                }
            } else {
                // Another file has the name, or none: the one open is read
                // to its end first.
                drain(f, now);
                Platform::CloseQuietly(std::exchange(f.number, 0));
                queue.Restart(f.input);
                f.skip = 0;
            }
        }
        if (!named) return;  // waited for
        f.number = Platform::Open(f.path, Platform::OpenMode::Read);
        if (f.number == 0) return;
        const std::optional<Platform::FileIdentity> opened = Platform::IdentityOfOpen(f.number);
        f.identity = opened ? opened->identity : named->identity;
        f.offset = 0;
        // The file the merge read was cut shorter since: all of it is new.
        if (opened && opened->length < f.skip) f.skip = 0;
        drain(f, now);
    };

    double looked = -LookEvery;
    for (;;) {
        const double since = Seconds() - looked;
        if (since < LookEvery) Platform::Sleep(static_cast<int>(std::ceil((LookEvery - since) * 1000)));
        const double now = looked = Seconds();
        for (Followed& f : followed) look(f, now);
        write(queue.Due(Seconds()));
        const bool stop = failed || Platform::Interrupted() || (going && !going());
        if (stop) break;
        const double next = queue.NextDue() - Seconds();
        const int wait = next <= 0                      ? 0
                         : next >= LongestWait / 1000.0 ? LongestWait
                                                        : static_cast<int>(std::ceil(next * 1000));
        if (Platform::WaitForChange(watch, wait) == Platform::Wake::Interrupted) {
            // What came until now is read and written before the end.
            for (Followed& f : followed) look(f, Seconds());
            break;
        }
    }
    write(queue.Drain());
    Platform::EndWatch(watch);
    for (Followed& f : followed)
        if (f.number != 0) Platform::CloseQuietly(f.number);
    if (!Platform::Close(out) && !failed)
        result.messages.push_back({Told::CannotWrite, request.output.path, Platform::LastError()});

    result.late = queue.Late();
    return result;
}

}  // namespace Merge
