#include "app/merge.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/merge_order.h"
#include "platform/platform.h"
#include "platform/ui.h"

namespace Window {

using Platform::Control;

std::string CombinedOverride;
bool OpenCombined = true;
bool CombinedToStandardOutput = false;
std::vector<MergeMessage> MergeMessages;
std::function<void(const MergeProgress&)> MergeProgressHook;

namespace {

// ------------------------------------------------------------- waiting

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A wait that spins for its first 50 microseconds, then naps between its
// looks: a long wait (as for a slow disk) should not keep a processor busy,
// nor take from the thread it waits for where the two share a core.
class Patience {
public:
    void Wait() {
        if (++looks_ % 64 == 0 && !napping_) napping_ = std::chrono::steady_clock::now() - start_ > SpinFor;
        if (napping_) std::this_thread::sleep_for(std::chrono::microseconds(100));
        else Pause();
    }
    bool Napping() const { return napping_; }

private:
    static constexpr auto SpinFor = std::chrono::microseconds(50);
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    unsigned looks_ = 0;
    bool napping_ = false;
};

// ------------------------------------------------------------ the order

// An order of the entries: row i shows entry At(i). Never changed once made,
// as far as anyone can see: its groups of equal keys are put in their final
// order a stretch of rows at a time, by the first thread that needs the
// stretch or has time for it (the helper thread while "Combined.txt" is
// written, when the writing holds up the work anyway).
class Order {
public:
    virtual ~Order() = default;
    Order(const Order&) = delete;
    Order& operator=(const Order&) = delete;

    std::uint64_t At(std::uint64_t row) const {
        Settle(row, row + 1);
        return Settled(row);
    }
    // The entry of a row that is settled.
    virtual std::uint64_t Settled(std::uint64_t row) const = 0;

    // Settles the rows [from, to): on return their entries are final.
    void Settle(std::uint64_t from, std::uint64_t to) const {
        if (from >= to || to <= settledRows_.load(std::memory_order_acquire)) return;
        for (std::size_t c = StretchOf(from); c + 1 < bounds_.size() && bounds_[c] < to; ++c) {
            if (Take(c)) {
                Resolve(bounds_[c], bounds_[c + 1]);
                Finish(c);
            } else {
                Patience patience;
                while (state_[c].load(std::memory_order_acquire) != Done) patience.Wait();
            }
        }
    }
    // Settles the first stretch that no thread has taken; false when there
    // is none left.
    bool SettleNext() const {
        for (std::size_t c = next_.load(std::memory_order_relaxed); c + 1 < bounds_.size(); ++c) {
            if (!Take(c)) continue;
            next_.store(c + 1, std::memory_order_relaxed);
            Resolve(bounds_[c], bounds_[c + 1]);
            Finish(c);
            return true;
        }
        return false;
    }

protected:
    // Stretches of about this many rows, each beginning at a group start
    // (`groupStartFrom(i)`: the first group start at or after row i).
    static constexpr std::uint64_t StretchRows = 1 << 16;
    template <class GroupStartFrom>
    Order(std::uint64_t n, GroupStartFrom&& groupStartFrom) {
        bounds_.push_back(0);
        for (std::uint64_t row = StretchRows; row < n; row += StretchRows) bounds_.push_back(groupStartFrom(row));
        bounds_.push_back(n);
        state_ = std::make_unique<std::atomic<std::uint8_t>[]>(bounds_.size() - 1);
        for (std::size_t c = 0; c + 1 < bounds_.size(); ++c) state_[c].store(Open);
        if (bounds_.size() == 2 && n == 0) Finish(0);
    }
    // Puts the groups that start in rows [lo, hi) in their final order.
    virtual void Resolve(std::uint64_t lo, std::uint64_t hi) const = 0;
    // Every row is settled: what only the settling needed may go.
    virtual void Release() const {}

private:
    enum : std::uint8_t { Open, Taken, Done };

    bool Take(std::size_t c) const {
        std::uint8_t open = Open;
        return state_[c].compare_exchange_strong(open, Taken, std::memory_order_acq_rel);
    }
    void Finish(std::size_t c) const {
        state_[c].store(Done, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t settled = settledStretches_;
        while (settled + 1 < bounds_.size() && state_[settled].load(std::memory_order_acquire) == Done) ++settled;
        if (settled == settledStretches_) return;
        settledStretches_ = settled;
        settledRows_.store(bounds_[settled], std::memory_order_release);
        if (settled + 1 == bounds_.size()) Release();
    }
    // The stretch that holds row `row` (below n).
    std::size_t StretchOf(std::uint64_t row) const {
        return static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), row) - bounds_.begin()) - 1;
    }

    std::vector<std::uint64_t> bounds_;  // the stretches' first rows, then n
    std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
    mutable std::atomic<std::size_t> next_{0};
    mutable std::mutex mutex_;
    mutable std::size_t settledStretches_ = 0;
    mutable std::atomic<std::uint64_t> settledRows_{0};
};

// The order as ordering left it, with Index numbers.
template <class Index>
class OrderOf final : public Order {
public:
    using Slots = PodArray<Ordering::Slot<Index>>;
    OrderOf(Slots slots, Slots scratch, PodArray<std::uint64_t> groupStarts)
        : Order(slots.size(),
                [&](std::uint64_t row) {
                    return View(slots, scratch, groupStarts).GroupStartFrom(static_cast<Index>(row));
                }),
          slots_(std::move(slots)),
          scratch_(std::move(scratch)),
          groupStarts_(std::move(groupStarts)) {}
    std::uint64_t Settled(std::uint64_t row) const override { return slots_[row].id; }

private:
    static Ordering::Rings<Index> View(Slots& slots, Slots& scratch, PodArray<std::uint64_t>& groupStarts) {
        return Ordering::Rings<Index>(slots.data(), scratch.data(), groupStarts.data(),
                                      static_cast<Index>(slots.size()));
    }
    void Resolve(std::uint64_t lo, std::uint64_t hi) const override {
        auto noTicks = [](std::uint64_t) { return true; };
        View(slots_, scratch_, groupStarts_).Resolve(static_cast<Index>(lo), static_cast<Index>(hi), noTicks);
    }
    void Release() const override {
        scratch_.clear();
        groupStarts_.clear();
    }

    mutable Slots slots_, scratch_;
    mutable PodArray<std::uint64_t> groupStarts_;
};

// ------------------------------------------------------------ the entries

// What is known of an entry besides its start: its key length, up to
// KeyLengthMask (longer keys are measured again when needed); a mark for an
// entry whose bytes a file lost while it was read (it is not written); a
// mark for the last entry of a file; a mark for an entry that cannot be copied as it
// stands (a line of it ends with a lone CR, or a file ends inside it
// without a line end: each of its lines must end with CR LF); and a mark
// for a key that ends less than 16 bytes before the end of its file (it is
// read byte by byte).
constexpr std::uint32_t KeyLengthMask = 0x0FFFFFFF;
constexpr std::uint32_t LostMark = 0x10000000;
constexpr std::uint32_t LastInFileMark = 0x20000000;  // see Store::Pieces
constexpr std::uint32_t NearEndMark = 0x40000000;
constexpr std::uint32_t RewriteMark = 0x80000000;

// A dropped file as read: its bytes, and its first entry (its entries are
// those up to the next file's first entry).
struct SourceFile {
    std::shared_ptr<const Platform::FileView> view;
    const char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t firstEntry = 0;
    std::uint64_t identity = 0;  // as LastWriteTime gives it, 0 when unknown
    std::string path;
    bool toldChanged = false;  // "changed while it was read" said once
};

