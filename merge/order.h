// The order in which the merge's exchange loop leaves the entries, computed
// in O(n log n).
//
// The exchange loop visits every ordered pair of rows (i, j), j != i, i from
// the first row to the last, and swaps the two rows whenever the key of row
// i is less than the key of row j. It is not stable: its order of entries
// with equal keys is its own, and users of the tool have always seen that
// order, so it is reproduced exactly:
//
// - Pass 0 moves the first occurrence of the largest key to row 0; every
//   later row whose key is strictly larger than all keys before it receives
//   the entry that stood at the previous such row. That pass is done as it
//   is (n - 1 comparisons).
// - In every later pass i, rows 0..i-1 are sorted. Seen as groups of equal
//   keys, the entry x of row i goes to the end of its own group, and every
//   group whose key is larger than x's turns left by one (its first entry
//   moves to its end). Rows after i do not move.
//
// So each group of equal keys is a ring that takes its entries in the order
// the passes reach them, each new one at its end, and that turns once for
// every later entry of a smaller key. The number of such turns between two
// entries of a group is the difference of their counts of earlier entries
// with a smaller key. One stable sort of the keys gives the groups and those
// counts together: every entry counts the earlier entries whose key is not
// greater than its own (each merge adds, to the entries of the later part,
// how many entries of the earlier part come before them), and the earlier
// entries of its own group are then taken off. The turns are applied modulo
// the ring's size, and the places at which each ring took its entries are
// resolved at the end (directly for small rings, with a Fenwick tree over the
// ring's slots for large ones).
//
// The sort: the entries (in the order after pass 0) are cut into segments,
// for example one per file; each segment is sorted on its own (natural runs
// merged in the order of powersort; a log file is mostly in order already),
// then all segments are merged at once through a tree of losers. Segments
// and groups can be worked on by several threads (see Orderer).
//
// Everything here is plain computation over keys: no platform call.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Merge {

// A growable array of plain values that are never initialised by the array
// itself: memory is taken with malloc and grown with realloc, so a large
// array grows without being copied where the host can remap pages, and pages
// not yet written take no memory.
template <class T>
class PodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    PodArray(PodArray&& other) noexcept { Swap(other); }
    PodArray& operator=(PodArray&& other) noexcept {
        PodArray gone(std::move(other));
        Swap(gone);
        return *this;
    }
    ~PodArray() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

    // Makes room for at least `count` elements; throws std::bad_alloc.
    void reserve(std::size_t count) {
        if (count <= capacity_) return;
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* grown = std::realloc(data_, count * sizeof(T));
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = count;
    }
    // New elements are left as they are (not initialised).
    void resize(std::size_t count) {
        reserve(count);
        size_ = count;
    }
    void push_back(const T& value) {
        if (size_ == capacity_) reserve(capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2);
        data_[size_++] = value;
    }
    void clear() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    void swap(PodArray& other) noexcept { Swap(other); }

private:
    void Swap(PodArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Byte order of two keys (unsigned bytes, a prefix first), eight bytes at a
// time: negative, 0 or positive. REQUIRES: the 7 bytes after the end of
// each key may be read.
[[gnu::always_inline]] inline int PaddedKeyCompare(const char* a, std::size_t aSize, const char* b, std::size_t bSize) {
    auto load = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    };
    std::size_t n = aSize < bSize ? aSize : bSize;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = load(a + i), y = load(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < n) {
        int drop = static_cast<int>(8 - (n - i)) * 8;
        std::uint64_t x = load(a + i) >> drop, y = load(b + i) >> drop;
        if (x != y) return x < y ? -1 : 1;
    }
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

// Sixteen bytes of a key from some offset on (the same for all keys), as
// two big-endian numbers, filled with zero bytes after the key's end, and
// how many bytes the key has from the offset on (Longer: more than
// sixteen). When the heads of two keys differ, they order the keys as the
// keys themselves do; equal heads are equal keys, unless both are Longer.
struct KeyHead {
    static constexpr std::uint32_t Longer = 17;
    std::uint64_t high = 0, low = 0;
    std::uint32_t rest = 0;
    bool operator==(const KeyHead&) const = default;
    bool operator<(const KeyHead& other) const {
        if (high != other.high) return high < other.high;
        if (low != other.low) return low < other.low;
        return rest < other.rest;
    }
    // Equal heads that say the keys are equal too.
    bool SameKeyAs(const KeyHead& other) const { return *this == other && rest != Longer; }
};

// The head of a key from `offset` on; `readable` bytes from the key's
// start may be read (at least the key's size).
[[gnu::always_inline]] inline KeyHead MakeKeyHead(const char* key, std::size_t size, std::size_t offset,
                                                  std::size_t readable) {
    KeyHead head;
    if (offset >= size) return head;
    const std::size_t take = size - offset < 16 ? size - offset : 16;
    head.rest = size - offset > 16 ? KeyHead::Longer : static_cast<std::uint32_t>(size - offset);
    const char* p = key + offset;
    if (readable < offset + 16) {
        unsigned char bytes[16] = {};
        std::memcpy(bytes, p, take);
        for (int i = 0; i < 8; ++i) head.high = head.high << 8 | bytes[i];
        for (int i = 8; i < 16; ++i) head.low = head.low << 8 | bytes[i];
        return head;
    }
    auto load = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    };
    head.high = load(p);
    head.low = load(p + 8);
    // Keep the key's own bytes: the first `take` of the sixteen.
    if (take < 8) {
        head.high &= ~(~std::uint64_t{0} >> (8 * take));
        head.low = 0;
    } else if (take == 8) {
        head.low = 0;
    } else if (take < 16) {
        head.low &= ~(~std::uint64_t{0} >> (8 * (take - 8)));
    }
    return head;
}

