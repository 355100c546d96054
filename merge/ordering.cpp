#include "ordering.h"

#include <limits>

#include "work.h"

namespace Merge {

namespace {

// Orders the store's entries with Index numbers, the work shared with the
// worker; the groups of equal keys are put in order as the rows are
// needed (see Sequence). Null when the merge is to stop.
template <class Index>
std::shared_ptr<const Sequence> OrderWith(Work& run) {
    const Store& store = *run.store;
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
    auto share = [&] { return stageBase + stageShare * std::min(0.99, static_cast<double>(work.load()) / stageUnits); };
    auto ownTick = [&](std::uint64_t units) {
        work += units;
        run.Did(units);
        double f = share();
        return run.Checkpoint(Step::Ordering, f, ReadShare + OrderShare * f);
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
        for (Index lo = from; lo < to;) {
            const Index hi = to - lo > (Index{1} << 18) ? lo + (Index{1} << 18) : to;
            orderer.PassZeroFromRecords(store.records.data(), lo, hi);
            if (!tick((hi - lo) / 2)) return false;
            lo = hi;
        }
        for (std::size_t s = 0; s < starts.size(); ++s) {
            Index lo = starts[s], hi = s + 1 < starts.size() ? starts[s + 1] : n;
            if (lo >= from && hi <= to && !orderer.SortSegment(lo, hi, tick)) return false;
        }
        return true;
    };
    stage(0, 0.5, 2.0 * n);
    const bool parallel = run.Shared(n);
    // The later half's work: the worker's, or this thread's after the first
    // half (then with this thread's checkpoints).
    auto laterTick = [&](std::uint64_t units) { return parallel ? helperTick(units) : ownTick(units); };
    if (!RunBoth(
            parallel, [&] { return sortPart(0, middle, ownTick); }, [&] { return sortPart(middle, n, laterTick); },
            wait, stop))
        return nullptr;

    stage(0.5, 0.5, n / 2);
    auto mergePlan = orderer.PlanMerge(starts);
    if (mergePlan.from.empty()) {
        if (!orderer.MarkGroups(ownTick)) return nullptr;
    } else {
        typename Ordering::Orderer<Index, StoreKeys>::EdgeMarks first, second;
        if (!RunBoth(
                parallel, [&] { return orderer.MergePart(mergePlan, 0, first, ownTick); },
                [&] { return orderer.MergePart(mergePlan, 1, second, laterTick); }, wait, stop))
            return nullptr;
        orderer.FinishMerge(first, second);
    }

    if (orderer.Slots() != slots.data()) slots.swap(scratch);
    return std::make_shared<SequenceOf<Index>>(std::move(slots), std::move(scratch), orderer.TakeGroupStarts());
}

}  // namespace

std::shared_ptr<const Sequence> OrderEntries(Work& work) {
    const std::uint64_t n = work.store->Count();
    std::shared_ptr<const Sequence> order =
        n < std::numeric_limits<std::uint32_t>::max() ? OrderWith<std::uint32_t>(work) : OrderWith<std::uint64_t>(work);
    if (!order) return nullptr;
    // A large merge leaves the groups of equal keys to the writing, whose
    // worker has time for them; a small one settles them now. So does a
    // stretch of rows too long to settle between two yields of the writing
    // (a group of many equal keys), as nobody sees the rows yet; its share
    // of the step lies past the stages above and short of the end.
    const Sequence::Tick tick = [&work](std::uint64_t units) {
        work.Did(units);
        return work.Checkpoint(Step::Ordering, 0.999, ReadShare + OrderShare * 0.999);
    };
    if (!order->SettleLong(work.Shared(n) ? Sequence::LongStretch : 0, tick)) return nullptr;
    return order;
}

}  // namespace Merge