// Entries as they are read: where each starts and what is known of it. While
// the entries are read, the first pass of the exchange loop is made too (the
// keys are at hand then): `records` marks every entry whose key is larger
// than all keys before it. And `commonPrefix` is the length of the start
// that all keys share.
struct Entries {
    PodArray<const char*> starts;
    PodArray<std::uint32_t> info;     // key length | marks
    PodArray<std::uint64_t> records;  // a bit per entry
    std::uint64_t largest = 0;        // the first entry of the largest key so far
    std::size_t commonPrefix = 0;
    // The lengths of keys of KeyLengthMask bytes or more, by entry.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> longKeys;

    std::uint64_t Count() const { return starts.size(); }

    [[gnu::always_inline]] std::string_view Key(std::uint64_t id) const {
        std::uint32_t length = info[id] & KeyLengthMask;
        if (length == KeyLengthMask) [[unlikely]]
            return LongKey(id);
        return {starts[id], length};
    }

    [[gnu::noinline]] std::string_view LongKey(std::uint64_t id) const {
        auto at = std::lower_bound(longKeys.begin(), longKeys.end(), std::make_pair(id, std::uint64_t{0}));
        return {starts[id], static_cast<std::size_t>(at->second)};
    }

    // Every key starts with the `commonPrefix` bytes: they are not compared.
    [[gnu::always_inline]] int CompareKeys(std::uint64_t a, std::uint64_t b) const {
        std::string_view x = Key(a), y = Key(b);
        if (((info[a] | info[b]) & NearEndMark) != 0) return x.compare(y);
        const std::size_t skip = commonPrefix;
        return PaddedKeyCompare(x.data() + skip, x.size() - skip, y.data() + skip, y.size() - skip);
    }

    [[gnu::always_inline]] KeyHead Head(std::uint64_t id) const {
        std::string_view key = Key(id);
        std::size_t readable = (info[id] & NearEndMark) ? key.size() : key.size() + 16;
        return MakeKeyHead(key.data(), key.size(), commonPrefix, readable);
    }

    // Empties the entries, keeping the arrays' memory.
    void Reset() {
        starts.resize(0);
        info.resize(0);
        records.resize(0);
        largest = 0;
        commonPrefix = 0;
        longKeys.clear();
    }

    // Records an entry that starts at `at` with a key of `keyLength` bytes.
    void AddEntry(const char* at, std::uint64_t keyLength, bool nearEnd) {
        const std::uint64_t id = Count();
        std::uint32_t bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(keyLength, KeyLengthMask));
        if (bits == KeyLengthMask) longKeys.emplace_back(id, keyLength);
        if (nearEnd) bits |= NearEndMark;
        starts.push_back(at);
        info.push_back(bits);
        if (id % 64 == 0) records.push_back(0);
        if (id == 0) {
            commonPrefix = Key(0).size();
            largest = 0;
            return;
        }
        commonPrefix = SharedStart(Key(0), Key(id), commonPrefix);
        if (CompareKeys(largest, id) < 0) {
            records[id / 64] |= std::uint64_t{1} << (id % 64);
            largest = id;
        }
    }

    // Marks the last entry (when there is one).
    void MarkLast(std::uint32_t mark) {
        if (!info.empty()) info.back() |= mark;
    }

    static std::size_t SharedStart(std::string_view a, std::string_view b, std::size_t most) {
        std::size_t limit = std::min({most, a.size(), b.size()}), same = 0;
        for (; same + 8 <= limit; same += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + same, 8);
            std::memcpy(&y, b.data() + same, 8);
            if (x != y) break;
        }
        while (same < limit && a[same] == b[same]) ++same;
        return same;
    }

    // Appends the entries of `later`, read from the bytes that follow these
    // entries' on their own (their first pass knew only their own keys).
    // `both(first, second)` runs the two calls, at the same time if it can:
    // each copies half of the later entries' places.
    template <class Both>
    void Append(const Entries& later, Both&& both) {
        const std::uint64_t base = Count(), m = later.Count();
        if (m == 0) return;
        starts.resize(base + m);
        info.resize(base + m);
        auto copy = [&](std::uint64_t from, std::uint64_t to) {
            std::memcpy(starts.data() + base + from, later.starts.data() + from, (to - from) * sizeof(const char*));
            std::memcpy(info.data() + base + from, later.info.data() + from, (to - from) * sizeof(std::uint32_t));
        };
        both([&] { copy(0, m / 2); }, [&] { copy(m / 2, m); });
        // Of the later records, those not larger than the largest key here
        // are no records: they are the first ones (records ascend).
        static thread_local std::vector<std::uint64_t> recordIds;
        recordIds.clear();
        recordIds.push_back(0);
        for (std::size_t w = 0; w < later.records.size(); ++w) {
            for (std::uint64_t bits = later.records[w] & (w == 0 ? ~std::uint64_t{1} : ~std::uint64_t{0}); bits;
                 bits &= bits - 1)
                recordIds.push_back(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
        }
        std::size_t kept = 0;
        if (base > 0) {
            std::string_view top = Key(largest);
            kept = static_cast<std::size_t>(
                std::partition_point(recordIds.begin(), recordIds.end(),
                                     [&](std::uint64_t j) { return later.Key(j).compare(top) <= 0; }) -
                recordIds.begin());
            commonPrefix = SharedStart(Key(0), later.Key(0), std::min(commonPrefix, later.commonPrefix));
        } else {
            commonPrefix = later.commonPrefix;
        }
        std::size_t words = static_cast<std::size_t>((base + m + 63) / 64);
        while (records.size() < words) records.push_back(0);
        for (std::size_t r = kept; r < recordIds.size(); ++r) {
            std::uint64_t id = base + recordIds[r];
            if (id > 0) records[id / 64] |= std::uint64_t{1} << (id % 64);
        }
        if (kept < recordIds.size()) largest = base + recordIds.back();
        for (const auto& [id, length] : later.longKeys) longKeys.emplace_back(base + id, length);
    }
};

// The entry list. Entry i begins at starts[i], in the bytes of its file,
// and takes everything up to the next entry's start in the same file or to
// the end of that file; the last entry of a file also takes the lines at the
// top of the following files, up to their first entry (whole files without
// an entry included), as the reading rules join them. Lines in front of
// the first entry are in no entry.
struct Store : Entries {
    std::vector<SourceFile> files;
    std::shared_ptr<const Order> order;  // set by ReconstructSeries

    bool NeedsRewrite(std::uint64_t id) const { return (info[id] & RewriteMark) != 0; }

    // File `f` lost its bytes from `intact` on while it was read: it now
    // ends there. Its entries that begin there or later (or whose key runs
    // into the lost bytes) are lost; the entry before them becomes the
    // file's last, its cut line ended with CR LF. With `drop` the lost
    // entries leave the store, which only the file read last allows, before
    // the ordering; else they are marked lost and not written.
    void CutFile(std::size_t f, std::uint64_t intact, bool drop) {
        SourceFile& file = files[f];
        if (intact >= file.size) return;
        file.size = intact;
        const char* end = file.data + intact;
        const std::uint64_t first = file.firstEntry;
        const std::uint64_t last = f + 1 < files.size() ? files[f + 1].firstEntry : Count();
        std::uint64_t cut = static_cast<std::uint64_t>(
            std::partition_point(starts.data() + first, starts.data() + last, [end](const char* at) { return at < end; }) -
            starts.data());
        // Only the last entry begun can have its key (in its first line) cut.
        if (cut > first && Key(cut - 1).data() + Key(cut - 1).size() >= end) --cut;
        if (drop && f + 1 == files.size()) {
            starts.resize(cut);
            info.resize(cut);
            records.resize((cut + 63) / 64);
            if (cut % 64 != 0) records.back() &= (std::uint64_t{1} << (cut % 64)) - 1;
            largest = 0;
            for (std::size_t w = records.size(); w-- > 0;) {
                if (records[w] == 0) continue;
                largest = w * 64 + 63 - static_cast<std::uint64_t>(std::countl_zero(records[w]));
                break;
            }
            std::erase_if(longKeys, [cut](const auto& key) { return key.first >= cut; });
        } else {
            for (std::uint64_t id = cut; id < last; ++id) info[id] |= LostMark;
        }
        if (cut > first) info[cut - 1] |= LastInFileMark | RewriteMark;
    }

