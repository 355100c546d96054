// A merge as a whole (Run) and step by step (Session), its progress and
// its rows.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "lines.h"
#include "merge/merge.h"
#include "ordering.h"
#include "reading.h"
#include "timed.h"
#include "work.h"
#include "worker.h"
#include "writing.h"

namespace Merge {

namespace {

// Checkpoint reports to the callback only after this much steady time has passed since the last
// report; calls in between return true at once.
constexpr double YieldEvery = 0.01;  // seconds of work between yields

}  // namespace

// ------------------------------------------------------------------ work

// The steady clock: the time of day (a single-precision figure that counts
// in steps of 8 ms late in the day, and turns at midnight or with a change
// of the clock) would misjudge a budget of 10 ms.
double Work::ElapsedSinceYield() {
    const double now = Platform::SteadySeconds();
    // A negative lastYield means no report has been made yet: the first call starts the clock and
    // measures 0, so the first checkpoint does not report.
    if (lastYield < 0) lastYield = now;
    return now - lastYield;
}

// Work is split between two threads only when it has at least ParallelFrom items and Helped()
// holds.
bool Work::Shared(std::uint64_t n) const { return n >= ParallelFrom && Helped(); }

bool Work::Checkpoint(Step step, double stepDone, double done) {
    // Once stopped, every later checkpoint returns false without calling the callback again.
    if (stopped) return false;
    if (ElapsedSinceYield() < YieldEvery) return true;
    Progress report;
    report.event = Event::Yield;
    report.step = step;
    report.stepDone = std::clamp(stepDone, 0.0, 1.0);
    report.done = std::clamp(done, 0.0, 1.0);
    if (step == Step::Reading) {
        report.input = reading;
        report.path = underWay;
    }
    // The report carries the work units counted since the previous report, and the count restarts
    // at zero.
    report.work = std::exchange(units, 0);
    // Without a callback the merge always goes on.
    const bool going = !progress || progress(report);
    // The clock restarts after the callback returns, so time spent inside the callback does not
    // use up the next budget.
    lastYield = Platform::SteadySeconds();
    if (!going) stopped = true;
    return going;
}

bool Work::Tell(Event event, Step step, const Rows* rows) {
    if (stopped) return false;
    Progress report;
    report.event = event;
    report.step = step;
    report.rows = rows;
    // Every event other than StepStarted ends its step, so stepDone is 1 for those and 0 for a
    // start.
    const bool ended = event != Event::StepStarted;
    report.stepDone = ended ? 1.0 : 0.0;
    switch (step) {
        case Step::Reading:
            report.input = reading;
            report.path = underWay;
            // Reading's overall share scales the bytes of earlier inputs: with 30 of 120 planned
            // bytes read before, done is ReadShare * 0.25. It is 0 when Expect was not called or
            // the total is zero.
            report.done =
                planned && totalBytes > 0
                    ? std::min(1.0, ReadShare * static_cast<double>(bytesBefore) / static_cast<double>(totalBytes))
                    : 0.0;
            break;
        case Step::Ordering:
            // Ordering runs from ReadShare at its start to ReadShare + OrderShare at its end.
            report.done = ReadShare + (ended ? OrderShare : 0.0);
            break;
        case Step::Writing:
            report.done = ReadShare + OrderShare;
            break;
    }
    report.work = std::exchange(units, 0);
    const bool going = !progress || progress(report);
    if (!going) stopped = true;
    return going;
}

void Work::TellWhatWasLeftOut(const SourceFile& file, const HeadLines& head, std::uint64_t entries, bool emptyBefore,
                              double done) {
    if (entries == 0 && head.count > 0)
        told.push_back({Told::NoEntry, file.path, {}, head.count, !emptyBefore, head.bar});
    else if (head.count > 0 && emptyBefore)
        told.push_back({Told::LinesLeftOut, file.path, {}, head.count});
    // A file without CR is searched to its end, a few megabytes at a time.
    constexpr std::uint64_t Piece = 4 << 20;
    bool cr = false, lf = false;
    // The search stops at the first piece holding a CR. Otherwise it covers the whole file, e.g. a
    // 10 MiB file is searched in pieces of 4, 4 and 2 MiB.
    for (std::uint64_t at = 0; at < file.size && !cr; at += Piece) {
        const std::size_t size = static_cast<std::size_t>(std::min(Piece, file.size - at));
        cr = std::memchr(file.data + at, '\r', size) != nullptr;
        lf = lf || std::memchr(file.data + at, '\n', size) != nullptr;
        Did(size / 64);
        // On a stop the function returns before any LfOnly message is added.
        if (!Checkpoint(Step::Reading, 1.0, done)) return;
    }
    // LfOnly is told only for a non-empty file with at least one LF and no CR anywhere.
    if (file.size > 0 && !cr && lf) told.push_back({Told::LfOnly, file.path, {}});
}

// ------------------------------------------------------------------ rows

namespace {

// The rows of the store: in an order, or in reading order.
class StoreRows final : public RowSource {
public:
    StoreRows(std::shared_ptr<const Store> store, std::shared_ptr<const Sequence> order)
        : store_(std::move(store)), order_(std::move(order)) {}
    std::string Row(std::uint64_t row) const override { return EntryText(*store_, Id(row)); }
    std::size_t InputOf(std::uint64_t row) const override { return store_->files[store_->FileOf(Id(row))].input; }
    std::uint64_t LineOf(std::uint64_t row) const override {
        const std::uint64_t id = Id(row);
        return lines_.LineIn(store_->files[store_->FileOf(id)], store_->starts[id]);
    }

private:
    // With no order, a row number is the entry's id.
    std::uint64_t Id(std::uint64_t row) const { return order_ ? order_->At(row) : row; }

