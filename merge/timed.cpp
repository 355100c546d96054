// The merge in time order: entries found by the time stamps that begin
// their first lines, ordered by absolute time, written with every line
// end made CR LF (or LF).
#include "timed.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "destination.h"
#include "input.h"
#include "lines.h"
#include "order.h"
#include "scan.h"
#include "worker.h"

namespace Merge {

namespace {

using Stamp::Ticks;

// An input as read in time order.
struct TimedFile {
    std::shared_ptr<const Platform::FileView> view;
    const char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t first = 0;  // its first entry
    std::uint64_t count = 0;  // its entries (those past a cut left out)
    std::string path;
    std::size_t input = 0;       // its number among the inputs tried
    std::string label;           // "[name] "
    std::uint64_t identity = 0;  // as LastWriteTime gives it for a mapped file, else 0
    // How its lines end: every line with CR LF, every line with LF (a file
    // of one line without a line end is both); its last line without one.
    bool allCrLf = true, allLf = true, endsOpen = false;
    bool toldChanged = false;
};

// The entries of a merge in time order: where each begins and its time.
// Entry i takes the bytes up to the next entry of its file, or to its
// file's end; a file's first entry begins at the file's start (the lines
// before its first stamp go with it).
struct TimedEntries {
    PodArray<const char*> starts;
    PodArray<Ticks> times;
    std::vector<TimedFile> files;
    bool labels = false;

    std::uint64_t Count() const { return starts.size(); }

    std::size_t FileOf(std::uint64_t id) const {
        auto after = std::upper_bound(files.begin(), files.end(), id,
                                      [](std::uint64_t e, const TimedFile& f) { return e < f.first; });
        return static_cast<std::size_t>(after - files.begin()) - 1;
    }

    // Entry id's bytes as they stand in its file (empty when it was lost).
    std::string_view Bytes(std::uint64_t id, const TimedFile& file) const {
        if (id >= file.first + file.count) return {};
        const char* end = id + 1 < file.first + file.count ? starts[id + 1] : file.data + file.size;
        return {starts[id], static_cast<std::size_t>(end - starts[id])};
    }
};

// Gives out `bytes` with each line end (CR, CR LF, LF) made `eol`, and
// `eol` after a last line without one.
template <class Sink>
void WriteLines(std::string_view bytes, std::string_view eol, Sink&& sink) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        if (q > p) sink(p, static_cast<std::size_t>(q - p));
        sink(eol.data(), eol.size());
        if (q == end) return;
        q += (*q == '\r' && q + 1 < end && q[1] == '\n') ? 2 : 1;
        p = q;
    }
}

// Gives out entry `id` of `file`, whose bytes are `bytes`, as the output
// holds it: its label, then its lines.
template <class Sink>
void WriteTimedEntry(const TimedEntries& entries, const TimedFile& file, std::uint64_t id, std::string_view bytes,
                     bool lf, Sink&& sink) {
    if (bytes.empty()) return;
    if (entries.labels) sink(file.label.data(), file.label.size());
    const std::string_view eol = lf ? std::string_view("\n") : std::string_view("\r\n");
    if (lf ? file.allLf : file.allCrLf) {
        // Lines that end as they are to end are written as they stand.
        sink(bytes.data(), bytes.size());
        const bool last = id + 1 == file.first + file.count;
        if (last && file.endsOpen) sink(eol.data(), eol.size());
        return;
    }
    WriteLines(bytes, eol, sink);
}

template <class Sink>
void WriteTimedEntry(const TimedEntries& entries, std::uint64_t id, bool lf, Sink&& sink) {
    const TimedFile& file = entries.files[entries.FileOf(id)];
    WriteTimedEntry(entries, file, id, entries.Bytes(id, file), lf, sink);
}

// The rows of a merge in time order: in an order, or in reading order.
class TimedRows final : public RowSource {
public:
    TimedRows(std::shared_ptr<const TimedEntries> entries, std::shared_ptr<const PodArray<std::uint64_t>> order)
        : entries_(std::move(entries)), order_(std::move(order)) {}
    std::string Row(std::uint64_t row) const override {
        std::string text;
        WriteTimedEntry(*entries_, Id(row), false,
                        [&text](const char* data, std::size_t size) { text.append(data, size); });
        if (text.size() >= 2) text.resize(text.size() - 2);
        return text;
    }
    std::size_t InputOf(std::uint64_t row) const override { return entries_->files[entries_->FileOf(Id(row))].input; }
    std::uint64_t LineOf(std::uint64_t row) const override {
        const std::uint64_t id = Id(row);
        return lines_.LineIn(entries_->files[entries_->FileOf(id)], entries_->starts[id]);
    }

private:
    std::uint64_t Id(std::uint64_t row) const { return order_ ? (*order_)[row] : row; }