    // The bytes of the files from the first entry on: what the entries
    // hold before their line ends are made CR LF (which only adds bytes).
    std::uint64_t BytesOfEntries() const {
        if (Count() == 0) return 0;
        std::size_t first = FileOf(0);
        std::uint64_t bytes = files[first].size - static_cast<std::uint64_t>(starts[0] - files[first].data);
        for (std::size_t f = first + 1; f < files.size(); ++f) bytes += files[f].size;
        return bytes;
    }

    // The file that holds entry `id`'s first line.
    std::size_t FileOf(std::uint64_t id) const {
        auto after = std::upper_bound(files.begin(), files.end(), id,
                                      [](std::uint64_t e, const SourceFile& f) { return e < f.firstEntry; });
        return static_cast<std::size_t>(after - files.begin()) - 1;
    }

    // Calls piece(bytes) for each stretch of bytes of entry `id`, in order,
    // as they stand in the files (line ends not yet made CR LF).
    template <class Piece>
    void Pieces(std::uint64_t id, Piece&& piece) const {
        if ((info[id] & LastInFileMark) == 0) {
            piece(std::string_view(starts[id], static_cast<std::size_t>(starts[id + 1] - starts[id])));
            return;
        }
        std::size_t f = FileOf(id);
        const SourceFile& file = files[f];
        const char* end = file.data + file.size;
        piece(std::string_view(starts[id], static_cast<std::size_t>(end - starts[id])));
        for (std::size_t g = f + 1; g < files.size(); ++g) {
            const SourceFile& next = files[g];
            bool hasEntry = g + 1 < files.size() ? files[g + 1].firstEntry > next.firstEntry : Count() > next.firstEntry;
            std::uint64_t head = hasEntry ? static_cast<std::uint64_t>(starts[next.firstEntry] - next.data) : next.size;
            head = std::min(head, next.size);  // a file cut shorter while read
            if (head > 0) piece(std::string_view(next.data, static_cast<std::size_t>(head)));
            if (hasEntry) break;
        }
    }
};

bool EndsWithLineEnd(std::string_view bytes) {
    return !bytes.empty() && (bytes.back() == '\r' || (bytes.back() == '\n' && bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r'));
}

// Gives out the bytes of one stretch of an entry with every line ending in
// CR LF: a lone CR gets its LF, CR LF stays, a LF alone is part of its line,
// and a stretch that ends without a line end (the end of its file) gets
// CR LF.
template <class Sink>
void WriteWithCrLf(std::string_view bytes, Sink&& sink) {
    bool ended = EndsWithLineEnd(bytes);
    while (!bytes.empty()) {
        const char* cr = static_cast<const char*>(std::memchr(bytes.data(), '\r', bytes.size()));
        if (!cr) {
            sink(bytes.data(), bytes.size());
            break;
        }
        std::size_t through = static_cast<std::size_t>(cr - bytes.data()) + 1;
        sink(bytes.data(), through);
        sink("\n", 1);
        bytes.remove_prefix(through);
        if (!bytes.empty() && bytes[0] == '\n') bytes.remove_prefix(1);
    }
    if (!ended) sink("\r\n", 2);
}

// Gives out the bytes of an entry as "Combined.txt" holds it.
template <class Sink>
void WriteEntry(const Store& store, std::uint64_t id, Sink&& sink) {
    if ((store.info[id] & LostMark) != 0) [[unlikely]]
        return;
    if (!store.NeedsRewrite(id)) {
        store.Pieces(id, [&](std::string_view bytes) { sink(bytes.data(), bytes.size()); });
    } else {
        store.Pieces(id, [&](std::string_view bytes) { WriteWithCrLf(bytes, sink); });
    }
}

// The text of an entry as a row shows it: its lines joined by CR LF.
std::string EntryText(const Store& store, std::uint64_t id) {
    std::string text;
    WriteEntry(store, id, [&text](const char* data, std::size_t size) { text.append(data, size); });
    if (text.size() >= 2) text.resize(text.size() - 2);  // every entry ends with its line end
    return text;
}

// The entry list as the list control shows it: in reading order (no
// order) or in merged order.
class EntryRows final : public Platform::RowSource {
public:
    EntryRows(std::shared_ptr<const Store> store, std::shared_ptr<const Order> order, std::uint64_t count)
        : store_(std::move(store)), order_(std::move(order)), count_(count) {}
    std::int64_t Count() const override { return static_cast<std::int64_t>(count_); }
    std::string Row(std::int64_t index) const override {
        if (index < 0 || static_cast<std::uint64_t>(index) >= count_) return {};
        std::uint64_t row = static_cast<std::uint64_t>(index);
        return EntryText(*store_, order_ ? order_->At(row) : row);
    }

private:
    std::shared_ptr<const Store> store_;
    std::shared_ptr<const Order> order_;
    std::uint64_t count_;
};

// The store that the entry list shows. A drop makes a new one; each merge
// keeps its own alive while it runs.
std::shared_ptr<Store> current;

// Arrays for the entries of the second half of a file, kept for the next.
Entries spareEntries;

// ------------------------------------------------------- what is told

// Lines in front of a file's (or a half's) first entry: how many, and
// whether one of them holds a bar (behind it then two blanks).
struct HeadLines {
    std::uint64_t count = 0;
    bool bar = false;
    void Add(const char* firstBar) {
        ++count;
        bar |= firstBar != nullptr;
    }
};

// What the drop under way has to tell (MergeMessages once it ends), and the
// file it reads (an input too large to merge is that one).
std::vector<MergeMessage> telling;
std::string underWay;

void TellChanged(SourceFile& file) {
    if (file.toldChanged) return;
    file.toldChanged = true;
    telling.push_back({Told::Changed, file.path, {}});
}

// The notes on a file just read: lines in front of the drop's first entry
// left out, a file without an entry, LF line ends only. A file with a CR
// shows it within its first line; only a file of one line is searched.
void TellWhatWasLeftOut(const SourceFile& file, const HeadLines& head, std::uint64_t entries, bool emptyBefore) {
    if (entries == 0 && head.count > 0)
        telling.push_back({Told::NoEntry, file.path, {}, head.count, !emptyBefore, head.bar});
    else if (head.count > 0 && emptyBefore)
        telling.push_back({Told::LinesLeftOut, file.path, {}, head.count});
    const std::size_t size = static_cast<std::size_t>(file.size);
    if (size > 0 && !std::memchr(file.data, '\r', size) && std::memchr(file.data, '\n', size))
        telling.push_back({Told::LfOnly, file.path, {}});
}

// ------------------------------------------------------- yields, progress

constexpr float YieldEvery = 0.02f;  // seconds of work between yields
float lastYield = -1;

// Shares of a whole merge, for the overall progress.
constexpr double ReadShare = 0.4, OrderShare = 0.35;

// The bytes of the drop under way, for the overall progress of reading.
struct DropPlan {
    std::int64_t totalBytes = 0;
    std::int64_t bytesBefore = 0;  // in the files already read
    bool active = false;
} plan;

float ElapsedSinceYield() {
    float now = Platform::SecondsSinceMidnight();
    if (lastYield < 0) lastYield = now;
    float elapsed = now - lastYield;
    if (elapsed < 0) elapsed += 86400.0f;  // midnight passed
    return elapsed;
}

// Called often during the work; when about 20 ms have passed since the last
// yield, shows the progress and yields. False when the program has ended.
bool Checkpoint(MergeStep step, const std::string& caption, double stepDone, double done) {
    if (ElapsedSinceYield() < YieldEvery) return true;
    stepDone = std::clamp(stepDone, 0.0, 1.0);
    int percent = static_cast<int>(stepDone * 100);
    Platform::SetCaption(Control::Label, caption + " " + std::to_string(percent) + "%");
    if (MergeProgressHook) MergeProgressHook({step, stepDone, std::clamp(done, 0.0, 1.0), caption});
    Platform::DoEvents();
    lastYield = Platform::SecondsSinceMidnight();
    return !Platform::ProgramEnded();
}

void ShowList() {
    Platform::SetVisible(Control::ListBox, true);
    Platform::SetVisible(Control::TextBox, false);
}

// The second thread of a merge. On a virtual machine whose other processor
// idles, waking a sleeping thread can take milliseconds, as much as a whole
// step of a merge of a million entries: so the thread is started once and
// kept, waits for its next job by spinning for a while before it sleeps,
// and the merge's own waits for it spin too. One job at a time: a merge
// that finds it busy (a drop handled while another one yields) runs its
// job on a thread of its own.
class Assistant {
public:
    static Assistant& Instance() {
        static Assistant one;
        return one;
    }
    ~Assistant() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // Runs `job` on this thread, then sets `done`; false (and nothing
    // done) when the thread is busy.
    bool TryRun(std::function<void()> job, std::atomic<bool>& done) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true)) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            done_ = &done;
            resting_.store(false, std::memory_order_relaxed);
            posted_.store(true, std::memory_order_release);
            if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        }
        wake_.notify_one();
        return true;
    }

    // No job will come soon (a merge has ended): the thread sleeps at once
    // rather than spinning.
    void Rest() { resting_.store(true, std::memory_order_relaxed); }