// Keys given by a function of the entry number that returns a
// std::string_view.
template <class KeyOf>
struct KeysOf {
    KeyOf key;
    template <class Index>
    bool Less(Index a, Index b) const {
        return key(a) < key(b);
    }
    template <class Index>
    int Compare(Index a, Index b) const {
        return key(a).compare(key(b));
    }
    template <class Index>
    KeyHead Head(Index a) const {
        std::string_view k = key(a);
        return MakeKeyHead(k.data(), k.size(), 0, k.size());
    }
    // The same from `skip` bytes on, which the keys compared share.
    template <class Index>
    bool LessFrom(Index a, Index b, std::size_t skip) const {
        return key(a).substr(skip) < key(b).substr(skip);
    }
    template <class Index>
    int CompareFrom(Index a, Index b, std::size_t skip) const {
        return key(a).substr(skip).compare(key(b).substr(skip));
    }
    template <class Index>
    KeyHead HeadFrom(Index a, std::size_t skip) const {
        std::string_view k = key(a);
        return MakeKeyHead(k.data(), k.size(), skip, k.size());
    }
    // How many bytes the keys of a and b share from their start.
    template <class Index>
    std::size_t Shared(Index a, Index b) const {
        std::string_view x = key(a), y = key(b);
        std::size_t n = 0;
        while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
        return n;
    }
    template <class Index>
    void Prefetch(Index, std::size_t) const {}
    template <class Index>
    void PrefetchEntry(Index) const {}
};

namespace Ordering {

// One entry while it is ordered: its number, and its count of earlier
// entries (in the order after pass 0) whose key is less than or equal to
// its own; after ResolveRings, `count` means nothing.
template <class Index>
struct Slot {
    Index id;
    Index count;
};

// Work counted for progress: calls tick(units) about every 65536 units;
// a false return of the tick is kept and stops the work.
template <class Tick>
struct Pacer {
    Tick& tick;
    std::uint64_t pending = 0;
    bool Add(std::uint64_t units) {
        pending += units;
        if (pending < 65536) return true;
        return Flush();
    }
    bool Flush() {
        std::uint64_t units = pending;
        pending = 0;
        return tick(units);
    }
};

// A stable merge sort of elements that have a `count`, which ends up as the
// number of earlier elements of the sorted range that are not greater than
// the element: it starts as the element's place in the range, and each
// earlier element found to be greater (an element of an earlier run that
// comes after it) takes one off. Runs are merged in the order of powersort. `less` compares two
// elements; `ahead(e, skip)` hints that element e will be compared soon, from
// its key's `skip` bytes on; `a` and
// `tmp` are arrays of the same size.
template <class Index, class Elem, class Compare, class Shared, class Ahead>
class RunSort {
public:
    // less(x, y, skip) compares two elements whose keys share their first
    // `skip` bytes; shared(x, y) is how many first bytes their keys share.
    RunSort(Elem* a, Elem* tmp, const Compare& less, const Shared& shared, const Ahead& ahead)
        : a_(a), tmp_(tmp), less_(less), shared_(shared), ahead_(ahead) {}

    // Sorts [lo, hi): natural runs, ascending or strictly descending,
    // made at least MinRun long by binary insertion.
    template <class Tick>
    bool Sort(Index lo, Index hi, Pacer<Tick>& pacer) {
        for (Index from = lo; from < hi;) {
            const Index to = hi - from > 8 * Stride ? from + 8 * Stride : hi;
            for (Index k = from; k < to; ++k) a_[k].count = k - lo;
            if (!pacer.Add((to - from) / 8)) return false;
            from = to;
        }
        return PowerMerge(
            lo, hi, [&](Index from) { return ExtendRun(from, hi, pacer); }, pacer);
    }

private:
    static constexpr Index MinRun = 8;
    // How far ahead of a scan the elements to compare are asked for.
    static constexpr Index Lookahead = 16;

    [[gnu::always_inline]] bool Less(const Elem& x, const Elem& y) const { return less_(x, y, skip_); }

    template <class NextRun, class Tick>
    bool PowerMerge(Index lo, Index hi, NextRun&& nextRun, Pacer<Tick>& pacer) {
        if (hi - lo < 2) return true;
        struct Run {
            Index lo, hi;
            int power;
        };
        std::vector<Run> stack;
        Index runLo = lo, runHi = nextRun(lo);
        if (stopped_) return false;
        while (runHi < hi) {
            Index next = nextRun(runHi);
            if (stopped_) return false;
            int power = NodePower(runLo - lo, runHi - lo, next - lo, hi - lo);
            while (!stack.empty() && stack.back().power > power) {
                if (!Merge(stack.back().lo, runLo, runHi, pacer)) return false;
                runLo = stack.back().lo;
                stack.pop_back();
            }
            stack.push_back({runLo, runHi, power});
            runLo = runHi;
            runHi = next;
        }
        while (!stack.empty()) {
            if (!Merge(stack.back().lo, runLo, runHi, pacer)) return false;
            runLo = stack.back().lo;
            stack.pop_back();
        }
        return true;
    }

    // Units of work of a scan or a merge are told every Stride steps.
    static constexpr Index Stride = 1 << 14;