    std::shared_ptr<const TimedEntries> entries_;
    std::shared_ptr<const PodArray<std::uint64_t>> order_;
    InputLines lines_;
};

// A stamp without a year, kept until the file's end tells its year.
struct Yearless {
    std::uint64_t id;
    Stamp::Parts parts;
    int yearsOn;  // the years the file had gone on by then (a month that went back)
};

constexpr std::uint64_t ReadChunk = 1 << 20;         // bytes between checkpoints
constexpr std::uint64_t ParallelReadFrom = 8 << 20;  // bytes of a file read by two threads

// The entries of the second half of a file, found by the worker.
struct Later {
    PodArray<const char*> starts;
    PodArray<Ticks> times;
    std::uint64_t lines = 0;
    TimedFile flags;  // its kinds of line end
    Stamp::Zone zone = Stamp::Zone::Fixed(0);
};

// The reading of the inputs into entries.
class Reader {
public:
    Reader(Work& work, TimedEntries& entries, const TimeOptions& options)
        : work_(work), entries_(entries), zone_(ZoneOf(options)) {
        if (!options.stamp.empty()) pattern_ = Stamp::Pattern::Make(options.stamp);
    }

    // Reads one input after those read before (the rows it tells share
    // `shared`, which is the reader's entries); sets work.stopped on a stop.
    void Read(const std::string& path, const std::shared_ptr<TimedEntries>& shared);

private:
    static Stamp::Zone ZoneOf(const TimeOptions& options) {
        if (options.utcOffset) return Stamp::Zone::Fixed(*options.utcOffset);
        return Stamp::Zone::Local([](std::int64_t utc) { return Platform::LocalUtcOffset(utc); });
    }
    const Stamp::Pattern* Custom() const { return pattern_ ? &*pattern_ : nullptr; }
    void Line(TimedFile& file, const char* start, const char* end);
    // Where the worker's half of a large file begins: at the start of the
    // line after its middle, once the file's kind of stamp (with a year:
    // stamps without one are counted in order) is known from its start;
    // the file's end when it reads alone.
    const char* Half(TimedFile& file);
    // False on a stop.
    bool GiveYears(TimedFile& file, double done);

    Work& work_;
    TimedEntries& entries_;
    Stamp::Zone zone_;
    std::optional<Stamp::Pattern> pattern_;
    // The file being read: its kind of stamp (None until one is found), its
    // stamps without a year, and the month of the last of them.
    Stamp::Kind kind_ = Stamp::Kind::None;
    std::vector<Yearless> yearless_;
    int lastMonth_ = 0, yearsOn_ = 0;
    std::uint64_t lines_ = 0;
};

void Reader::Line(TimedFile& file, const char* start, const char* end) {
    ++lines_;
    Stamp::Parts parts;
    if (kind_ == Stamp::Kind::None) {
        kind_ = Stamp::Recognise(start, end, parts, Custom());
        if (kind_ == Stamp::Kind::None) return;
    } else if (!Stamp::Read(kind_, start, end, parts, Custom())) {
        return;
    }
    const std::uint64_t id = entries_.Count();
    entries_.starts.push_back(id == file.first ? file.data : start);
    if (parts.year == 0) {
        if (parts.month < lastMonth_) ++yearsOn_;
        lastMonth_ = parts.month;
        yearless_.push_back({id, parts, yearsOn_});
        entries_.times.push_back(Stamp::NoTime);
        return;
    }
    entries_.times.push_back(zone_.Absolute(parts));
}