private:
    static constexpr auto SpinFor = std::chrono::milliseconds(20);

    void Loop() {
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + SpinFor;
            for (unsigned spins = 1; !posted_.load(std::memory_order_acquire) && !quit_.load(std::memory_order_relaxed) &&
                                     !resting_.load(std::memory_order_relaxed);
                 ++spins) {
                if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
                Pause();
            }
            std::function<void()> job;
            std::atomic<bool>* done = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return posted_.load() || quit_.load(); });
                if (!posted_.load()) return;
                job = std::move(job_);
                done = done_;
                posted_.store(false);
            }
            job();
            busy_.store(false, std::memory_order_release);
            done->store(true, std::memory_order_release);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    std::atomic<bool>* done_ = nullptr;
    std::atomic<bool> posted_{false}, busy_{false}, quit_{false}, resting_{false};
    std::thread thread_;
};

// A job that runs on the helper thread (or on a thread of its own when the
// helper is busy) while this thread goes on. Leaving the scope waits for it.
class HelperJob {
public:
    template <class Job>
    explicit HelperJob(Job&& job) {
        std::function<void()> run = [this, job = std::forward<Job>(job)]() mutable {
            try {
                job();
            } catch (...) {
                error_ = std::current_exception();
            }
        };
        if (!Assistant::Instance().TryRun(run, done_)) {
            own_ = std::thread([this, run]() mutable {
                run();
                done_.store(true, std::memory_order_release);
            });
        }
    }
    HelperJob(const HelperJob&) = delete;
    HelperJob& operator=(const HelperJob&) = delete;
    ~HelperJob() {
        while (!Ended(std::chrono::milliseconds(5))) {
        }
        if (own_.joinable()) own_.join();
    }

    // Waits up to `most` for the job; true once it has ended.
    bool Ended(std::chrono::microseconds most) {
        const auto until = std::chrono::steady_clock::now() + most;
        for (unsigned looks = 0; !done_.load(std::memory_order_acquire); ++looks) {
            if ((looks % 64 == 0 || patience_.Napping()) && std::chrono::steady_clock::now() >= until) return false;
            patience_.Wait();
        }
        return true;
    }
    // Waits for the job and throws what it threw.
    void Finish() {
        while (!Ended(std::chrono::milliseconds(5))) {
        }
        if (own_.joinable()) own_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::atomic<bool> done_{false};
    std::exception_ptr error_;
    std::thread own_;
    Patience patience_;
};

// Runs `helper()` on the helper thread while this thread runs `own()`, then
// waits for the helper, yielding about every 20 ms through `wait()` (which
// returns false once the program has ended). `stop` tells the helper to
// give up. True when both parts finished their work.
//
// A helper thread pays only for large merges: below this many entries
// everything runs on this thread (RunBoth with `parallel` false runs the
// two parts one after the other).
constexpr std::uint64_t ParallelFrom = 100000;

template <class Own, class Helper, class Wait>
bool RunBoth(bool parallel, Own&& own, Helper&& helper, Wait&& wait, std::atomic<bool>& stop) {
    if (!parallel) return own() && helper();
    bool helperDone = false;
    HelperJob other([&] { helperDone = helper(); });
    // Should this thread's part throw, the helper stops before the job
    // (which waits for it) goes away.
    struct StopOnUnwind {
        std::atomic<bool>& stop;
        ~StopOnUnwind() {
            if (std::uncaught_exceptions() > 0) stop = true;
        }
    } guard{stop};
    bool ok = own();
    if (!ok) stop = true;
    while (!other.Ended(std::chrono::milliseconds(5))) {
        if (ok && !wait()) {
            ok = false;
            stop = true;
        }
    }
    other.Finish();
    return helperDone && ok;
}

// ---------------------------------------------------------------- reading

constexpr std::uint64_t SplitChunk = 1 << 20;
constexpr std::uint64_t ParallelSplitFrom = 8 << 20;  // bytes of a file

// Splits the bytes [from, to) of a file into lines, from a line start on;
// `to` is the end of the file or lies just after a line end. For each line
// calls line(start, firstBar, startsEntry, rewrite): its start, its first
// "|" (null when none), whether it starts an entry (a "|" and no "|  "),
// and whether its line end is a lone CR or missing. Returns where the next
// line starts.
constexpr std::ptrdiff_t ScanAhead = 1024;  // bytes

template <class Line>
const char* ScanLines(const char* from, const char* to, const char* fileEnd, Line&& line) {
    const char* start = from;
    const char* firstBar = nullptr;
    bool blanks = false;  // the line holds "|  "
    auto bar = [&](const char* at) {
        if (!firstBar) firstBar = at;
        if (fileEnd - at >= 3 && at[1] == ' ' && at[2] == ' ') blanks = true;
    };
    auto lineEnd = [&](const char* cr) {
        const char* next = cr + 1;
        bool lone = true;
        if (next < fileEnd && *next == '\n') {
            ++next;
            lone = false;
        }
        line(start, firstBar, firstBar && !blanks, lone);
        start = next;
        firstBar = nullptr;
        blanks = false;
    };
    const char* p = from;
#if defined(__SSE2__)
    // Sixty-four bytes at a time: a mask of the CRs and bars among them.
    const __m128i crs = _mm_set1_epi8('\r'), bars = _mm_set1_epi8('|');
    while (to - p >= 64) {
        // The bytes come from memory that no cache holds yet, and the host
        // does not fetch them ahead by itself: ask for them well ahead.
        __builtin_prefetch(p + ScanAhead);
        std::uint64_t mask = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, crs), _mm_cmpeq_epi8(v, bars));
            mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits))) << (16 * k);
        }
        while (mask) {
            const char* at = p + std::countr_zero(mask);
            mask &= mask - 1;
            if (*at == '|') bar(at);
            else lineEnd(at);
        }
        p += 64;
    }
