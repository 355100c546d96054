// The ordering step: the entries in the order of the exchange loop, as a
// Sequence of rows. Internal to the merge.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "entries.h"
#include "order.h"
#include "worker.h"

namespace Merge {

struct Work;

// An order of the entries: row i shows entry At(i). Never changed once made,
// as far as anyone can see: its groups of equal keys are put in their final
// order a stretch of rows at a time, by the first thread that needs the
// stretch or has time for it (the worker while the output is
// written, when the writing holds up the work anyway).
class Sequence {
public:
    virtual ~Sequence() = default;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    std::uint64_t At(std::uint64_t row) const {
        Settle(row, row + 1);
        return Settled(row);
    }
    // The entry of a row that is settled.
    virtual std::uint64_t Settled(std::uint64_t row) const = 0;

    // Called with the units of work done (0 while waiting for another
    // thread) often enough to keep a thread responsive; it cannot stop the
    // settling.
    using Yield = std::function<void(std::uint64_t units)>;

    // A stretch of at least this many rows holds a group of equal keys
    // too large to settle between two yields (see OrderEntries).
    static constexpr std::uint64_t LongStretch = 1 << 17;

    // Told the units of work done as the settling goes; false stops it.
    using Tick = std::function<bool(std::uint64_t units)>;

    // Settles the rows [from, to): on return their entries are final. While
    // another thread settles a stretch of them, `yield`, when given, is
    // called meanwhile. A stretch this thread settles itself is settled
    // without a yield: what a yield runs (a window painting its rows) may
    // read rows of that very stretch, which would then wait for itself.
    // Returns the units of work this thread did settling.
    std::uint64_t Settle(std::uint64_t from, std::uint64_t to, const Yield* yield = nullptr) const {
        std::uint64_t units = 0;
        if (from >= to || to <= settledRows_.load(std::memory_order_acquire)) return units;
        const Tick count = [&units](std::uint64_t done) {
            units += done;
            return true;
        };
        for (std::size_t c = StretchOf(from); c + 1 < bounds_.size() && bounds_[c] < to; ++c) {
            if (Take(c)) {
                Resolve(bounds_[c], bounds_[c + 1], count);
                Finish(c);
            } else {
                SpinThenSleep wait;
                while (state_[c].load(std::memory_order_acquire) != Done) {
                    wait.Wait();
                    if (yield) (*yield)(0);
                }
            }
        }
        return units;
    }
    // Settles now every stretch of at least `rows` rows (0: all), `tick`
    // told the work as it goes: only while no other thread can see the
    // order, whose rows a yield made from `tick` cannot read. False when
    // `tick` stopped it (the order is then unusable).
    bool SettleLong(std::uint64_t rows, const Tick& tick) const {
        for (std::size_t c = 0; c + 1 < bounds_.size(); ++c) {
            if (bounds_[c + 1] - bounds_[c] < rows || !Take(c)) continue;
            if (!Resolve(bounds_[c], bounds_[c + 1], tick)) return false;
            Finish(c);
        }
        return true;
    }
    // Settles the first stretch that no thread has taken; false when there
    // is none left.
    bool SettleNext() const {
        for (std::size_t c = next_.load(std::memory_order_relaxed); c + 1 < bounds_.size(); ++c) {
            if (!Take(c)) continue;
            next_.store(c + 1, std::memory_order_relaxed);
            Resolve(bounds_[c], bounds_[c + 1], [](std::uint64_t) { return true; });
            Finish(c);
            return true;
        }
        return false;
    }

protected:
    // Stretches of about this many rows, each beginning at a group start
    // (`groupStartFrom(i)`: the first group start at or after row i).
    static constexpr std::uint64_t StretchRows = LongStretch / 2;
    template <class GroupStartFrom>
    Sequence(std::uint64_t n, GroupStartFrom&& groupStartFrom) {
        bounds_.push_back(0);
        for (std::uint64_t row = StretchRows; row < n; row += StretchRows) bounds_.push_back(groupStartFrom(row));
        bounds_.push_back(n);
        state_ = std::make_unique<std::atomic<std::uint8_t>[]>(bounds_.size() - 1);
        for (std::size_t c = 0; c + 1 < bounds_.size(); ++c) state_[c].store(Open);
        if (bounds_.size() == 2 && n == 0) Finish(0);
    }
    // Puts the groups that start in rows [lo, hi) in their final order;
    // false when `tick` stopped it.
    virtual bool Resolve(std::uint64_t lo, std::uint64_t hi, const Tick& tick) const = 0;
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
class SequenceOf final : public Sequence {
public:
    using Slots = PodArray<Ordering::Slot<Index>>;
    SequenceOf(Slots slots, Slots scratch, PodArray<std::uint64_t> groupStarts)
        : Sequence(slots.size(),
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
    bool Resolve(std::uint64_t lo, std::uint64_t hi, const Tick& tick) const override {
        return View(slots_, scratch_, groupStarts_).Resolve(static_cast<Index>(lo), static_cast<Index>(hi), tick);
    }
    void Release() const override {
        scratch_.clear();
        groupStarts_.clear();
    }

    mutable Slots slots_, scratch_;
    mutable PodArray<std::uint64_t> groupStarts_;
};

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
    // The same for keys that share their first `skip` bytes.
    template <class Index>
    [[gnu::always_inline]] int CompareFrom(Index a, Index b, std::size_t skip) const {
        return store.CompareKeys(a, b, skip);
    }
    template <class Index>
    [[gnu::always_inline]] bool LessFrom(Index a, Index b, std::size_t skip) const {
        return store.CompareKeys(a, b, skip) < 0;
    }
    template <class Index>
    [[gnu::always_inline]] KeyHead HeadFrom(Index a, std::size_t skip) const {
        return store.Head(a, skip);
    }
    template <class Index>
    std::size_t Shared(Index a, Index b) const {
        return store.SharedByKeys(a, b);
    }
    // The bytes that a comparison reads: those after the shared start
    // (the keys' common prefix, or the `skip` bytes that the keys compared
    // share).
    template <class Index>
    void Prefetch(Index a, std::size_t skip) const {
        const char* compared = store.starts[a] + (skip > store.commonPrefix ? skip : store.commonPrefix);
        __builtin_prefetch(compared);
        __builtin_prefetch(compared + 15);
    }
    template <class Index>
    void PrefetchEntry(Index a) const {
        __builtin_prefetch(&store.starts[a]);
        __builtin_prefetch(&store.info[a]);
    }
};

// Orders the store's entries, the work shared with the worker; the groups
// of equal keys of a large merge are put in order as the rows are needed
// (see Sequence), those of a small one at once. Null when the merge is to
// stop.
std::shared_ptr<const Sequence> OrderEntries(Work& work);

}  // namespace Merge