    // Finds the run starting at lo (below hi), makes it ascending and at
    // least MinRun long (binary insertion), with counts for its elements.
    // Tells the pacer its work as it goes; a stop sets stopped_.
    template <class Pace>
    Index ExtendRun(Index lo, Index hi, Pace& pacer) {
        Index at = lo + 1;
        Index told = lo;  // the work up to here is told
        auto tell = [&] {
            if (at - told < Stride) return true;
            const bool going = pacer.Add(at - told);
            told = at;
            return going;
        };
        if (at < hi) {
            if (Less(a_[at], a_[lo])) {
                // Strictly descending: every element follows larger ones only.
                while (at + 1 < hi && Less(a_[at + 1], a_[at])) {
                    ++at;
                    if (!tell()) return stopped_ = true, hi;
                }
                ++at;
                for (Index k = lo + 1; k < at; ++k) a_[k].count -= k - lo;
                std::reverse(a_ + lo, a_ + at);
            } else {
                while (at + 1 < hi && !Less(a_[at + 1], a_[at])) {
                    if (hi - at > Lookahead) ahead_(a_[at + Lookahead], skip_);
                    ++at;
                    if (!tell()) return stopped_ = true, hi;
                }
                ++at;
            }
        }
        Index end = hi - lo < MinRun ? hi : lo + MinRun;
        auto less = [this](const Elem& p, const Elem& q) { return Less(p, q); };
        for (; at < end; ++at) {
            Elem x = a_[at];
            Elem* place = std::upper_bound(a_ + lo, a_ + at, x, less);
            x.count -= static_cast<Index>((a_ + at) - place);
            std::memmove(place + 1, place, static_cast<std::size_t>((a_ + at) - place) * sizeof(Elem));
            *place = x;
        }
        if (!pacer.Add(at - told)) stopped_ = true;
        return at;
    }

    // Merges the adjacent sorted runs [lo, mid) (earlier) and [mid, hi),
    // using tmp from lo on. False on a stop (the runs then unusable).
    template <class Pace>
    bool Merge(Index lo, Index mid, Index hi, Pace& pacer) {
        // Elements of the earlier run not greater than the later run's
        // first stay where they are. In a log, few elements of the earlier
        // run follow the later run's first: look from the end (galloping).
        // These few comparisons, and those of the stretches below, read
        // the keys from their start.
        Index i0 = UpperBoundFromEnd(lo, mid, a_[mid]);
        if (i0 == mid) return true;  // the later run follows every element of the earlier
        // A large merge skips the start that all keys it compares share.
        // Those keys lie from the smaller of the two firsts to the larger
        // of the two lasts, and share what those share: a key unlike the
        // rest (the smallest or the largest of all) is moved without a
        // comparison, so that it does not cost the whole merge its skip.
        // So the earlier run's elements greater than the later run's last
        // go after it as they stand, the later run's elements smaller than
        // the first to move go before it, and those not smaller than the
        // earlier run's last stay where they are.
        struct Skip {
            std::size_t& skip;
            ~Skip() { skip = 0; }
        } reset{skip_};
        Index iEnd = mid, j0 = mid, jEnd = hi;
        if (hi - lo >= 64) {
            iEnd = UpperBoundFromEnd(i0, mid, a_[hi - 1]);
            j0 = LowerBoundFromStart(mid, hi, a_[i0]);
            jEnd = LowerBoundFromStart(j0, hi, a_[mid - 1]);
            if (i0 < iEnd && j0 < jEnd)
                skip_ =
                    std::min({shared_(a_[i0], a_[iEnd - 1]), shared_(a_[j0], a_[jEnd - 1]), shared_(a_[i0], a_[j0])});
        }
        const Index left = mid - i0;
        Elem* t = tmp_ + lo;
        std::memcpy(t, a_ + i0, static_cast<std::size_t>(left) * sizeof(Elem));
        Index i = 0, j = mid, k = i0, told = i0;
        // The later run's smaller elements first, before all that move.
        for (; j < j0; ++j) {
            Elem x = a_[j];
            x.count -= left;
            a_[k++] = x;
        }
        const Index iStop = iEnd - i0;
        while (i < iStop && j < jEnd) {
            if (k - told >= Stride) {
                if (!pacer.Add(k - told)) return false;
                told = k;
            }
            if (jEnd - j > Lookahead) ahead_(a_[j + Lookahead], skip_);
            if (iStop - i > Lookahead) ahead_(t[i + Lookahead], skip_);
            if (Less(a_[j], t[i])) {
                Elem x = a_[j++];
                x.count -= left - i;  // the earlier ones still to come
                a_[k++] = x;
            } else {
                a_[k++] = t[i++];
            }
        }
        // One run is done within its stretch: of the other, what is left
        // of its stretch comes next, then the earlier run's larger elements
        // before the later run's rest (which is where it stands).
        for (; j < jEnd && i == iStop; ++j) {
            Elem x = a_[j];
            x.count -= left - i;
            a_[k++] = x;
        }
        std::memcpy(a_ + k, t + i, static_cast<std::size_t>(left - i) * sizeof(Elem));
        return pacer.Add(k - told + (left - i));
    }

    // The first element of [lo, hi) greater than x (hi when none),
    // searched from the end in growing steps.
    Index UpperBoundFromEnd(Index lo, Index hi, const Elem& x) const {
        if (hi == lo || !Less(x, a_[hi - 1])) return hi;
        // Here a_[top] > x; widen the step until one not greater is found.
        Index top = hi - 1, step = 1;
        while (top - lo >= step && Less(x, a_[top - step])) {
            top -= step;
            step *= 2;
        }
        Index bottom = top - lo >= step ? top - step + 1 : lo;
        auto less = [this](const Elem& p, const Elem& q) { return Less(p, q); };
        return static_cast<Index>(std::upper_bound(a_ + bottom, a_ + top, x, less) - a_);
    }