#endif
    for (; p < to; ++p) {
        if (*p == '|') bar(p);
        else if (*p == '\r') lineEnd(p);
    }
    // The last line of a file that does not end with a line end.
    if (to == fileEnd && start < fileEnd) {
        line(start, firstBar, firstBar && !blanks, true);
        start = fileEnd;
    }
    return start;
}

// Splits [from, to) (as ScanLines) into the store's entries; the file's
// entries begin at `fileFirst`.
const char* SplitLines(Store& store, std::uint64_t fileFirst, HeadLines& head, const char* from, const char* to,
                       const char* fileEnd) {
    return ScanLines(from, to, fileEnd, [&](const char* start, const char* firstBar, bool startsEntry, bool rewrite) {
        if (startsEntry)
            store.AddEntry(start, static_cast<std::uint64_t>(firstBar - start), fileEnd - firstBar < 16);
        else if (store.Count() == fileFirst) [[unlikely]]
            head.Add(firstBar);
        if (rewrite) store.MarkLast(RewriteMark);
    });
}

// --------------------------------------------------------------- ordering

// Keys of the store's entries, as the ordering asks for them.
struct StoreKeys {
    const Store& store;
    template <class Index>
    [[gnu::always_inline]] int Compare(Index a, Index b) const {
        return store.CompareKeys(a, b);
    }
    template <class Index>
    [[gnu::always_inline]] bool Less(Index a, Index b) const {
        return store.CompareKeys(a, b) < 0;
    }
    template <class Index>
    [[gnu::always_inline]] KeyHead Head(Index a) const {
        return store.Head(a);
    }
    // The bytes that a comparison reads: those after the shared start.
    template <class Index>
    void Prefetch(Index a) const {
        const char* compared = store.starts[a] + store.commonPrefix;
        __builtin_prefetch(compared);
        __builtin_prefetch(compared + 15);
    }
    template <class Index>
    void PrefetchEntry(Index a) const {
        __builtin_prefetch(&store.starts[a]);
        __builtin_prefetch(&store.info[a]);
    }
};

// ---------------------------------------------------------------- writing

// A file's bytes copied into memory.
class CopiedBytes final : public Platform::FileView {
public:
    CopiedBytes(const char* data, std::uint64_t size) {
        bytes_.resize(size);
        if (size > 0) std::memcpy(bytes_.data(), data, size);
    }
    const char* Data() const override { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool Mapped() const override { return false; }

private:
    PodArray<char> bytes_;
};

// Cutting the output file to nothing must not take the bytes of an input
// that is that same file ("Combined.txt" dropped with the logs) away from
// under its entries: such an input's mapped bytes are copied first.
void KeepInputsThatAre(Store& store, const std::string& path) {
    bool mapped = std::any_of(store.files.begin(), store.files.end(),
                              [](const SourceFile& f) { return f.identity != 0; });
    if (!mapped) return;
    std::optional<Platform::FileTime> output = Platform::LastWriteTime(path);
    if (!output || output->identity == 0) return;
    for (std::size_t f = 0; f < store.files.size(); ++f) {
        SourceFile& file = store.files[f];
        if (file.identity != output->identity) continue;
        auto copy = std::make_shared<CopiedBytes>(file.data, file.size);
        const char* old = file.data;
        std::uint64_t last = f + 1 < store.files.size() ? store.files[f + 1].firstEntry : store.Count();
        for (std::uint64_t id = file.firstEntry; id < last; ++id) store.starts[id] = copy->Data() + (store.starts[id] - old);
        file.view = copy;
        file.data = copy->Data();
        file.identity = 0;
    }
}

constexpr std::uint64_t RowsPerBlock = 8192;       // rows gathered for one write
constexpr std::size_t WriteDirectly = 256 << 10;  // longer stretches are written from the file

// The output of a block of rows: gathered bytes, and stretches of a file
// long enough to be written as they stand.
struct OutBlock {
    struct Piece {
        const char* direct;  // null: `size` bytes of `bytes` from `offset`
        std::size_t offset, size;
    };
    PodArray<char> bytes;
    std::vector<Piece> pieces;
};

// Gathers the bytes of rows [from, to) into a block.
void GatherRows(const Store& store, const Order* order, std::uint64_t from, std::uint64_t to, OutBlock& block) {
    if (order) order->Settle(from, to);
    block.bytes.resize(0);
    block.pieces.clear();
    std::size_t gathered = 0;  // bytes of `bytes` already in a piece
    auto close = [&] {
        if (block.bytes.size() > gathered) block.pieces.push_back({nullptr, gathered, block.bytes.size() - gathered});
        gathered = block.bytes.size();
    };
    auto sink = [&](const char* data, std::size_t size) {
        if (size >= WriteDirectly) {
            close();
            block.pieces.push_back({data, 0, size});
            return;
        }
        std::size_t at = block.bytes.size();
        if (at + size > block.bytes.capacity()) block.bytes.reserve(std::max<std::size_t>(2 * block.bytes.capacity(), at + size));
        std::memcpy(block.bytes.data() + at, data, size);
        block.bytes.resize(at + size);
    };
    // The entries lie all over the files: ask early for where they lie,
    // then for their bytes.
    constexpr std::uint64_t Ahead = 12, FarAhead = 40;
    for (std::uint64_t row = from; row < to; ++row) {
        if (row + FarAhead < to) {
            std::uint64_t id = order ? order->Settled(row + FarAhead) : row + FarAhead;
            __builtin_prefetch(&store.starts[id]);
            __builtin_prefetch(&store.info[id]);
        }
        if (row + Ahead < to) {
            const char* at = store.starts[order ? order->Settled(row + Ahead) : row + Ahead];
            __builtin_prefetch(at);
            __builtin_prefetch(at + 64);
            __builtin_prefetch(at + 127);  // an entry of up to 128 bytes spans three lines at most
        }
        WriteEntry(store, order ? order->Settled(row) : row, sink);
    }
    close();
}

// The blocks of rows of a write, gathered by two threads into a ring of
// buffers and written in order by the one that may write (this one). Each
// thread takes the next block to gather as it becomes free; this thread
// writes block after block and, while the next one is not ready, gathers
// one itself.
class BlockRing {
public:
    static constexpr std::uint64_t Slots = 4;

    explicit BlockRing(std::uint64_t blocks) : blocks_(blocks) {}