    std::shared_ptr<const Store> store_;
    std::shared_ptr<const Sequence> order_;  // null: reading order
    InputLines lines_;
};

}  // namespace

// The rows share the store, so they stay usable after work.store is replaced.
Rows Work::RowsOf(std::shared_ptr<const Sequence> order, std::uint64_t count) const {
    return Rows(std::make_shared<StoreRows>(store, std::move(order)), count);
}

// --------------------------------------------------------------- session

Session::Session(ProgressCallback progress) : work_(std::make_unique<Work>()) {
    work_->progress = std::move(progress);
    work_->processors = Platform::Processors();
}

Session::~Session() = default;

void Session::Expect(const std::vector<std::string>& inputs) {
    // Standard input, and files whose length cannot be read, add nothing to totalBytes.
    work_->planned = true;
    work_->totalBytes = 0;
    work_->bytesBefore = 0;
    work_->expected = inputs;
    for (const std::string& path : inputs)
        if (path != StandardInput) work_->totalBytes += Platform::FileLength(path).value_or(0);
}

void Session::Read(const std::string& path) {
    // Each step does nothing once the work has stopped.
    if (work_->stopped) return;
    ReadInput(*work_, path);
}

void Session::Arrange() {
    Work& work = *work_;
    // Tell returns false when the callback asks to stop.
    if (work.stopped || !work.Tell(Event::StepStarted, Step::Ordering)) return;
    std::shared_ptr<const Sequence> order = OrderEntries(work);
    // A null order means ordering was stopped.
    if (!order) {
        work.stopped = true;
        return;
    }
    // Keeping the order in the store lets Report give the rows in that order.
    work.store->order = order;
    const Rows rows = work.RowsOf(order, work.store->Count());
    work.Tell(Event::Ordered, Step::Ordering, &rows);
}

void Session::Write(const Output& output) {
    if (work_->stopped) return;
    WriteOutput(*work_, output);
}

std::uint64_t Session::EntryCount() const { return work_->store->Count(); }

bool Session::Stopped() const { return work_->stopped; }

Result Session::Report() const {
    const Work& work = *work_;
    Result result;
    // Without an order, the rows are given in reading order, and only up to work.complete.
    result.rows =
        work.store->order ? work.RowsOf(work.store->order, work.store->Count()) : work.RowsOf(nullptr, work.complete);
    result.inputs = work.inputs;
    result.output = work.output;
    result.messages = work.told;
    result.stopped = work.stopped;
    return result;
}

// ------------------------------------------------------------------- run

Result Run(const Request& request) {
    // Merges run from a progress callback of another one nest; the worker
    // rests when the outermost ends.
    static std::atomic<int> running{0};
    ++running;
    Session session(request.progress);
    Work& work = *session.work_;
    session.Expect(request.inputs);
    Rows timed;
    try {
        // Time order reads, orders and writes by itself. Its rows replace those from Report below.
        if (request.order == Order::Time) {
            timed = RunTimed(work, request);
        } else {
            for (const std::string& path : request.inputs) {
                session.Read(path);
                // A stop while reading skips the remaining inputs; Arrange and Write then return
                // at once.
                if (work.stopped) break;
            }
            session.Arrange();
            session.Write(request.output);
        }
    } catch (const std::bad_alloc&) {
        // The entries, or an input that cannot be mapped, do not fit in
        // memory: nothing is written, and the entries go.
        timed = Rows();
        // Every entry read so far is dropped, and work.complete goes back to 0 to match.
        work.store = std::make_shared<Store>();
        work.complete = 0;
        // The message names the input that was under way when memory ran out.
        work.told.push_back({Told::TooLarge, work.underWay, {}});
    }
    Result result = session.Report();
    if (request.order == Order::Time) result.rows = timed;
    // Only the outermost of any nested runs puts the worker to rest.
    if (--running == 0) Worker::Instance().Rest();
    return result;
}

}  // namespace Merge