    // The first element of [lo, hi) not smaller than x (hi when none),
    // searched from the start in growing steps.
    Index LowerBoundFromStart(Index lo, Index hi, const Elem& x) const {
        if (lo == hi || !Less(a_[lo], x)) return lo;
        // Here a_[bottom] < x; widen the step until one not smaller is found.
        Index bottom = lo, step = 1;
        while (hi - bottom > step && Less(a_[bottom + step], x)) {
            bottom += step;
            step *= 2;
        }
        Index top = hi - bottom > step ? bottom + step : hi;
        auto less = [this](const Elem& p, const Elem& q) { return Less(p, q); };
        return static_cast<Index>(std::lower_bound(a_ + bottom + 1, a_ + top, x, less) - a_);
    }

    // Powersort's node power of the boundary between runs [b, m) and [m, e)
    // of a range of n.
    static int NodePower(Index b, Index m, Index e, Index n) {
        // Midpoints of the two runs as fractions of n, doubled to stay whole;
        // l, r < d = 2n, so shifting left by one cannot overflow 64 bits.
        std::uint64_t l = static_cast<std::uint64_t>(b) + m, r = static_cast<std::uint64_t>(m) + e;
        const std::uint64_t d = 2 * static_cast<std::uint64_t>(n);
        int power = 0;
        for (;;) {
            ++power;
            l <<= 1;
            r <<= 1;
            bool lHigh = l >= d, rHigh = r >= d;
            if (lHigh != rHigh) return power;
            if (lHigh) {
                l -= d;
                r -= d;
            }
        }
    }

    Elem* a_;
    Elem* tmp_;
    const Compare& less_;
    const Shared& shared_;
    const Ahead& ahead_;
    bool stopped_ = false;
    std::size_t skip_ = 0;  // the start that every key compared now shares
};

// The groups of equal keys of merged slots (each entry with its count, in
// the order the passes reach it), put in their final order: a view of the
// slots, scratch slots as many, and the marks of the rows that start a
// group. Ranges of rows that begin and end at group starts may be put in
// order by several threads at the same time.
template <class Index>
class Rings {
public:
    Rings(Slot<Index>* slots, Slot<Index>* scratch, const std::uint64_t* groupStarts, Index n)
        : slots_(slots), scratch_(scratch), starts_(groupStarts), n_(n) {}

    // The first group start at or after i (n when none).
    Index GroupStartFrom(Index i) const { return NextMark(i, n_, 0); }

    // Puts every group whose start lies in [lo, hi) in its final order; hi
    // is n or a group start. A Tick as for the Orderer's steps.
    template <class Tick>
    bool Resolve(Index lo, Index hi, Tick&& tick) {
        Pacer<Tick> pacer{tick};
        Index s = lo;
        while (s < hi) {
            // A group of one entry needs nothing: go to the next row that
            // is no group start; its group began in the row before.
            Index next = NextMark(s + 1, hi, ~std::uint64_t{0});
            if (next >= hi) break;
            Index e = GroupStartFrom(next + 1);
            if (!ResolveRing(next - 1, e - (next - 1), pacer) || !pacer.Add(next - s)) return false;
            s = e;
        }
        return pacer.Flush();
    }

private:
    static constexpr Index SmallRing = 48;

    // The first row in [from, limit) that is a group start (flip 0) or is
    // none (flip all ones); limit when there is no such row.
    Index NextMark(Index from, Index limit, std::uint64_t flip) const {
        if (from >= limit) return limit;
        std::size_t word = from / 64;
        const std::size_t last = (static_cast<std::size_t>(limit) - 1) / 64;
        std::uint64_t bits = (starts_[word] ^ flip) & (~std::uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (++word > last) return limit;
            bits = starts_[word] ^ flip;
        }
        std::uint64_t at = word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
        return at < limit ? static_cast<Index>(at) : limit;
    }

