// What one merge holds while it runs: its entries, what it has to tell,
// its reports and its progress. Internal to the merge; used by the merge's
// thread only (the worker reads the entries of the store, nothing else).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entries.h"
#include "merge/merge.h"

namespace Merge {

// Shares of a whole merge, for the overall progress.
constexpr double ReadShare = 0.4, OrderShare = 0.35;

// The most work, in units, that any step does on the merge's thread
// between two checkpoints (a few milliseconds on a slow processor).
constexpr std::uint64_t YieldUnits = 1 << 18;

struct DecodedAhead;

struct Work {
    ProgressCallback progress;
    std::shared_ptr<Store> store = std::make_shared<Store>();
    // Arrays for the entries of the second half of a file, kept from file
    // to file.
    Entries spare;

    std::vector<Message> told;
    std::vector<InputReport> inputs;
    OutputReport output;
    std::string underWay;  // the input being read (an input too large is that one)
    bool stopped = false;
    // The entries of the inputs read to their end (a stop while reading
    // leaves the entries of the input under way incomplete).
    std::uint64_t complete = 0;

    // The bytes of the inputs expected, for the overall progress of reading.
    std::int64_t totalBytes = 0;
    std::int64_t bytesBefore = 0;  // in the inputs already read
    bool planned = false;
    std::vector<std::string> expected;  // the inputs about to be read, when planned
    // Compressed inputs decoded with an earlier one, until their turn (input.h).
    std::shared_ptr<DecodedAhead> ahead;

    std::size_t reading = 0;  // the number of the input being read
    double lastYield = -1;    // the steady clock at the last yield; -1: none yet
    // The processors the merge may run on, looked at when it starts.
    unsigned processors = 1;
    // Whether the worker has a processor of its own to run on beside the
    // merge's thread (on one, the two threads would only take turns, and
    // sharing the work costs).
    bool Helped() const { return processors >= 2; }
    // Whether work on `n` entries is shared with the worker: enough of them
    // to pay for it, and a processor for the worker.
    bool Shared(std::uint64_t n) const;

    // Work done on this thread since the last report, in units (see
    // Progress::work); every step adds its units before its checkpoints.
    std::uint64_t units = 0;
    void Did(std::uint64_t done) { units += done; }

    // Called often during the work, at most YieldUnits units apart; when
    // about 10 ms have passed since the last yield, reports the progress.
    // False when the merge is to stop.
    bool Checkpoint(Step step, double stepDone, double done);
    // Reports an event; false when the merge is to stop.
    bool Tell(Event event, Step step, const Rows* rows = nullptr);

    // The store's rows in `order` (null: reading order).
    Rows RowsOf(std::shared_ptr<const Sequence> order, std::uint64_t count) const;

    void TellChanged(SourceFile& file) {
        if (file.toldChanged) return;
        file.toldChanged = true;
        told.push_back({Told::Changed, file.path, {}});
    }
    // The notes on a file just read: lines in front of the merge's first
    // entry left out, a file without an entry, LF line ends only. A file
    // with a CR shows it within its first line; only a file of one line is
    // searched (`done`: the merge's share done, for the checkpoints).
    void TellWhatWasLeftOut(const SourceFile& file, const HeadLines& head, std::uint64_t entries, bool emptyBefore,
                            double done);

private:
    double ElapsedSinceYield();
};

}  // namespace Merge