const char* Reader::Half(TimedFile& file) {
    const char* const end = file.data + file.size;
    if (file.size < ParallelReadFrom || !work_.Helped()) return end;
    // The first stamped line, within the first chunk, tells the kind; it is
    // read again with the rest.
    const char* const limit = file.data + ReadChunk;
    const char* stamped = nullptr;
    for (const char* at = file.data; at < limit && !stamped;) {
        const char* lineEnd = at;
        while (lineEnd < limit && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        if (lineEnd == limit) return end;  // a line longer than that: the file is read alone
        Stamp::Parts parts;
        const Stamp::Kind kind = Stamp::Recognise(at, lineEnd, parts, Custom());
        if (kind != Stamp::Kind::None) {
            if (parts.year == 0) return end;
            kind_ = kind;
            stamped = at;
        }
        at = lineEnd + (lineEnd + 1 < end && lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 2 : 1);
    }
    if (!stamped) return end;
    const char* middle = file.data + file.size / 2;
    for (const char* at = middle; at < end; ++at) {
        if (*at == '\n') return at + 1;
        if (*at == '\r') return at + 1 < end && at[1] == '\n' ? at + 2 : at + 1;
    }
    return end;
}

// Stamps without a year: the file's last one takes the year that puts it at
// or before the file's last-write time (standard input: now), and those
// before it as many years earlier as their months went back since. `done`:
// the merge's share done, for the checkpoints; false on a stop.
bool Reader::GiveYears(TimedFile& file, double done) {
    if (yearless_.empty()) return true;
    Platform::LocalTime written;
    std::optional<Platform::FileTime> time;
    if (file.path != StandardInput) time = Platform::LastWriteTime(file.path);
    if (time)
        written = {time->year, time->month, time->day, time->hour, time->minute, time->second, time->nanosecond};
    else
        written = Platform::Now();
    const Stamp::Parts& last = yearless_.back().parts;
    auto civil = [](int month, int day, int hour, int minute, int second) {
        return ((((std::int64_t{month} * 32 + day) * 24 + hour) * 60 + minute) * 60) + second;
    };
    const bool laterInYear = civil(last.month, last.day, last.hour, last.minute, last.second) >
                             civil(written.month, written.day, written.hour, written.minute, written.second);
    const int lastYear = written.year - (laterInYear ? 1 : 0);
    const int firstYear = lastYear - yearless_.back().yearsOn;
    for (std::size_t i = 0; i < yearless_.size(); ++i) {
        Yearless& stamp = yearless_[i];
        stamp.parts.year = std::clamp(firstYear + stamp.yearsOn, 1, 9999);
        entries_.times[stamp.id] = zone_.Absolute(stamp.parts);
        if (i % 65536 == 65535) {
            work_.Did(65536);
            if (!work_.Checkpoint(Step::Reading, 1.0, done)) return false;
        }
    }
    yearless_.clear();
    return true;
}

// Splits [from, to) of a file into lines; `scan` is the start of the line
// under way. Calls line(start, end) for each line that ends in it, and
// tells the kinds of line end met.
template <class OnLine>
const char* SplitLines(const char* scan, const char* from, const char* to, const char* fileEnd, TimedFile& file,
                       OnLine&& line) {
    const char* start = scan;
    auto lineEnd = [&](const char* at) {
        const char* next = at + 1;
        if (*at == '\r') {
            if (next < fileEnd && *next == '\n') {
                ++next;
                file.allLf = false;
            } else {
                file.allCrLf = false;
                file.allLf = false;
            }
        } else {
            file.allCrLf = false;
        }
        line(start, at);
        start = next;
    };
    // An LF just after `from` may belong to a CR before it.
    const char* p = std::max(from, start);
#if defined(__SSE2__)
    while (to - p >= 64) {
        __builtin_prefetch(p + ScanAhead);
        std::uint64_t mask = MaskOf(p, '\r', '\n');
        while (mask) {
            const char* at = p + std::countr_zero(mask);
            mask &= mask - 1;
            // The LF of a CR LF was taken with its CR.
            if (at >= start) lineEnd(at);
        }
        p += 64;
    }
#endif
    for (; p < to; ++p)
        if ((*p == '\r' || *p == '\n') && p >= start) lineEnd(p);
    return start;
}

void Reader::Read(const std::string& path, const std::shared_ptr<TimedEntries>& shared) {
    work_.underWay = path;
    work_.reading = work_.inputs.size();
    if (!work_.Tell(Event::StepStarted, Step::Reading)) return;
    work_.inputs.emplace_back();
    work_.inputs.back().path = path;
    std::shared_ptr<const Platform::FileView> view = OpenInput(work_, path, work_.inputs.back());
    if (!view) return;
    work_.inputs.back().read = true;

    TimedFile file;
    file.view = view;
    file.data = view->Data();
    file.size = static_cast<std::uint64_t>(std::max<std::int64_t>(view->Size(), 0));
    file.first = entries_.Count();
    file.path = path;
    file.input = work_.inputs.size() - 1;
    file.label = LabelOf(path);
    if (view->Mapped()) {
        if (auto time = Platform::LastWriteTime(path)) file.identity = time->identity;
    }
    kind_ = Stamp::Kind::None;
    yearless_.clear();
    lastMonth_ = yearsOn_ = 0;
    lines_ = 0;

    const std::int64_t totalBytes = work_.planned ? work_.totalBytes : static_cast<std::int64_t>(file.size);
    const std::int64_t bytesBefore = work_.planned ? work_.bytesBefore : 0;
    const char* const end = file.data + file.size;
    const char* const half = Half(file);
    // The worker's entries: the stamps of the second half, in the kind the
    // first one found.
    Later later;
    later.zone = zone_;
    later.flags.allCrLf = later.flags.allLf = true;
    std::atomic<std::uint64_t> laterDone{0};
    std::atomic<bool> stop{false};
    std::uint64_t ownDone = 0;
    auto checkpoint = [&] {
        const std::int64_t done = static_cast<std::int64_t>(ownDone + laterDone.load());
        const double share = static_cast<double>(done) / static_cast<double>(file.size);
        const double overall =
            totalBytes > 0 ? ReadShare * static_cast<double>(bytesBefore + done) / static_cast<double>(totalBytes) : 0;
        return work_.Checkpoint(Step::Reading, share, overall);
    };
    // Splits [from, to) a chunk at a time, its pages made ready first.
    auto chunks = [&](const char* from, const char* to, TimedFile& flags, auto&& line, auto&& after) {
        const char* start = from;
        while (from < to) {
            const char* until = to - from > static_cast<std::ptrdiff_t>(ReadChunk) ? from + ReadChunk : to;
            view->Prepare(from - file.data, until - from + 4096);
            start = SplitLines(start, from, until, end, flags, line);
            if (!after(from, until)) return false;
            from = until;
        }
        if (start < to) {
            // The last line has no line end.
            flags.endsOpen = true;
            line(start, to);
        }
        return true;
    };
    auto ownLine = [&](const char* from, const char* to) { Line(file, from, to); };
    const bool done = RunBoth(
        half < end,
        [&] {
            std::uint64_t counted = entries_.Count();
            return chunks(file.data, half, file, ownLine, [&](const char* from, const char* to) {
                work_.Did(static_cast<std::uint64_t>(to - from) / 64 + (entries_.Count() - counted));
                counted = entries_.Count();
                ownDone = static_cast<std::uint64_t>(to - file.data);
                return checkpoint();
            });
        },
        [&] {
            const Stamp::Kind kind = kind_;
            const Stamp::Pattern* custom = Custom();
            auto line = [&](const char* from, const char* to) {
                ++later.lines;
                Stamp::Parts parts;
                if (!Stamp::Read(kind, from, to, parts, custom)) return;
                later.starts.push_back(from);
                later.times.push_back(later.zone.Absolute(parts));
            };
            return chunks(half, end, later.flags, line, [&](const char*, const char* to) {
                laterDone = static_cast<std::uint64_t>(to - half);
                return !stop.load();
            });
        },
        checkpoint, stop);
    if (!done) {
        entries_.starts.resize(file.first);
        entries_.times.resize(file.first);
        return;
    }
    if (half < end) {
        lines_ += later.lines;
        const std::uint64_t at = entries_.Count(), m = later.starts.size();
        entries_.starts.resize(at + m);
        entries_.times.resize(at + m);
        if (m > 0) {
            std::memcpy(entries_.starts.data() + at, later.starts.data(), m * sizeof(const char*));
            std::memcpy(entries_.times.data() + at, later.times.data(), m * sizeof(Ticks));
        }
        work_.Did(m / 8);
        file.allCrLf = file.allCrLf && later.flags.allCrLf;
        file.allLf = file.allLf && later.flags.allLf;
        file.endsOpen = later.flags.endsOpen;
    }
    InputReport& report = work_.inputs.back();
    if (entries_.Count() == file.first && file.size > 0) {
        // No stamp at all: the file is one entry without a time.
        entries_.starts.push_back(file.data);
        entries_.times.push_back(Stamp::NoTime);
        work_.told.push_back({Told::NoStamp, path, {}});
    }
    file.count = entries_.Count() - file.first;
    const double readAll = totalBytes > 0
                               ? ReadShare * static_cast<double>(bytesBefore + static_cast<std::int64_t>(file.size)) /
                                     static_cast<double>(totalBytes)
                               : 0;
    if (!GiveYears(file, std::min(ReadShare, readAll))) {
        entries_.starts.resize(file.first);
        entries_.times.resize(file.first);
        return;
    }
    if (view->Changed()) {
        file.toldChanged = true;
        work_.told.push_back({Told::Changed, path, {}});
    }
    entries_.files.push_back(std::move(file));
    const TimedFile& kept = entries_.files.back();
    if (work_.planned) work_.bytesBefore += static_cast<std::int64_t>(kept.size);
    report.bytes = kept.size;
    report.lines = lines_;
    report.entries = kept.count;
    work_.complete = entries_.Count();
    const Rows rows(std::make_shared<TimedRows>(shared, nullptr), work_.complete);
    work_.Tell(Event::InputRead, Step::Reading, &rows);
}

// Files whose bytes a file cut shorter while it was read lost: each now ends
// where it stays intact, its entries past that left out. True when one was
// cut now.
bool CutChangedFiles(Work& work, TimedEntries& entries) {
    bool cut = false;
    for (TimedFile& file : entries.files) {
        if (!file.view->Changed()) continue;
        if (!file.toldChanged) {
            file.toldChanged = true;
            work.told.push_back({Told::Changed, file.path, {}});
        }
        const std::uint64_t intact = static_cast<std::uint64_t>(std::max<std::int64_t>(file.view->IntactSize(), 0));
        if (intact >= file.size) continue;
        file.size = intact;
        const char* end = file.data + intact;
        std::uint64_t kept = 0;
        while (kept < file.count && entries.starts[file.first + kept] < end) ++kept;
        file.count = kept;
        file.endsOpen = true;
        file.allCrLf = file.allLf = false;  // the cut line gets its line end
        cut = true;
    }
    return cut;
}

// ---------------------------------------------------------------- ordering

// Entries in time order are ordered by (time, entry number): entry numbers
// follow the inputs as given and each file's own order, so equal times keep
// both.
struct TimeKey {
    Ticks time;
    std::uint64_t id;
    bool operator<(const TimeKey& other) const { return time < other.time || (time == other.time && id < other.id); }
};

// A run of entries in time order: the entries [from, to) of a file whose
// `outlier` bit is clear (all of them when `outlier` is null), or the ids
// [from, to) of `ids`.
struct TimeRun {
    const std::uint64_t* ids = nullptr;
    const std::uint64_t* outlier = nullptr;  // a bit per entry
    std::uint64_t from = 0, to = 0;

    // The first place at or after `at` that holds an entry of the run (`to`
    // when none does), outliers passed over a word of bits at a time.
    std::uint64_t Skip(std::uint64_t at) const {
        if (ids || !outlier) return at;
        while (at < to) {
            const std::uint64_t kept = ~outlier[at / 64] >> (at % 64);
            if (kept != 0) return std::min(to, at + static_cast<std::uint64_t>(std::countr_zero(kept)));
            at = (at / 64 + 1) * 64;
        }
        return to;
    }
    std::uint64_t Id(std::uint64_t at) const { return ids ? ids[at] : at; }
};

// Entries sorted at a time: about YieldUnits of work (16 comparisons each).
constexpr std::uint64_t SortBlock = 1 << 14;

// The time range kept: since <= time < until, entries without a time left
// out (when `on`).
struct Range {
    bool on;
    Ticks since, until;
    bool Keeps(Ticks t) const { return !on || (t != Stamp::NoTime && t >= since && t < until); }
};

// The first place of `run` whose entry's key is `pivot` or later.
std::uint64_t CutAt(const TimeRun& run, const Ticks* times, const TimeKey& pivot) {
    std::uint64_t lo = run.from, hi = run.to;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        const std::uint64_t at = run.Skip(mid);
        if (at == run.to || !(TimeKey{times[run.Id(at)], run.Id(at)} < pivot))
            hi = mid;
        else
            lo = mid + 1;
    }
    return run.Skip(lo);
}