    // The group [s, s + m) holds its entries in the order the passes reach
    // them, each with its count. Puts them in the ring's final order, using
    // the scratch slots [s, s + m) (2 m Index). A large ring tells its work
    // as it goes; false on a stop (the group then unusable).
    template <class Pace>
    bool ResolveRing(Index s, Index m, Pace& pacer) {
        constexpr Index Stride = 1 << 14;
        auto tell = [&pacer](Index k, Index units) { return (k + 1) % Stride != 0 || pacer.Add(units); };
        Slot<Index>* g = slots_ + s;
        // Turn the counts into the places at which the ring took each entry:
        // `head` is the array index of the ring's first entry, and a new
        // entry goes in front of it (at the ring's end).
        Index head = 0;
        Index previous = g[0].count;  // its own group has no earlier entry
        g[0].count = 0;
        for (Index k = 1; k < m; ++k) {
            Index smaller = g[k].count - k;  // earlier entries of smaller keys
            Index turns = smaller - previous;
            previous = smaller;
            if (turns >= k) turns %= k;  // mostly it is 0 or small: no division
            head = head >= k - turns ? head - (k - turns) : head + turns;
            g[k].count = head;
            ++head;
            if (!tell(k, Stride)) return false;
        }
        // Turns after the last entry: all entries of smaller keys end up in
        // front of the group, and `previous` of them came before its last.
        Index turns = (s - previous) % m;
        head = head >= m - turns ? head - (m - turns) : head + turns;

        Index* ring = reinterpret_cast<Index*>(scratch_ + s);
        if (m <= SmallRing) {
            for (Index k = 0; k < m; ++k) {
                Index at = g[k].count;
                for (Index j = k; j > at; --j) ring[j] = ring[j - 1];
                ring[at] = g[k].id;
            }
        } else {
            // Later entries were placed after earlier ones, so going back
            // from the last entry, each one takes the free slot that its
            // place counts among the slots still free.
            Index* tree = ring + m;  // Fenwick tree over the slots: tree[i - 1]
            for (Index i = 1; i <= m; ++i) {
                tree[i - 1] = i & (~i + 1);
                if (!tell(i, Stride / 4)) return false;
            }
            const Index top = std::bit_floor(m);
            for (Index k = m; k-- > 0;) {
                Index want = g[k].count + 1;
                Index at = 0;
                for (Index step = top; step; step >>= 1) {
                    if (std::uint64_t{at} + step <= m && tree[at + step - 1] < want) {
                        at += step;
                        want -= tree[at - 1];
                    }
                }
                ring[at] = g[k].id;
                for (std::uint64_t i = std::uint64_t{at} + 1; i <= m; i += i & (~i + 1)) --tree[i - 1];
                if (!tell(k, 8 * Stride)) return false;
            }
        }
        for (Index i = 0; i < m; ++i) {
            g[i].id = ring[std::uint64_t{head} + i < m ? head + i : i - (m - head)];
            if (!tell(i, Stride / 2)) return false;
        }
        return pacer.Add(m % Stride);
    }

    Slot<Index>* slots_;
    Slot<Index>* scratch_;
    const std::uint64_t* starts_;
    Index n_;
};

// The work, in steps. Keys: Less(a, b) and Compare(a, b) (negative, 0,
// positive) of the keys of entries a and b, by their bytes as unsigned
// values, a prefix first; Head(a), a KeyHead of a's key; LessFrom,
// CompareFrom(a, b, skip) and HeadFrom(a, skip) the same for keys known to
// share their first `skip` bytes; Shared(a, b), how many first bytes the
// keys of a and b share; Prefetch(a, skip), a
// hint that a's key will be read soon from its `skip` bytes on; and PrefetchEntry(a), a hint that
// where a's key lies will be looked up soon. A Tick is called as
// tick(units) with the units of work done since its last call (about every
// 65536); a false return stops the step, which then returns false and
// leaves the slots unusable.
//
// Threads: PassZero, PassZeroFromRecords, MarkGroups, FinishMerge and
// MergeSegments work alone. SortSegment on disjoint segments, the two parts
// of a planned merge (MergePart), and ResolveRings on disjoint ranges that
// begin and end at group starts may run at the same time on two threads.
template <class Index, class Keys>
class Orderer {
public:
    // `slots` and `scratch` hold n slots each (not initialised).
    Orderer(const Keys& keys, Index n, Slot<Index>* slots, Slot<Index>* scratch)
        : key_(keys), n_(n), a_(slots), tmp_(scratch) {
        groupStart_.resize(static_cast<std::size_t>(n) / 64 + 1);
        std::memset(groupStart_.data(), 0, groupStart_.size() * sizeof(std::uint64_t));
    }

    Index Count() const { return n_; }
    // The slots in their current order (the result after ResolveRings).
    const Slot<Index>* Slots() const { return a_; }

    // Pass 0 of the loop, literally; fills the slots.
    template <class Tick>
    bool PassZero(Tick&& tick) {
        if (n_ == 0) return true;
        Pacer<Tick> pacer{tick};
        Index current = 0;
        for (Index j = 1; j < n_; ++j) {
            if (key_.Less(current, j)) {
                a_[j] = {current, 0};
                current = j;
            } else {
                a_[j] = {j, 0};
            }
            if (!pacer.Add(1)) return false;
        }
        a_[0] = {current, 0};
        return pacer.Flush();
    }

    // Pass 0 from its records, found beforehand: bit j of `records` tells
    // whether entry j's key is larger than every key before it (entry 0's
    // bit is not looked at).
    void PassZeroFromRecords(const std::uint64_t* records) { PassZeroFromRecords(records, 0, n_); }