    // Takes the next block to gather, up to `limit` (exclusive); false
    // when there is none to take now (`done`: none will come).
    bool Take(std::uint64_t limit, std::uint64_t& block, bool& done) {
        done = stopped_ || next_ >= blocks_;
        if (done || next_ >= limit || state_[next_ % Slots] != Free) return false;
        block = next_++;
        state_[block % Slots] = Gathering;
        return true;
    }
    void Gathered(std::uint64_t block) {
        state_[block % Slots] = Ready;
        Changed();
    }
    bool IsReady(std::uint64_t block) const { return state_[block % Slots] == Ready; }
    void Written(std::uint64_t block) {
        state_[block % Slots] = Free;
        Changed();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped_ = true;
        Changed();
    }
    // Waits (the lock let go meanwhile) until `until()` holds, doing other
    // work meanwhile as long as `idle()` finds some (it returns false when
    // there is none). The lock is taken again only after a change, so that
    // the waiting does not hold up the thread that makes it.
    template <class Predicate, class Idle>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate&& until, Idle&& idle) {
        Patience patience;
        while (!until()) {
            const std::uint64_t seen = changes_.load(std::memory_order_acquire);
            lock.unlock();
            while (changes_.load(std::memory_order_acquire) == seen)
                if (!idle()) patience.Wait();
            lock.lock();
        }
    }
    // Lets the lock go until the next change or for a few microseconds.
    void WaitAWhile(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t seen = changes_.load(std::memory_order_acquire);
        lock.unlock();
        for (int spins = 0; spins < 256 && changes_.load(std::memory_order_acquire) == seen; ++spins) Pause();
        lock.lock();
    }
    OutBlock& Buffer(std::uint64_t block) { return buffers_[block % Slots]; }

    std::mutex mutex;  // guards everything but the buffers' contents

private:
    enum State { Free, Gathering, Ready };
    void Changed() { changes_.fetch_add(1, std::memory_order_release); }
    std::atomic<std::uint64_t> changes_{0};  // counts the changes of state
    std::uint64_t blocks_, next_ = 0;
    State state_[Slots] = {Free, Free, Free, Free};
    bool stopped_ = false;
    OutBlock buffers_[Slots];
};

// Where the merged bytes go. A file, or a path where nothing is yet, gets a
// new file beside it that Finish puts in its place; anything else (a FIFO,
// a device, a folder: the open then fails) and standard output are written
// directly. Every result is checked and the first failure's reason kept;
// a new file that was not put in place is deleted.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Open(const std::string& path, bool standardOutput) {
        if (standardOutput) {
            direct_ = Platform::OpenStandardOutput();
            return direct_ != 0 || Fail();
        }
        const Platform::PathKind kind = Platform::KindOf(path);
        if (kind == Platform::PathKind::File || kind == Platform::PathKind::Missing) {
            fresh_.emplace(path);
            if (fresh_->Number() != 0) return true;
            reason_ = fresh_->Reason();
            return false;
        }
        direct_ = Platform::Open(path, Platform::OpenMode::Write);
        return direct_ != 0 || Fail();
    }
    ~Output() {
        if (direct_ != 0) Platform::Close(direct_);
    }
    // True when the output is a new file that Finish puts in place.
    bool Replaces() const { return fresh_.has_value(); }
    int Number() const { return fresh_ ? fresh_->Number() : direct_; }
    bool Write(const char* data, std::size_t size) {
        return Platform::WriteBytes(Number(), data, static_cast<std::int64_t>(size)) || Fail();
    }
    // Puts a new file in place (flushed and closed first), or closes the
    // output written directly.
    bool Finish() {
        if (fresh_) {
            if (fresh_->PutInPlace()) return true;
            reason_ = fresh_->Reason();
            return false;
        }
        return Platform::Close(std::exchange(direct_, 0)) || Fail();
    }
    // Why the output failed, in the host's words.
    const std::string& Reason() const { return reason_; }

private:
    bool Fail() {
        if (reason_.empty()) reason_ = Platform::LastError();
        return false;
    }

    std::optional<Platform::NewFile> fresh_;  // a new file to put in place
    int direct_ = 0;                          // or an output written directly
    std::string reason_;
};
}  // namespace

bool IsFailure(const MergeMessage& message) {
    return message.kind == Told::CannotWrite || message.kind == Told::TooLarge || message.kind == Told::Changed;
}

std::string MessageText(const MergeMessage& message, const std::string& shown) {
    auto lines = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); };
    const std::string head = "plaitor: " + shown + ": ";
    switch (message.kind) {
        case Told::CannotWrite:
            return "plaitor: cannot write " + (message.path.empty() ? std::string("standard output") : shown) + ": " +
                   message.reason;
        case Told::TooLarge: return head + "too large to merge in memory";
        case Told::Changed: return "plaitor: " + shown + " changed while it was read";
        case Told::LinesLeftOut: return head + lines(message.lines) + " before the first entry left out";
        case Told::NoEntry:
            return head + (message.bar ? "no line starts an entry (" : "no line holds a '|' (") + lines(message.lines) +
                   (message.joined ? " joined to the entry before them)" : " left out)");
        case Told::LfOnly: return head + "LF line ends only: read as a single line";
    }
    return head;
}

bool StartsEntry(std::string_view line) {
    return line.find('|') != std::string_view::npos && line.find("|  ") == std::string_view::npos;
}

std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('|')); }

std::string CombinedPath() {
    if (!CombinedOverride.empty()) return CombinedOverride;
    return Platform::RunDirectory() + "\\" + CombinedName;
}

void TextBox_OLEDragDrop(const DropData& data) {
    Platform::SetCaption(Control::Label, CaptionReceiving);
    Platform::ListClear();
    auto mine = std::make_shared<Store>();
    DropPlan outer = plan;
    plan = {};
    plan.active = true;
    for (const std::string& path : data.files) plan.totalBytes += Platform::FileLength(path).value_or(0);
    lastYield = -1;
    std::vector<MergeMessage> outerTelling = std::exchange(telling, {});
    const std::string outerUnderWay = std::exchange(underWay, std::string());
    // A drop that runs while this one yields puts its own store in place;
    // each step here goes on with this drop's.
    try {
        for (const std::string& path : data.files) {
            current = mine;
            AddLogFile(path);
            if (Platform::ProgramEnded()) break;
        }
        if (!Platform::ProgramEnded()) {
            current = mine;
            ReconstructSeries();
        }
        if (!Platform::ProgramEnded()) {
            current = mine;
            StoreToFile();
        }
    } catch (const std::bad_alloc&) {
        // The entries, or an input that cannot be mapped, do not fit in
        // memory: nothing is written. The list lets go of the entries.
        Platform::ListClear();
        current = std::make_shared<Store>();
        telling.push_back({Told::TooLarge, underWay, {}});
    }
    MergeMessages = std::exchange(telling, std::move(outerTelling));
    underWay = outerUnderWay;
    plan = outer;
    if (!outer.active) Assistant::Instance().Rest();
    if (Platform::ProgramEnded()) return;
    Platform::SetCaption(Control::Label, CaptionIdle);
}

void ListBox_OLEDragDrop(const DropData& data) { TextBox_OLEDragDrop(data); }