// Merges the places [from[r], to[r]) of the runs into `out`, keeping the
// entries in `range`: a heap of runs by their next entry; the run on top
// gives entries while they come before the best of the others (4,096 at
// most at a time). `tick(count)` is told the entries merged every few
// thousand; false from it stops the merge (false is returned). Reads the
// entries only: the worker may run it.
template <class Tick>
bool MergeRuns(const std::vector<TimeRun>& runs, const std::vector<std::uint64_t>& from,
               const std::vector<std::uint64_t>& to, const Ticks* times, const Range& range,
               PodArray<std::uint64_t>& out, Tick&& tick) {
    struct Head {
        TimeKey key;
        std::uint32_t run;
    };
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) total += to[r] - from[r];
    out.reserve(out.size() + total);
    std::vector<Head> heap;
    std::vector<std::uint64_t> next(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        next[r] = std::min(runs[r].Skip(from[r]), to[r]);
        if (next[r] == to[r]) continue;
        const std::uint64_t id = runs[r].Id(next[r]);
        heap.push_back({{times[id], id}, static_cast<std::uint32_t>(r)});
    }
    auto later = [](const Head& a, const Head& b) { return b.key < a.key; };
    std::make_heap(heap.begin(), heap.end(), later);
    // The root, after its key changed (or the last element moved there),
    // goes down to its place.
    auto siftDown = [&heap, &later] {
        const std::size_t size = heap.size();
        std::size_t at = 0;
        const Head moved = heap[0];
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= size) break;
            if (child + 1 < size && later(heap[child], heap[child + 1])) ++child;
            if (!later(moved, heap[child])) break;
            heap[at] = heap[child];
            at = child;
        }
        heap[at] = moved;
    };
    std::uint64_t sinceTick = 0;
    while (!heap.empty()) {
        const std::uint32_t r = heap[0].run;
        const TimeRun& run = runs[r];
        const std::uint64_t end = to[r];
        // The best of the other runs: a child of the root.
        TimeKey rival{std::numeric_limits<Ticks>::max(), std::numeric_limits<std::uint64_t>::max()};
        if (heap.size() > 1) rival = heap[1].key;
        if (heap.size() > 2 && heap[2].key < rival) rival = heap[2].key;
        std::uint64_t at = next[r], taken = 0;
        for (;;) {
            const std::uint64_t id = run.Id(at);
            const Ticks t = times[id];
            if (taken > 0 && rival < TimeKey{t, id}) break;
            if (range.Keeps(t)) out.push_back(id);
            ++taken;
            at = std::min(run.Skip(at + 1), end);
            if (at == end || taken == 4096) break;
        }
        sinceTick += taken;
        next[r] = at;
        if (at < end) {
            heap[0].key = {times[run.Id(at)], run.Id(at)};
        } else {
            heap[0] = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) siftDown();
        if (sinceTick >= 4096) {
            if (!tick(sinceTick)) return false;
            sinceTick = 0;
        }
    }
    return tick(sinceTick);
}