    // The same for the slots [lo, hi) alone; two threads may fill disjoint
    // ranges at the same time.
    void PassZeroFromRecords(const std::uint64_t* records, Index lo, Index hi) {
        if (lo >= hi) return;
        // The last record in [1, end), 0 when none.
        auto lastRecordBelow = [records](Index end) -> Index {
            if (end <= 1) return 0;
            std::size_t word = (end - 1) / 64;
            std::uint64_t bits = records[word] & (~std::uint64_t{0} >> (63 - (end - 1) % 64));
            for (;;) {
                if (word == 0) bits &= ~std::uint64_t{1};
                if (bits) return static_cast<Index>(word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits)));
                if (word == 0) return 0;
                bits = records[--word];
            }
        };
        Index previous = lastRecordBelow(lo);
        for (Index j = lo > 0 ? lo : 1; j < hi; ++j) {
            if ((records[j / 64] >> (j % 64)) & 1) {
                a_[j] = {previous, 0};
                previous = j;
            } else {
                a_[j] = {j, 0};
            }
        }
        if (lo == 0) a_[0] = {lastRecordBelow(n_), 0};
    }

    // Sorts the slots [lo, hi), stably, with counts within the segment.
    template <class Tick>
    bool SortSegment(Index lo, Index hi, Tick&& tick) {
        Pacer<Tick> pacer{tick};
        auto less = [this](const Slot<Index>& x, const Slot<Index>& y, std::size_t skip) {
            return key_.LessFrom(x.id, y.id, skip);
        };
        auto shared = [this](const Slot<Index>& x, const Slot<Index>& y) { return key_.Shared(x.id, y.id); };
        auto ahead = [this](const Slot<Index>& x, std::size_t skip) { key_.Prefetch(x.id, skip); };
        RunSort<Index, Slot<Index>, decltype(less), decltype(shared), decltype(ahead)> sort(a_, tmp_, less, shared,
                                                                                            ahead);
        return sort.Sort(lo, hi, pacer) && pacer.Flush();
    }

    // The merge of all sorted segments, cut in two parts at a key so that
    // two threads can make it: every entry of the first part has a smaller
    // key than every entry of the second.
    struct MergePlan {
        std::vector<Index> from, cut, to;  // per non-empty segment
        Index secondStart = 0;             // where the second part begins
    };

    // Plans the merge of the sorted segments that begin at `starts`
    // (ascending, the first 0; the last ends at n). An empty plan (no
    // segments) means there is one segment or none: use MarkGroups.
    MergePlan PlanMerge(const std::vector<Index>& starts) const {
        MergePlan plan;
        for (std::size_t s = 0; s < starts.size(); ++s) {
            Index e = s + 1 < starts.size() ? starts[s + 1] : n_;
            if (e > starts[s]) {
                plan.from.push_back(starts[s]);
                plan.to.push_back(e);
            }
        }
        if (plan.from.size() <= 1) return {};
        // The cut: the key of the middle entry of the largest segment; the
        // second part takes, of every segment, its entries of that key and
        // greater ones.
        std::size_t largest = 0;
        for (std::size_t s = 1; s < plan.from.size(); ++s)
            if (plan.to[s] - plan.from[s] > plan.to[largest] - plan.from[largest]) largest = s;
        const Slot<Index> pivot = a_[plan.from[largest] + (plan.to[largest] - plan.from[largest]) / 2];
        auto less = [this](const Slot<Index>& p, const Slot<Index>& q) { return Less(p, q); };
        for (std::size_t s = 0; s < plan.from.size(); ++s) {
            plan.cut.push_back(
                static_cast<Index>(std::lower_bound(a_ + plan.from[s], a_ + plan.to[s], pivot, less) - a_));
            plan.secondStart += plan.cut[s] - plan.from[s];
        }
        return plan;
    }

    // Group starts that a part found in the two words of marks it may share
    // with the other part; Finish puts them in.
    struct EdgeMarks {
        std::size_t firstWord = 0, lastWord = 0;
        std::uint64_t first = 0, last = 0;
    };

    // Makes one part of a planned merge (0: the first, 1: the second):
    // writes its entries in order into the scratch slots, adds to every
    // entry the count of entries of earlier segments that come before it,
    // and marks where each group of equal keys begins. The two parts may
    // run at the same time; FinishMerge then completes the merge.
    template <class Tick>
    bool MergePart(const MergePlan& plan, int part, EdgeMarks& edges, Tick&& tick) {
        const std::size_t k = plan.from.size();
        const Index outStart = part == 0 ? 0 : plan.secondStart;
        const Index outEnd = part == 0 ? plan.secondStart : n_;
        if (outEnd == outStart) return true;
        Pacer<Tick> pacer{tick};
        PartMerge<Tick> merge{edges, pacer, outStart, std::vector<Index>(k + 1, 0)};
        edges.firstWord = outStart / 64;
        edges.lastWord = (outEnd - 1) / 64;
        // The second part starts with the entries of the first taken.
        if (part == 1)
            for (std::size_t s = 0; s < k; ++s) merge.Take(s, plan.cut[s] - plan.from[s]);
        std::vector<Index> from(k), to(k);
        for (std::size_t s = 0; s < k; ++s) {
            from[s] = part == 0 ? plan.from[s] : plan.cut[s];
            to[s] = part == 0 ? plan.cut[s] : plan.to[s];
        }
        return MergeRange(from, to, SharedStart(from, to), merge) && pacer.Flush();
    }

    // After both parts: the merged order becomes the slots' order.
    void FinishMerge(const EdgeMarks& first, const EdgeMarks& second) {
        for (const EdgeMarks* e : {&first, &second}) {
            groupStart_[e->firstWord] |= e->first;
            groupStart_[e->lastWord] |= e->last;
        }
        std::swap(a_, tmp_);
    }

    // The whole merge of the segments that begin at `starts`, on this
    // thread (the two parts one after the other).
    template <class Tick>
    bool MergeSegments(const std::vector<Index>& starts, Tick&& tick) {
        MergePlan plan = PlanMerge(starts);
        if (plan.from.empty()) return MarkGroups(tick);
        EdgeMarks first, second;
        if (!MergePart(plan, 0, first, tick) || !MergePart(plan, 1, second, tick)) return false;
        FinishMerge(first, second);
        return true;
    }

    // Marks the group starts of sorted slots (when there was one segment).
    template <class Tick>
    bool MarkGroups(Tick&& tick) {
        Pacer<Tick> pacer{tick};
        for (Index i = 0; i < n_; ++i) {
            if (i == 0 || key_.Compare(a_[i - 1].id, a_[i].id) != 0) MarkGroupStart(i);
            if (!pacer.Add(1)) return false;
        }
        return pacer.Flush();
    }

    // Puts every group whose start lies in [lo, hi) in its final order; hi
    // is n or a group start.
    template <class Tick>
    bool ResolveRings(Index lo, Index hi, Tick&& tick) {
        return View().Resolve(lo, hi, tick);
    }

    // The marks of the group starts, which the caller may take to put the
    // groups in order later (see Rings); the orderer cannot resolve rings
    // after.
    PodArray<std::uint64_t> TakeGroupStarts() { return std::move(groupStart_); }

