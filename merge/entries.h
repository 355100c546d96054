// The entries of a merge as they are held: places in the bytes of the
// inputs, never texts of their own. Internal to the merge; one thread
// changes them (the merge's), and while the worker reads them nobody does.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merge/merge.h"
#include "order.h"
#include "platform/platform.h"

namespace Merge {

class Sequence;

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

// An input as read: its bytes, and its first entry (its entries are
// those up to the next file's first entry).
struct SourceFile {
    std::shared_ptr<const Platform::FileView> view;
    const char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t firstEntry = 0;
    std::uint64_t identity = 0;  // as LastWriteTime gives it, 0 when unknown
    std::string path;
    std::size_t input = 0;     // its number among the inputs tried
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

    // Every key starts with the `commonPrefix` bytes: they are not compared,
    // nor the first `shared` bytes, which the two keys are known to share.
    [[gnu::always_inline]] int CompareKeys(std::uint64_t a, std::uint64_t b, std::size_t shared = 0) const {
        std::string_view x = Key(a), y = Key(b);
        if (((info[a] | info[b]) & NearEndMark) != 0) return x.compare(y);
        const std::size_t skip = shared > commonPrefix ? shared : commonPrefix;
        return PaddedKeyCompare(x.data() + skip, x.size() - skip, y.data() + skip, y.size() - skip);
    }

    // The head of a key from the `shared` bytes (at least the common
    // prefix) on.
    [[gnu::always_inline]] KeyHead Head(std::uint64_t id, std::size_t shared = 0) const {
        std::string_view key = Key(id);
        std::size_t readable = (info[id] & NearEndMark) ? key.size() : key.size() + 16;
        return MakeKeyHead(key.data(), key.size(), shared > commonPrefix ? shared : commonPrefix, readable);
    }

    // How many first bytes the keys of a and b share.
    std::size_t SharedByKeys(std::uint64_t a, std::uint64_t b) const {
        std::string_view x = Key(a), y = Key(b);
        return SharedStart(x, y, std::min(x.size(), y.size()));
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
    // `run(m, copy)` copies the places of the m later entries by calls
    // copy(from, to) on disjoint stretches (two at a time on two threads,
    // if it likes); false from it (a stop) leaves these entries as they were.
    template <class Run>
    bool Append(const Entries& later, Run&& run) {
        const std::uint64_t base = Count(), m = later.Count();
        if (m == 0) return true;
        starts.resize(base + m);
        info.resize(base + m);
        auto copy = [&](std::uint64_t from, std::uint64_t to) {
            std::memcpy(starts.data() + base + from, later.starts.data() + from, (to - from) * sizeof(const char*));
            std::memcpy(info.data() + base + from, later.info.data() + from, (to - from) * sizeof(std::uint32_t));
        };
        if (!run(m, copy)) {
            starts.resize(base);
            info.resize(base);
            return false;
        }
        // The later records are records here from the first one whose key
        // is larger than the largest key here on (records ascend); later
        // entry 0 is one of them, whatever its bit. Found by a binary
        // search over the words of later records that hold one.
        auto isRecord = [&later](std::uint64_t j) { return j == 0 || ((later.records[j / 64] >> (j % 64)) & 1) != 0; };
        std::uint64_t firstKept = 0;  // a later entry number; m: none
        if (base > 0) {
            const std::string_view top = Key(largest);
            auto above = [&](std::uint64_t j) { return later.Key(j).compare(top) > 0; };
            static thread_local std::vector<std::uint64_t> words;  // later record words that hold one
            words.clear();
            for (std::size_t w = 0; w < later.records.size(); ++w)
                if (later.records[w] != 0 || w == 0) words.push_back(w);
            auto firstOf = [&](std::uint64_t w) {
                for (std::uint64_t j = w * 64; j < std::min(m, w * 64 + 64); ++j)
                    if (isRecord(j)) return j;
                return m;
            };
            // The first word whose last record is above the top.
            auto lastOf = [&](std::uint64_t w) {
                for (std::uint64_t j = std::min(m, w * 64 + 64); j-- > w * 64;)
                    if (isRecord(j)) return j;
                return m;
            };
            std::size_t lo = 0, hi = words.size();
            while (lo < hi) {
                std::size_t mid = lo + (hi - lo) / 2;
                if (above(lastOf(words[mid])))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            firstKept = m;
            if (lo < words.size()) {
                for (std::uint64_t j = firstOf(words[lo]); j < std::min(m, words[lo] * 64 + 64); ++j)
                    if (isRecord(j) && above(j)) {
                        firstKept = j;
                        break;
                    }
            }
            commonPrefix = SharedStart(Key(0), later.Key(0), std::min(commonPrefix, later.commonPrefix));
        } else {
            commonPrefix = later.commonPrefix;
        }
        std::size_t words = static_cast<std::size_t>((base + m + 63) / 64);
        while (records.size() < words) records.push_back(0);
        if (firstKept < m) {
            // The later record bits from firstKept on, moved by `base`.
            const std::uint64_t id = base + firstKept;
            if (id > 0) records[id / 64] |= std::uint64_t{1} << (id % 64);
            for (std::uint64_t w = firstKept / 64; w < later.records.size(); ++w) {
                std::uint64_t bits = later.records[w];
                if (w == firstKept / 64) bits &= ~std::uint64_t{0} << (firstKept % 64);
                if (bits == 0) continue;
                const std::uint64_t at = base + w * 64;
                const unsigned shift = static_cast<unsigned>(at % 64);
                records[at / 64] |= bits << shift;
                if (shift != 0 && (bits >> (64 - shift)) != 0) records[at / 64 + 1] |= bits >> (64 - shift);
            }
            // The largest: the last later record (entry 0 when it is the only one).
            std::uint64_t last = firstKept;
            for (std::size_t w = later.records.size(); w-- > firstKept / 64;) {
                if (later.records[w] == 0) continue;
                const std::uint64_t j = w * 64 + 63 - static_cast<std::uint64_t>(std::countl_zero(later.records[w]));
                if (j > last) last = j;
                break;
            }
            largest = base + last;
        }
        for (const auto& [id, length] : later.longKeys) longKeys.emplace_back(base + id, length);
        return true;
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
    std::shared_ptr<const Sequence> order;  // set by the ordering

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
        std::uint64_t cut =
            static_cast<std::uint64_t>(std::partition_point(starts.data() + first, starts.data() + last,
                                                            [end](const char* at) { return at < end; }) -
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
            bool hasEntry =
                g + 1 < files.size() ? files[g + 1].firstEntry > next.firstEntry : Count() > next.firstEntry;
            std::uint64_t head = hasEntry ? static_cast<std::uint64_t>(starts[next.firstEntry] - next.data) : next.size;
            head = std::min(head, next.size);  // a file cut shorter while read
            if (head > 0) piece(std::string_view(next.data, static_cast<std::size_t>(head)));
            if (hasEntry) break;
        }
    }
};

inline bool EndsWithLineEnd(std::string_view bytes) {
    return !bytes.empty() &&
           (bytes.back() == '\r' || (bytes.back() == '\n' && bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r'));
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
inline std::string EntryText(const Store& store, std::uint64_t id) {
    std::string text;
    WriteEntry(store, id, [&text](const char* data, std::size_t size) { text.append(data, size); });
    if (text.size() >= 2) text.resize(text.size() - 2);  // every entry ends with its line end
    return text;
}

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

}  // namespace Merge