// Orders the entries by time, equal times in the order read, keeping those
// in the range; null on a stop. Logs are mostly in order already: each
// file's entries that are not earlier than one before them form a run as
// they stand; the others (few, usually) are sorted a block at a time, each
// block a run; the runs are merged.
std::shared_ptr<const PodArray<std::uint64_t>> OrderByTime(Work& work, const TimedEntries& entries,
                                                           const TimeOptions& options) {
    const std::uint64_t n = entries.Count();
    const Ticks* times = entries.times.data();
    auto checkpoint = [&](double share) {
        return work.Checkpoint(Step::Ordering, share, ReadShare + OrderShare * share);
    };
    PodArray<std::uint64_t> outlier, sorted;
    outlier.resize((n + 63) / 64);
    if (!outlier.empty()) std::memset(outlier.data(), 0, outlier.size() * sizeof(std::uint64_t));
    std::vector<TimeRun> runs;
    bool anyOutlier = false;
    for (const TimedFile& file : entries.files) {
        if (file.count == 0) continue;
        runs.push_back({nullptr, nullptr, file.first, file.first + file.count});
        Ticks latest = Stamp::NoTime;
        for (std::uint64_t from = file.first; from < file.first + file.count; from += SortBlock) {
            const std::uint64_t to = std::min(file.first + file.count, from + SortBlock);
            for (std::uint64_t id = from; id < to; ++id) {
                if (times[id] >= latest) {
                    latest = times[id];
                    continue;
                }
                outlier[id / 64] |= std::uint64_t{1} << (id % 64);
                sorted.push_back(id);
                anyOutlier = true;
            }
            work.Did(to - from);
            if (!checkpoint(0)) return nullptr;
        }
    }
    if (anyOutlier) {
        for (TimeRun& run : runs) run.outlier = outlier.data();
        // The entries out of order, a block at a time.
        for (std::uint64_t from = 0; from < sorted.size(); from += SortBlock) {
            const std::uint64_t to = std::min<std::uint64_t>(sorted.size(), from + SortBlock);
            std::sort(sorted.data() + from, sorted.data() + to, [times](std::uint64_t a, std::uint64_t b) {
                return TimeKey{times[a], a} < TimeKey{times[b], b};
            });
            runs.push_back({sorted.data(), nullptr, from, to});
            work.Did((to - from) * 16);
            if (!checkpoint(0)) return nullptr;
        }
    }
    const Range range{options.since.has_value() || options.until.has_value(), options.since.value_or(Stamp::NoTime),
                      options.until.value_or(std::numeric_limits<Ticks>::max())};
    auto order = std::make_shared<PodArray<std::uint64_t>>();
    std::vector<std::uint64_t> from(runs.size()), to(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        from[r] = runs[r].from;
        to[r] = runs[r].to;
    }
    // A large merge is cut in two at a key near the middle, each run where
    // its entries reach it: the worker merges the later half meanwhile.
    if (work.Shared(n) && runs.size() >= 2) {
        std::size_t longest = 0;
        for (std::size_t r = 1; r < runs.size(); ++r)
            if (runs[r].to - runs[r].from > runs[longest].to - runs[longest].from) longest = r;
        const TimeRun& run = runs[longest];
        const std::uint64_t middle = run.Skip(run.from + (run.to - run.from) / 2);
        if (middle < run.to) {
            const TimeKey pivot{times[run.Id(middle)], run.Id(middle)};
            std::vector<std::uint64_t> cut(runs.size());
            for (std::size_t r = 0; r < runs.size(); ++r) cut[r] = CutAt(runs[r], times, pivot);
            PodArray<std::uint64_t> later;
            std::atomic<bool> stop{false};
            std::uint64_t done = 0;
            const bool merged = RunBoth(
                true,
                [&] {
                    return MergeRuns(runs, from, cut, times, range, *order, [&](std::uint64_t count) {
                        done += count;
                        work.Did(count * 2);
                        return checkpoint(n ? 0.5 * static_cast<double>(done) / static_cast<double>(n) : 1.0);
                    });
                },
                [&] { return MergeRuns(runs, cut, to, times, range, later, [&](std::uint64_t) { return !stop; }); },
                [&] { return checkpoint(0.5); }, stop);
            if (!merged) return nullptr;
            const std::uint64_t at = order->size();
            order->resize(at + later.size());
            if (!later.empty()) std::memcpy(order->data() + at, later.data(), later.size() * sizeof(std::uint64_t));
            work.Did(later.size() / 8);
            return order;
        }
    }
    std::uint64_t done = 0;
    const bool merged = MergeRuns(runs, from, to, times, range, *order, [&](std::uint64_t count) {
        done += count;
        work.Did(count * 2);
        return checkpoint(n ? static_cast<double>(done) / static_cast<double>(n) : 1.0);
    });
    if (!merged) return nullptr;
    return order;
}