private:
    [[gnu::always_inline]] bool Less(const Slot<Index>& x, const Slot<Index>& y) const { return key_.Less(x.id, y.id); }

    // The state of one part's merge across the stretches it is made of:
    // the entries taken so far from each segment (a Fenwick tree, 1-based)
    // and the next row to write.
    template <class Tick>
    struct PartMerge {
        EdgeMarks& edges;
        Pacer<Tick>& pacer;
        Index out;
        std::vector<Index> taken;
        void Take(std::size_t s, Index count) {
            for (std::size_t f = s + 1; f < taken.size(); f += f & (~f + 1)) taken[f] += count;
        }
        // The entries taken from segments before s.
        Index TakenBefore(std::size_t s) const {
            Index sum = 0;
            for (std::size_t b = s; b > 0; b &= b - 1) sum += taken[b];
            return sum;
        }
    };

    // The first bytes that every key of the sorted stretches [from[s],
    // to[s]) shares: those that each stretch's first and last share (the
    // keys between them share them too), and the firsts with each other.
    std::size_t SharedStart(const std::vector<Index>& from, const std::vector<Index>& to) const {
        bool any = false;
        std::size_t shared = 0;
        Index first = 0;
        for (std::size_t s = 0; s < from.size(); ++s) {
            if (from[s] >= to[s]) continue;
            const std::size_t own = key_.Shared(a_[from[s]].id, a_[to[s] - 1].id);
            if (!any) {
                shared = own;
                first = a_[from[s]].id;
                any = true;
            } else {
                shared = std::min({shared, own, key_.Shared(first, a_[from[s]].id)});
            }
        }
        return shared;
    }

    // Below this many entries, a stretch is merged in one piece.
    static constexpr Index SplitFrom = 256;
    // A half whose keys share this many more first bytes is worth merging
    // on its own: its comparisons skip them.
    static constexpr std::size_t SplitGain = 8;

    // Merges the sorted stretches [from[s], to[s]), whose keys share their
    // first `skip` bytes, into the rows from merge.out on. A few keys unlike
    // the rest (all the others share a long start, these differ early)
    // would make every comparison read that start: the keys unlike the rest
    // are the smallest or the largest of all, so the stretches are cut in
    // two at a middle key, again and again, while a half shares a longer
    // start than the whole; only the small piece that holds such a key is
    // merged with the short skip.
    template <class Tick>
    bool MergeRange(const std::vector<Index>& from, const std::vector<Index>& to, std::size_t skip,
                    PartMerge<Tick>& merge) {
        const std::size_t k = from.size();
        Index total = 0;
        std::size_t largest = 0;
        for (std::size_t s = 0; s < k; ++s) {
            total += to[s] - from[s];
            if (to[s] - from[s] > to[largest] - from[largest]) largest = s;
        }
        if (total >= SplitFrom) {
            const Slot<Index> pivot = a_[from[largest] + (to[largest] - from[largest]) / 2];
            auto less = [this](const Slot<Index>& p, const Slot<Index>& q) { return Less(p, q); };
            std::vector<Index> cut(k);
            Index low = 0;
            for (std::size_t s = 0; s < k; ++s) {
                cut[s] = static_cast<Index>(std::lower_bound(a_ + from[s], a_ + to[s], pivot, less) - a_);
                low += cut[s] - from[s];
            }
            if (low > 0) {
                const std::size_t lowSkip = SharedStart(from, cut), highSkip = SharedStart(cut, to);
                if (std::max(lowSkip, highSkip) >= skip + SplitGain)
                    return MergeRange(from, cut, lowSkip, merge) && MergeRange(cut, to, highSkip, merge);
            }
        }
        return MergeStretch(from, to, skip, merge);
    }

    // Merges the sorted stretches [from[s], to[s]), whose keys share their
    // first `skip` bytes, into the rows from merge.out on, through a tree
    // of losers. Every key is larger than those of the rows before: the
    // first row begins a group.
    template <class Tick>
    bool MergeStretch(const std::vector<Index>& from, const std::vector<Index>& to, std::size_t skip,
                      PartMerge<Tick>& merge) {
        const std::size_t k = from.size();
        Index total = 0;
        for (std::size_t s = 0; s < k; ++s) total += to[s] - from[s];
        if (total == 0) return true;
        EdgeMarks& edges = merge.edges;
        auto mark = [&](Index i) {
            std::size_t word = i / 64;
            std::uint64_t bit = std::uint64_t{1} << (i % 64);
            if (word == edges.firstWord)
                edges.first |= bit;
            else if (word == edges.lastWord)
                edges.last |= bit;
            else
                groupStart_[word] |= bit;
        };
        // Each segment's front: the head of its next key (all ones once it
        // is used up), where it stands and where it ends.
        struct Front {
            KeyHead head;
            Index pos, end;
        };
        std::vector<Front> front(k);
        // Keys are asked for ahead of their turn, in two steps (where an
        // entry lies, then its key): the segments take turns, and the memory
        // of each goes on where it stopped.
        constexpr Index Ahead = 6, FarAhead = 20;
        auto load = [&](Front& f) {
            if (f.pos < f.end) {
                f.head = key_.HeadFrom(a_[f.pos].id, skip);
                if (f.end - f.pos > FarAhead) key_.PrefetchEntry(a_[f.pos + FarAhead].id);
                if (f.end - f.pos > Ahead) key_.Prefetch(a_[f.pos + Ahead].id, skip);
            } else {
                f.head = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint32_t{0}};  // after every key
            }
        };
        for (std::size_t s = 0; s < k; ++s) {
            front[s].pos = from[s];
            front[s].end = to[s];
            load(front[s]);
        }
        // Whether segment s's next entry comes before segment t's. Earlier
        // segments win ties: that keeps the sort stable.
        auto slowBefore = [&](std::size_t s, std::size_t t) {
            const Front& x = front[s];
            const Front& y = front[t];
            if (x.pos == x.end) return false;
            if (y.pos == y.end) return true;
            int c = key_.CompareFrom(a_[x.pos].id, a_[y.pos].id, skip);
            return c < 0 || (c == 0 && s < t);
        };
        auto before = [&](std::size_t s, std::size_t t) -> bool {
            const KeyHead& x = front[s].head;
            const KeyHead& y = front[t].head;
            if (x.high == y.high && x.low == y.low && x.rest == y.rest) [[unlikely]]
                return x.rest == KeyHead::Longer ? slowBefore(s, t) : s < t;
            return (x.high < y.high) |
                   ((x.high == y.high) & ((x.low < y.low) | ((x.low == y.low) & (x.rest < y.rest))));
        };
        // The tree of losers: node 0 holds the winner; leaves are k..2k-1.
        constexpr std::size_t None = SIZE_MAX;
        std::vector<std::size_t> tree(k, None);
        for (std::size_t s = 0; s < k; ++s) {
            std::size_t winner = s;
            for (std::size_t node = (s + k) / 2; node > 0; node /= 2) {
                if (tree[node] == None) {
                    tree[node] = winner;
                    winner = None;
                    break;
                }
                if (before(tree[node], winner)) std::swap(tree[node], winner);
            }
            if (winner != None) tree[0] = winner;
        }
        Slot<Index>* out = tmp_;
        KeyHead last;
        const Index outStart = merge.out, outEnd = merge.out + total;
        for (Index i = outStart; i < outEnd; ++i) {
            std::size_t w = tree[0];
            Front& f = front[w];
            Slot<Index> x = a_[f.pos];
            x.count += merge.TakenBefore(w);
            merge.Take(w, 1);
            if (i == outStart ||
                (!f.head.SameKeyAs(last) && (!(f.head == last) || key_.CompareFrom(out[i - 1].id, x.id, skip) != 0)))
                mark(i);
            last = f.head;
            out[i] = x;
            ++f.pos;
            load(f);
            for (std::size_t node = (w + k) / 2; node > 0; node /= 2) {
                std::size_t t = tree[node];
                bool swap = before(t, w);
                tree[node] = swap ? w : t;
                w = swap ? t : w;
            }
            tree[0] = w;
            if (!merge.pacer.Add(1)) return false;
        }
        merge.out = outEnd;
        return true;
    }

    void MarkGroupStart(Index i) { groupStart_[i / 64] |= std::uint64_t{1} << (i % 64); }
    Rings<Index> View() const { return Rings<Index>(a_, tmp_, groupStart_.data(), n_); }

    const Keys& key_;
    Index n_;
    Slot<Index>* a_;
    Slot<Index>* tmp_;
    PodArray<std::uint64_t> groupStart_;
};

}  // namespace Ordering