void AddLogFile(const std::string& path) {
    const std::string caption = CaptionAdding + path;
    Platform::SetCaption(Control::Label, caption);
    ShowList();
    // Entries that the list no longer shows (it was cleared) are gone.
    if (!current || (current->Count() > 0 && Platform::ListCount() == 0)) current = std::make_shared<Store>();
    std::shared_ptr<Store> store = current;
    underWay = path;
    std::shared_ptr<const Platform::FileView> view = Platform::MapFile(path);
    if (!view) return;
    store->order.reset();
    const bool emptyBefore = store->Count() == 0;

    SourceFile file;
    file.view = view;
    file.data = view->Data();
    file.size = static_cast<std::uint64_t>(std::max<std::int64_t>(view->Size(), 0));
    file.firstEntry = store->Count();
    file.path = path;
    if (view->Mapped()) {
        if (auto time = Platform::LastWriteTime(path)) file.identity = time->identity;
    }
    store->files.push_back(file);

    const std::int64_t totalBytes = plan.active ? plan.totalBytes : static_cast<std::int64_t>(file.size);
    const std::int64_t bytesBefore = plan.active ? plan.bytesBefore : 0;
    const char* end = file.data + file.size;
    // A large file is split by two threads: this one takes its first half
    // into the store, the helper the rest into entries of its own, which are
    // appended after.
    const char* half = end;
    if (file.size >= ParallelSplitFrom) {
        const char* middle = file.data + file.size / 2;
        if (const char* cr = static_cast<const char*>(std::memchr(middle, '\r', static_cast<std::size_t>(end - middle)))) {
            half = cr + 1;
            if (half < end && *half == '\n') ++half;
        }
    }
    std::atomic<std::uint64_t> laterDone{0};
    std::atomic<bool> stop{false};
    std::uint64_t ownDone = 0;
    auto checkpoint = [&] {
        std::int64_t done = static_cast<std::int64_t>(ownDone + laterDone.load());
        double fileShare = static_cast<double>(done) / static_cast<double>(file.size);
        double overall = totalBytes > 0 ? ReadShare * static_cast<double>(bytesBefore + done) / static_cast<double>(totalBytes) : 0;
        return Checkpoint(MergeStep::Reading, caption, fileShare, overall);
    };
    // Splits [from, to) chunk by chunk; each chunk ends at a line end.
    // The pages of each chunk are made ready in one go before it is split.
    auto chunks = [end, &file](const char* from, const char* to, auto&& split, auto&& after) {
        while (from < to) {
            const char* until = to - from > static_cast<std::ptrdiff_t>(SplitChunk) ? from + SplitChunk : to;
            file.view->Prepare(from - file.data, until - from + 4096);
            if (until < to) {
                const char* cr = static_cast<const char*>(std::memchr(until, '\r', static_cast<std::size_t>(to - until)));
                until = cr ? cr + 1 : to;
                if (until < to && *until == '\n') ++until;
            }
            from = split(from, until, end);
            if (!after(from)) return false;
            // A part ends after a line end, unless the file changed under
            // the reading (its lost pages read as zeros): the line left open
            // ends with the part.
            if (until == to && from < to) [[unlikely]] {
                from = split(from, to, to);
                return after(from);
            }
        }
        return true;
    };
    // The helper's entries go into arrays kept from file to file (a drop
    // handled while this one yields finds none kept and makes its own).
    Entries later = std::move(spareEntries);
    later.Reset();
    struct KeepArrays {
        Entries& later;
        ~KeepArrays() { spareEntries = std::move(later); }
    } keep{later};
    bool laterHeadRewrite = false;  // a line in front of later's first entry
    HeadLines ownHead, laterHead;
    bool done = RunBoth(
        half < end,
        [&] {
            return chunks(
                file.data, half,
                [&](const char* from, const char* to, const char* e) {
                    return SplitLines(*store, file.firstEntry, ownHead, from, to, e);
                },
                [&](const char* at) {
                    ownDone = static_cast<std::uint64_t>(at - file.data);
                    return checkpoint();
                });
        },
        [&] {
            return chunks(
                half, end,
                [&](const char* from, const char* to, const char* e) {
                    return ScanLines(from, to, e, [&](const char* start, const char* firstBar, bool startsEntry, bool rewrite) {
                        if (startsEntry) later.AddEntry(start, static_cast<std::uint64_t>(firstBar - start), e - firstBar < 16);
                        else if (later.Count() == 0) [[unlikely]]
                            laterHead.Add(firstBar);
                        if (rewrite) {
                            if (later.Count() > 0) later.MarkLast(RewriteMark);
                            else laterHeadRewrite = true;
                        }
                    });
                },
                [&](const char* at) {
                    laterDone = static_cast<std::uint64_t>(at - half);
                    return !stop.load();
                });
        },
        checkpoint, stop);
    if (!done) return;
    if (store->Count() == file.firstEntry) {
        ownHead.count += laterHead.count;
        ownHead.bar |= laterHead.bar;
    }
    if (laterHeadRewrite) store->MarkLast(RewriteMark);
    store->Append(later, [&](auto&& first, auto&& second) {
        RunBoth(
            later.Count() >= ParallelFrom, [&] { return first(), true; }, [&] { return second(), true; }, [] { return true; },
            stop);
    });
    if (view->Changed()) {
        store->CutFile(store->files.size() - 1, static_cast<std::uint64_t>(std::max<std::int64_t>(view->IntactSize(), 0)), true);
        TellChanged(store->files.back());
    }
    store->MarkLast(LastInFileMark);
    TellWhatWasLeftOut(store->files.back(), ownHead, store->Count() - file.firstEntry, emptyBefore);
    if (plan.active) plan.bytesBefore += static_cast<std::int64_t>(file.size);
    Platform::ListAssign(std::make_shared<EntryRows>(store, nullptr, store->Count()));
}

namespace {

// Orders the store's entries with Index numbers, the work shared with a
// helper thread; the groups of equal keys are put in order as the rows are
// needed (see Order). Null when the program ended on the way.
template <class Index>
std::shared_ptr<Order> OrderEntries(const Store& store) {
    const Index n = static_cast<Index>(store.Count());
    StoreKeys keys{store};
    PodArray<Ordering::Slot<Index>> slots, scratch;
    slots.resize(n);
    scratch.resize(n);
    Ordering::Orderer<Index, StoreKeys> orderer(keys, n, slots.data(), scratch.data());

    // Progress: units of work against a guess of each stage's work.
    std::atomic<std::uint64_t> work{0};
    double stageBase = 0, stageShare = 0, stageUnits = 1;
    auto stage = [&](double base, double share, double units) {
        stageBase = base;
        stageShare = share;
        stageUnits = std::max(units, 1.0);
        work = 0;
    };
    auto share = [&] {
        return stageBase + stageShare * std::min(0.99, static_cast<double>(work.load()) / stageUnits);
    };
    auto ownTick = [&](std::uint64_t units) {
        work += units;
        double f = share();
        return Checkpoint(MergeStep::Ordering, CaptionReconstructing, f, ReadShare + OrderShare * f);
    };
    auto wait = [&] { return ownTick(0); };
    std::atomic<bool> stop{false};
    auto helperTick = [&](std::uint64_t units) {
        work += units;
        return !stop.load();
    };


    // Segments: the files. Each thread sorts the files on its side of the
    // file start nearest to the middle; when that is far from the middle
    // (a file of most of the entries), a file is cut there in two.
    std::vector<Index> starts;
    for (const SourceFile& file : store.files) {
        Index first = static_cast<Index>(file.firstEntry);
        if (first < n && (starts.empty() || starts.back() != first)) starts.push_back(first);
    }
    if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
    Index middle = n / 2;
    auto nearest = std::min_element(starts.begin(), starts.end(), [&](Index x, Index y) {
        return (x > middle ? x - middle : middle - x) < (y > middle ? y - middle : middle - y);
    });
    if ((*nearest > middle ? *nearest - middle : middle - *nearest) <= n / 8 && *nearest > 0) {
        middle = *nearest;
    } else if (!std::binary_search(starts.begin(), starts.end(), middle) && middle > 0) {
        starts.insert(std::upper_bound(starts.begin(), starts.end(), middle), middle);
    }
    // Each thread makes pass 0 for its part, then sorts the part's segments.
    auto sortPart = [&](Index from, Index to, auto& tick) {
        orderer.PassZeroFromRecords(store.records.data(), from, to);
        for (std::size_t s = 0; s < starts.size(); ++s) {
            Index lo = starts[s], hi = s + 1 < starts.size() ? starts[s + 1] : n;
            if (lo >= from && hi <= to && !orderer.SortSegment(lo, hi, tick)) return false;
        }
        return true;
    };
    stage(0, 0.5, 2.0 * n);
    const bool parallel = n >= ParallelFrom;
    if (!RunBoth(parallel, [&] { return sortPart(0, middle, ownTick); }, [&] { return sortPart(middle, n, helperTick); },
                 wait, stop))
        return nullptr;

    stage(0.5, 0.5, n / 2);
    auto mergePlan = orderer.PlanMerge(starts);
    if (mergePlan.from.empty()) {
        if (!orderer.MarkGroups(ownTick)) return nullptr;
    } else {
        typename Ordering::Orderer<Index, StoreKeys>::EdgeMarks first, second;
        if (!RunBoth(parallel, [&] { return orderer.MergePart(mergePlan, 0, first, ownTick); },
                     [&] { return orderer.MergePart(mergePlan, 1, second, helperTick); }, wait, stop))
            return nullptr;
        orderer.FinishMerge(first, second);
    }

    if (orderer.Slots() != slots.data()) slots.swap(scratch);
    return std::make_shared<OrderOf<Index>>(std::move(slots), std::move(scratch), orderer.TakeGroupStarts());
}

}  // namespace

