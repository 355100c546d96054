// The writing step: the entries in merged order, gathered into blocks of
// bytes by two threads and written by the merge's thread.
#include "writing.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "destination.h"
#include "ordering.h"
#include "worker.h"

namespace Merge {

namespace {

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
// that is that same file (a "Combined.txt" merged again with the logs) away from
// under its entries: such an input's mapped bytes are copied first.
void KeepInputsThatAre(Store& store, const std::string& path) {
    bool mapped =
        std::any_of(store.files.begin(), store.files.end(), [](const SourceFile& f) { return f.identity != 0; });
    if (!mapped) return;
    std::optional<Platform::FileTime> output = Platform::LastWriteTime(path);
    if (!output || output->identity == 0) return;
    for (std::size_t f = 0; f < store.files.size(); ++f) {
        SourceFile& file = store.files[f];
        if (file.identity != output->identity) continue;
        auto copy = std::make_shared<CopiedBytes>(file.data, file.size);
        const char* old = file.data;
        std::uint64_t last = f + 1 < store.files.size() ? store.files[f + 1].firstEntry : store.Count();
        for (std::uint64_t id = file.firstEntry; id < last; ++id)
            store.starts[id] = copy->Data() + (store.starts[id] - old);
        file.view = copy;
        file.data = copy->Data();
        file.identity = 0;
    }
}

// A block of output holds at most RowsPerBlock rows and about BlockBytes
// bytes: the rows of a block are as many as BlockBytes holds at the
// entries' average size. Stretches of WriteDirectly bytes or more are
// never copied, and once a block has gathered BlockBytes, the rest of its
// rows are written from the files as they stand too: the blocks in flight
// hold a few megabytes whatever the entries' sizes.
constexpr std::uint64_t RowsPerBlock = 8192;
constexpr std::size_t BlockBytes = 2 << 20;
constexpr std::size_t WriteDirectly = 64 << 10;

std::uint64_t RowsPerBlockFor(const Store& store) {
    const std::uint64_t n = store.Count();
    if (n == 0) return RowsPerBlock;
    const std::uint64_t average = std::max<std::uint64_t>(store.BytesOfEntries() / n, 1);
    return std::clamp<std::uint64_t>(BlockBytes / average, 1, RowsPerBlock);
}

// Gathers the bytes of rows [from, to) into a block; `yield` as for
// Sequence::Settle. Returns the units of work of the settling done here.
std::uint64_t GatherRows(const Store& store, const Sequence* order, std::uint64_t from, std::uint64_t to,
                         OutBlock& block, const Sequence::Yield* yield = nullptr) {
    const std::uint64_t settling = order ? order->Settle(from, to, yield) : 0;
    block.Clear();
    auto sink = [&](const char* data, std::size_t size) {
        if (size >= WriteDirectly || block.bytes.size() + size > BlockBytes)
            block.Direct(data, size);
        else
            block.Copy(data, size);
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
    block.Close();
    return settling;
}

// Writes every row, in order, to the output; stops at the first failing
// write, or when the merge is to stop at a yield.
Written WriteRows(Work& work, Destination& output) {
    const Store& store = *work.store;
    std::shared_ptr<const Sequence> order = store.order;
    const std::uint64_t n = store.Count();
    Platform::ReserveRoom(output.Number(), static_cast<std::int64_t>(store.BytesOfEntries()));
    const std::uint64_t perBlock = RowsPerBlockFor(store);
    const std::uint64_t blocks = (n + perBlock - 1) / perBlock;
    auto rows = [n, perBlock](std::uint64_t block) { return std::min(n, (block + 1) * perBlock); };
    bool ended = false, failed = false;
    auto checkpoint = [&](std::uint64_t rowsDone) {
        double share = n ? static_cast<double>(rowsDone) / static_cast<double>(n) : 1.0;
        if (!work.Checkpoint(Step::Writing, share, ReadShare + OrderShare + (1 - ReadShare - OrderShare) * share))
            ended = true;
        return !ended;
    };
    BlockQueue<OutBlock> ring(blocks);
    auto gather = [&](std::uint64_t block) {
        GatherRows(store, order.get(), block * perBlock, rows(block), ring.Buffer(block));
    };
    // The merge's thread yields while it waits for the worker to put a
    // large group in order (one it puts in order itself it does in one go).
    std::uint64_t writtenRows = 0;
    const Sequence::Yield yield = [&](std::uint64_t units) {
        work.Did(units);
        checkpoint(writtenRows);
    };
    auto gatherHere = [&](std::uint64_t block) {
        OutBlock& out = ring.Buffer(block);
        const std::uint64_t settling = GatherRows(store, order.get(), block * perBlock, rows(block), out, &yield);
        work.Did(settling + rows(block) - block * perBlock + out.bytes.size() / 64);
    };
    // The worker gathers blocks as long as there are any to take.
    std::optional<WorkerJob> helper;
    if (work.Shared(n)) {
        helper.emplace([&] {
            std::unique_lock<std::mutex> lock(ring.mutex);
            for (;;) {
                std::uint64_t block = 0;
                bool taken = false, done = false;
                // While the writing holds the work up, the worker puts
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
        BlockQueue<OutBlock>& ring;
        std::optional<WorkerJob>& helper;
        ~StopOnExit() {
            ring.Stop();
            helper.reset();
        }
    } stopOnExit{ring, helper};
    for (std::uint64_t block = 0; block < blocks && !ended && !failed; ++block) {
        std::unique_lock<std::mutex> lock(ring.mutex);
        while (!ring.IsReady(block)) {
            // Not ready: gather a block here (the worker may have taken
            // this one), else wait.
            std::uint64_t mine = 0;
            bool done = false;
            if (ring.Take(block + BlockQueue<OutBlock>::Slots, mine, done)) {
                lock.unlock();
                gatherHere(mine);
                lock.lock();
                ring.Gathered(mine);
                continue;
            }
            ring.WaitAWhile(lock);
            lock.unlock();
            bool going = checkpoint(block * perBlock);
            lock.lock();
            if (!going) break;
        }
        if (ended) break;
        lock.unlock();
        const OutBlock& out = ring.Buffer(block);
        // Long stretches (an entry of gigabytes) are written a few
        // megabytes at a time, with a checkpoint after each.
        for (const OutBlock::Piece& piece : out.pieces) {
            const char* data = out.DataOf(piece);
            for (std::size_t at = 0; at < piece.size && !failed && !ended;) {
                const std::size_t size = std::min(piece.size - at, BlockBytes);
                if (!output.Write(data + at, size)) failed = true;
                at += size;
                work.Did(size / 64);
                if (at < piece.size) checkpoint(writtenRows);
            }
            if (failed || ended) break;
        }
        lock.lock();
        ring.Written(block);
        lock.unlock();
        writtenRows = rows(block);
        if (!failed) checkpoint(rows(block));
    }
    return ended ? Written::Ended : failed ? Written::Failed : Written::Done;
}

// Asks every input whether it changed while it was read; an input cut
// shorter loses the entries past its cut. True when one was cut now.
bool CutChangedFiles(Work& work) {
    Store& store = *work.store;
    bool cut = false;
    for (std::size_t f = 0; f < store.files.size(); ++f) {
        SourceFile& file = store.files[f];
        if (!file.view->Changed()) continue;
        work.TellChanged(file);
        const std::uint64_t intact = static_cast<std::uint64_t>(std::max<std::int64_t>(file.view->IntactSize(), 0));
        if (intact >= file.size) continue;
        store.CutFile(f, intact, false);
        cut = true;
    }
    return cut;
}

}  // namespace

void WriteOutput(Work& work, const Output& to) {
    WriteMergeOutput(
        work, to,
        [&](const std::string& path) {
            if (!path.empty()) KeepInputsThatAre(*work.store, path);
        },
        [&](Destination& output) { return WriteRows(work, output); }, [&] { return CutChangedFiles(work); });
}

}  // namespace Merge