// ----------------------------------------------------------------- writing

constexpr std::size_t BlockBytes = 2 << 20;
constexpr std::size_t WriteDirectly = 64 << 10;
// The bytes of rows gathered at a time while the last ones are written.
constexpr std::size_t StretchBytes = 2 << 20;

// The output's bytes from an input that is the output file itself (a
// "Combined.txt" merged again) are copied first: replacing the file must
// not take them away from under its entries.
class CopiedBytes final : public Platform::FileView {
public:
    explicit CopiedBytes(std::string_view bytes) : bytes_(bytes) {}
    const char* Data() const override { return bytes_.data(); }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool Mapped() const override { return false; }

private:
    std::string bytes_;
};

void KeepInputsThatAre(TimedEntries& entries, const std::string& path) {
    std::optional<Platform::FileTime> output = Platform::LastWriteTime(path);
    if (!output || output->identity == 0) return;
    for (TimedFile& file : entries.files) {
        if (file.identity != output->identity) continue;
        auto copy = std::make_shared<CopiedBytes>(std::string_view(file.data, static_cast<std::size_t>(file.size)));
        for (std::uint64_t id = file.first; id < file.first + file.count; ++id)
            entries.starts[id] = copy->Data() + (entries.starts[id] - file.data);
        file.view = copy;
        file.data = copy->Data();
        file.identity = 0;
    }
}