// Orders the entries 0..n-1 as the exchange loop leaves them, on this
// thread: afterwards result[i].id is the entry in row i. `segments` are the
// starts of the segments to sort apart (empty: one). `tick(units)` as for
// Orderer. Index is std::uint32_t or std::uint64_t and must hold n + 1.
template <class Index, class Keys, class Tick>
bool ExchangeOrder(const Keys& keys, Index n, const std::vector<Index>& segments,
                   PodArray<Ordering::Slot<Index>>& result, Tick&& tick) {
    static_assert(std::is_unsigned_v<Index>);
    PodArray<Ordering::Slot<Index>> slots, scratch;
    slots.resize(n);
    scratch.resize(n);
    Ordering::Orderer<Index, Keys> orderer(keys, n, slots.data(), scratch.data());
    if (!orderer.PassZero(tick)) return false;
    std::vector<Index> starts = segments.empty() ? std::vector<Index>{0} : segments;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        Index end = s + 1 < starts.size() ? starts[s + 1] : n;
        if (!orderer.SortSegment(starts[s], end, tick)) return false;
    }
    if (!orderer.MergeSegments(starts, tick)) return false;
    if (!orderer.ResolveRings(0, n, tick)) return false;
    if (orderer.Slots() != slots.data()) slots.swap(scratch);
    result.swap(slots);
    return true;
}

// The same for keys given as texts; returns the entry numbers in order.
// `segments` as above. ExchangeOrderWide does the work with 64-bit numbers
// whatever the count (the path of 2^32 - 1 entries or more, tested on small
// inputs).
std::vector<std::size_t> ExchangeOrder(const std::vector<std::string_view>& keys,
                                       const std::vector<std::size_t>& segments = {});
std::vector<std::size_t> ExchangeOrderWide(const std::vector<std::string_view>& keys,
                                           const std::vector<std::size_t>& segments = {});

}  // namespace Merge