void ReconstructSeries() {
    Platform::SetCaption(Control::Label, CaptionReconstructing);
    ShowList();
    if (!current) current = std::make_shared<Store>();
    std::shared_ptr<Store> store = current;
    const std::uint64_t n = store->Count();
    std::shared_ptr<const Order> order = n < std::numeric_limits<std::uint32_t>::max()
                                             ? OrderEntries<std::uint32_t>(*store)
                                             : OrderEntries<std::uint64_t>(*store);
    if (!order) return;
    // A large merge leaves the groups of equal keys to the writing, whose
    // helper thread has time for them; a small one settles them now.
    if (n < ParallelFrom) order->Settle(0, n);
    store->order = order;
    Platform::ListAssign(std::make_shared<EntryRows>(store, order, n));
}

namespace {

// How a writing of the rows ended.
enum class Written { Done, Failed, Ended };

// Writes every row, in order, to the output; stops at the first failing
// write, or when the program ends at a yield.
Written WriteRows(const Store& store, Output& output) {
    std::shared_ptr<const Order> order = store.order;
    const std::uint64_t n = store.Count();
    Platform::ReserveRoom(output.Number(), static_cast<std::int64_t>(store.BytesOfEntries()));
    const std::uint64_t blocks = (n + RowsPerBlock - 1) / RowsPerBlock;
    auto rows = [n](std::uint64_t block) { return std::min(n, (block + 1) * RowsPerBlock); };
    bool ended = false, failed = false;
    auto checkpoint = [&](std::uint64_t rowsDone) {
        double share = n ? static_cast<double>(rowsDone) / static_cast<double>(n) : 1.0;
        if (!Checkpoint(MergeStep::Writing, CaptionStoring, share, ReadShare + OrderShare + (1 - ReadShare - OrderShare) * share))
            ended = true;
        return !ended;
    };
    BlockRing ring(blocks);
    auto gather = [&](std::uint64_t block) {
        GatherRows(store, order.get(), block * RowsPerBlock, rows(block), ring.Buffer(block));
    };
    // A helper thread gathers blocks as long as there are any to take.
    std::optional<HelperJob> helper;
    if (n >= ParallelFrom) {
        helper.emplace([&] {
            std::unique_lock<std::mutex> lock(ring.mutex);
            for (;;) {
                std::uint64_t block = 0;
                bool taken = false, done = false;
                // While the writing holds the work up, the helper puts
                // the rows after the gathered ones in order.
                ring.Wait(
                    lock,
                    [&] {
                        taken = ring.Take(blocks, block, done);
                        return taken || done;
                    },
                    [&] { return order && order->SettleNext(); });
                if (!taken) return;
                lock.unlock();
                gather(block);
                lock.lock();
                ring.Gathered(block);
            }
        });
    }
    struct StopOnExit {
        BlockRing& ring;
        std::optional<HelperJob>& helper;
        ~StopOnExit() {
            ring.Stop();
            helper.reset();
        }
    } stopOnExit{ring, helper};
    for (std::uint64_t block = 0; block < blocks && !ended && !failed; ++block) {
        std::unique_lock<std::mutex> lock(ring.mutex);
        while (!ring.IsReady(block)) {
            // Not ready: gather a block here (the helper may have taken
            // this one), else wait.
            std::uint64_t mine = 0;
            bool done = false;
            if (ring.Take(block + BlockRing::Slots, mine, done)) {
                lock.unlock();
                gather(mine);
                lock.lock();
                ring.Gathered(mine);
                continue;
            }
            ring.WaitAWhile(lock);
            lock.unlock();
            bool going = checkpoint(block * RowsPerBlock);
            lock.lock();
            if (!going) break;
        }
        if (ended) break;
        lock.unlock();
        const OutBlock& out = ring.Buffer(block);
        for (const OutBlock::Piece& piece : out.pieces) {
            if (!output.Write(piece.direct ? piece.direct : out.bytes.data() + piece.offset, piece.size)) {
                failed = true;
                break;
            }
        }
        lock.lock();
        ring.Written(block);
        lock.unlock();
        if (!failed) checkpoint(rows(block));
    }
    return ended ? Written::Ended : failed ? Written::Failed : Written::Done;
}

// Asks every input whether it changed while it was read; an input cut
// shorter loses the entries past its cut. True when one was cut now.
bool CutChangedFiles(Store& store) {
    bool cut = false;
    for (std::size_t f = 0; f < store.files.size(); ++f) {
        SourceFile& file = store.files[f];
        if (!file.view->Changed()) continue;
        TellChanged(file);
        const std::uint64_t intact = static_cast<std::uint64_t>(std::max<std::int64_t>(file.view->IntactSize(), 0));
        if (intact >= file.size) continue;
        store.CutFile(f, intact, false);
        cut = true;
    }
    return cut;
}

}  // namespace

void StoreToFile() {
    Platform::SetCaption(Control::Label, CaptionStoring);
    const std::string path = CombinedPath();
    std::shared_ptr<Store> store = current ? current : std::make_shared<Store>();
    if (!CombinedToStandardOutput) KeepInputsThatAre(*store, path);
    // An input cut shorter while the rows were written lost bytes that were
    // to be written: its lost entries are left out and a new file written
    // again (a few times at most; an output written directly cannot be).
    for (int attempt = 1;; ++attempt) {
        Output output;
        auto cannotWrite = [&] {
            telling.push_back({Told::CannotWrite, CombinedToStandardOutput ? std::string() : path, output.Reason()});
        };
        if (!output.Open(path, CombinedToStandardOutput)) return cannotWrite();
        Written written = WriteRows(*store, output);
        if (written == Written::Ended) return;
        if (written == Written::Failed) return cannotWrite();
        if (CutChangedFiles(*store) && output.Replaces() && attempt < 4) continue;
        if (!output.Finish()) return cannotWrite();
        break;
    }
    if (OpenCombined) Platform::Shell("Start " + path, Platform::StyleMinimisedNoFocus);
}

void ShowCombined() {
    Platform::SetCaption(Control::Label, CaptionReconfiguring);
    Platform::TextBoxSet("");
    std::int64_t n = Platform::ListCount();
    for (std::int64_t i = 0; i < n; ++i) {
        Platform::TextBoxSet(Platform::TextBoxGet() + Platform::ListRow(i) + "\r\n");
        Platform::DoEvents();
        if (Platform::ProgramEnded()) return;
    }
    Platform::SetVisible(Control::ListBox, false);
    Platform::SetVisible(Control::TextBox, true);
}

}  // namespace Window