// The bytes of a stretch of rows, and the row after them.
struct Gathered {
    OutBlock block;
    std::uint64_t to = 0;
};

// Gathers rows from `from` on until about BlockBytes are gathered, before
// an entry of BlockBytes or more (written on its own), or to the end. Reads
// the entries only: the worker may run it.
void GatherRows(const TimedEntries& entries, const PodArray<std::uint64_t>& order, std::uint64_t from, bool lf,
                Gathered& gathered) {
    OutBlock& block = gathered.block;
    block.Clear();
    auto sink = [&](const char* data, std::size_t size) {
        if (size >= WriteDirectly)
            block.Direct(data, size);
        else
            block.Copy(data, size);
    };
    const std::uint64_t n = order.size();
    constexpr std::uint64_t Ahead = 12;
    std::size_t size = 0;  // of the stretch so far
    std::uint64_t row = from;
    for (; row < n && size < StretchBytes; ++row) {
        if (row + Ahead < n) __builtin_prefetch(entries.starts[order[row + Ahead]]);
        const std::uint64_t id = order[row];
        const TimedFile& file = entries.files[entries.FileOf(id)];
        const std::string_view bytes = entries.Bytes(id, file);
        if (bytes.size() >= BlockBytes) break;
        size += bytes.size();
        WriteTimedEntry(entries, file, id, bytes, lf, sink);
    }
    block.Close();
    gathered.to = row;
}

Written WriteRows(Work& work, const TimedEntries& entries, const PodArray<std::uint64_t>& order, bool lf,
                  Destination& output) {
    const std::uint64_t n = order.size();
    std::uint64_t bytes = 0;
    for (const TimedFile& file : entries.files) bytes += file.size;
    Platform::ReserveRoom(output.Number(), static_cast<std::int64_t>(bytes));
    bool failed = false, ended = false;
    std::uint64_t row = 0;
    auto checkpoint = [&] {
        const double share = n ? static_cast<double>(row) / static_cast<double>(n) : 1.0;
        if (!work.Checkpoint(Step::Writing, share, ReadShare + OrderShare + (1 - ReadShare - OrderShare) * share))
            ended = true;
        return !ended;
    };
    // An entry of many megabytes is written on its own, a few megabytes at
    // a time, with a checkpoint after each (also between its lines when they
    // get other line ends).
    PodArray<char> buffer;
    auto flush = [&] {
        if (buffer.size() > 0 && !failed && !output.Write(buffer.data(), buffer.size())) failed = true;
        work.Did(buffer.size() / 64);
        buffer.resize(0);
        checkpoint();
    };
    auto alone = [&](const char* data, std::size_t size) {
        if (failed || ended) return;
        if (size >= WriteDirectly) {
            flush();
            for (std::size_t at = 0; at < size && !failed && !ended; at += BlockBytes) {
                const std::size_t piece = std::min(size - at, BlockBytes);
                if (!output.Write(data + at, piece)) failed = true;
                work.Did(piece / 64);
                checkpoint();
            }
            return;
        }
        if (buffer.size() + size > BlockBytes) flush();
        const std::size_t at = buffer.size();
        if (at + size > buffer.capacity()) buffer.reserve(BlockBytes);
        buffer.resize(at + size);
        std::memcpy(buffer.data() + at, data, size);
    };
    // The other rows a stretch at a time: the worker gathers the next
    // stretch while this thread writes the last one.
    auto write = [&](const Gathered& gathered) {
        const OutBlock& block = gathered.block;
        for (const OutBlock::Piece& piece : block.pieces) {
            if (!output.Write(block.DataOf(piece), piece.size)) return !(failed = true);
            work.Did(piece.size / 64);
        }
        return true;
    };
    Gathered ready, next;
    GatherRows(entries, order, row, lf, ready);
    work.Did(ready.to - row);
    std::atomic<bool> stop{false};
    while (!failed && !ended) {
        if (ready.to == row) {
            if (row == n) break;
            WriteTimedEntry(entries, order[row], lf, alone);
            flush();
            ++row;
            GatherRows(entries, order, row, lf, ready);
            work.Did(ready.to - row);
            continue;
        }
        const bool written = RunBoth(
            work.Shared(n), [&] { return write(ready); },
            [&] {
                GatherRows(entries, order, ready.to, lf, next);
                return true;
            },
            checkpoint, stop);
        if (!written || failed) break;
        if (!work.Shared(n)) work.Did(next.to - ready.to);  // gathered here
        row = ready.to;
        std::swap(ready, next);
        checkpoint();
    }
    if (ended) return Written::Ended;
    return failed ? Written::Failed : Written::Done;
}

void WriteTimed(Work& work, TimedEntries& entries, const PodArray<std::uint64_t>& order, const TimeOptions& options,
                const Output& to) {
    WriteMergeOutput(
        work, to,
        [&](const std::string& path) {
            if (!path.empty()) KeepInputsThatAre(entries, path);
            CutChangedFiles(work, entries);
        },
        [&](Destination& output) { return WriteRows(work, entries, order, options.lf, output); },
        [&] { return CutChangedFiles(work, entries); });
}

}  // namespace

Rows RunTimed(Work& work, const Request& request) {
    auto entries = std::make_shared<TimedEntries>();
    entries->labels = request.time.labels;
    Reader reader(work, *entries, request.time);
    for (const std::string& path : request.inputs) {
        reader.Read(path, entries);
        if (work.stopped) break;
    }
    auto reading = [&] { return Rows(std::make_shared<TimedRows>(entries, nullptr), work.complete); };
    if (work.stopped || !work.Tell(Event::StepStarted, Step::Ordering)) return reading();
    std::shared_ptr<const PodArray<std::uint64_t>> order = OrderByTime(work, *entries, request.time);
    if (!order) {
        work.stopped = true;
        return reading();
    }
    const Rows rows(std::make_shared<TimedRows>(entries, order), order->size());
    work.Tell(Event::Ordered, Step::Ordering, &rows);
    if (work.stopped) return rows;
    WriteTimed(work, *entries, *order, request.time, request.output);
    return rows;
}

std::string LabelOf(const std::string& path) {
    if (path == StandardInput) return "[-] ";
    const std::size_t slash = path.find_last_of("\\/");
    return "[" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "] ";
}

}  // namespace Merge
