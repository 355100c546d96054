// The reading step: an input's bytes split into lines and entries.
#include "reading.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "input.h"
#include "scan.h"
#include "worker.h"

namespace Merge {

namespace {

constexpr std::uint64_t SplitChunk = 1 << 20;
constexpr std::uint64_t ParallelSplitFrom = 8 << 20;  // bytes of a file

// Where a splitting of lines stands: the start of the line under way, its
// first "|" so far (null when none) and whether it holds "|  " so far.
struct LineScan {
    const char* start;
    const char* firstBar = nullptr;
    bool blanks = false;
};

// Splits the bytes [from, to) of a file into lines, going on from `scan`
// (the line under way starts at or before `from`; any part of a file may
// be split, a line end or not at its ends). For each line that ends calls
// line(start, firstBar, startsEntry, rewrite): its start, its first "|"
// (null when none), whether it starts an entry (a "|" and no "|  "), and
// whether its line end is a lone CR or missing. When `to` is `fileEnd`,
// the line under way ends there.

template <class Line>
void ScanLines(LineScan& scan, const char* from, const char* to, const char* fileEnd, Line&& line) {
    const char* start = scan.start;
    const char* firstBar = scan.firstBar;
    bool blanks = scan.blanks;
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
    // A CR just before `from` took its LF along: that LF is no line's.
    const char* p = std::max(from, start);
#if defined(__SSE2__)
    // Sixty-four bytes at a time: a mask of the CRs and bars among them.
    while (to - p >= 64) {
        __builtin_prefetch(p + ScanAhead);
        std::uint64_t mask = MaskOf(p, '\r', '|');
        while (mask) {
            const char* at = p + std::countr_zero(mask);
            mask &= mask - 1;
            if (*at == '|')
                bar(at);
            else
                lineEnd(at);
        }
        p += 64;
    }
#endif
    for (; p < to; ++p) {
        if (*p == '|')
            bar(p);
        else if (*p == '\r')
            lineEnd(p);
    }
    // The last line of a file that does not end with a line end.
    if (to == fileEnd && start < fileEnd) {
        line(start, firstBar, firstBar && !blanks, true);
        start = fileEnd;
        firstBar = nullptr;
        blanks = false;
    }
    scan = {start, firstBar, blanks};
}

// Splits [from, to) (as ScanLines) into the store's entries, counting its
// lines into `lines`; the file's entries begin at `fileFirst`.
void SplitLines(Store& store, std::uint64_t fileFirst, HeadLines& head, std::uint64_t& lines, LineScan& scan,
                const char* from, const char* to, const char* fileEnd) {
    // Counted in a local of its own, which no store of an entry may alias.
    std::uint64_t count = 0;
    ScanLines(scan, from, to, fileEnd, [&](const char* start, const char* firstBar, bool startsEntry, bool rewrite) {
        ++count;
        if (startsEntry)
            store.AddEntry(start, static_cast<std::uint64_t>(firstBar - start), fileEnd - firstBar < 16);
        else if (store.Count() == fileFirst) [[unlikely]]
            head.Add(firstBar);
        if (rewrite) store.MarkLast(RewriteMark);
    });
    lines += count;
}

// Entries appended from the worker's half at a time, between checkpoints.
constexpr std::uint64_t AppendChunk = 1 << 18;

}  // namespace

void ReadInput(Work& work, const std::string& path) {
    work.underWay = path;
    work.reading = work.inputs.size();
    if (!work.Tell(Event::StepStarted, Step::Reading)) return;
    std::shared_ptr<Store> store = work.store;
    work.inputs.emplace_back();
    work.inputs.back().path = path;
    std::shared_ptr<const Platform::FileView> view = OpenInput(work, path, work.inputs.back());
    if (!view) return;
    work.inputs.back().read = true;
    store->order.reset();
    const bool emptyBefore = store->Count() == 0;

    SourceFile file;
    file.view = view;
    file.data = view->Data();
    file.size = static_cast<std::uint64_t>(std::max<std::int64_t>(view->Size(), 0));
    file.firstEntry = store->Count();
    file.path = path;
    file.input = work.inputs.size() - 1;
    if (view->Mapped()) {
        if (auto time = Platform::LastWriteTime(path)) file.identity = time->identity;
    }
    store->files.push_back(file);

    const std::int64_t totalBytes = work.planned ? work.totalBytes : static_cast<std::int64_t>(file.size);
    const std::int64_t bytesBefore = work.planned ? work.bytesBefore : 0;
    const char* end = file.data + file.size;
    // A large file is split by two threads: this one takes its first half
    // into the store, the worker the rest into entries of its own, which are
    // appended after.
    const char* half = end;
    if (file.size >= ParallelSplitFrom && work.Helped()) {
        const char* middle = file.data + file.size / 2;
        if (const char* cr =
                static_cast<const char*>(std::memchr(middle, '\r', static_cast<std::size_t>(end - middle)))) {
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
        double overall =
            totalBytes > 0 ? ReadShare * static_cast<double>(bytesBefore + done) / static_cast<double>(totalBytes) : 0;
        return work.Checkpoint(Step::Reading, fileShare, overall);
    };
    // Splits [from, to) chunk by chunk, a line under way going on from one
    // chunk to the next (a line of any length is split a chunk at a time).
    // The pages of each chunk are made ready in one go before it is split.
    auto chunks = [end, &file](const char* from, const char* to, auto&& split, auto&& after) {
        LineScan scan{from};
        while (from < to) {
            const char* until = to - from > static_cast<std::ptrdiff_t>(SplitChunk) ? from + SplitChunk : to;
            file.view->Prepare(from - file.data, until - from + 4096);
            split(scan, from, until, end);
            from = until;
            if (!after(from)) return false;
        }
        // A part ends after a line end, unless the file changed under the
        // reading (its lost pages read as zeros): the line left open ends
        // with the part.
        if (scan.start < to) [[unlikely]] {
            split(scan, to, to, to);
            return after(to);
        }
        return true;
    };
    // The worker's entries go into arrays kept from file to file.
    Entries later = std::move(work.spare);
    later.Reset();
    struct KeepArrays {
        Entries& later;
        Entries& spare;
        ~KeepArrays() { spare = std::move(later); }
    } keep{later, work.spare};
    bool laterHeadRewrite = false;  // a line in front of later's first entry
    HeadLines ownHead, laterHead;
    std::uint64_t ownLines = 0, laterLines = 0;
    bool done = RunBoth(
        half < end,
        [&] {
            return chunks(
                file.data, half,
                [&](LineScan& scan, const char* from, const char* to, const char* e) {
                    SplitLines(*store, file.firstEntry, ownHead, ownLines, scan, from, to, e);
                },
                [&](const char* at) {
                    const std::uint64_t now = static_cast<std::uint64_t>(at - file.data);
                    work.Did((now - ownDone) / 64);
                    ownDone = now;
                    return checkpoint();
                });
        },
        [&] {
            return chunks(
                half, end,
                [&](LineScan& scan, const char* from, const char* to, const char* e) {
                    std::uint64_t count = 0;  // as in SplitLines
                    ScanLines(scan, from, to, e,
                              [&](const char* start, const char* firstBar, bool startsEntry, bool rewrite) {
                                  ++count;
                                  if (startsEntry)
                                      later.AddEntry(start, static_cast<std::uint64_t>(firstBar - start),
                                                     e - firstBar < 16);
                                  else if (later.Count() == 0) [[unlikely]]
                                      laterHead.Add(firstBar);
                                  if (rewrite) {
                                      if (later.Count() > 0)
                                          later.MarkLast(RewriteMark);
                                      else
                                          laterHeadRewrite = true;
                                  }
                              });
                    laterLines += count;
                },
                [&](const char* at) {
                    laterDone = static_cast<std::uint64_t>(at - half);
                    return !stop.load();
                });
        },
        checkpoint, stop);
    InputReport& report = work.inputs.back();
    report.lines = ownLines + laterLines;
    if (!done) {
        report.bytes = file.size;
        report.entries = store->Count() - file.firstEntry;
        return;
    }
    if (store->Count() == file.firstEntry) {
        ownHead.count += laterHead.count;
        ownHead.bar |= laterHead.bar;
    }
    if (laterHeadRewrite) store->MarkLast(RewriteMark);
    // The worker's entries join the store a stretch at a time, each shared
    // by the two threads in a large file.
    bool appended = store->Append(later, [&](std::uint64_t count, auto&& copy) {
        for (std::uint64_t from = 0; from < count; from += AppendChunk) {
            const std::uint64_t to = std::min(count, from + AppendChunk), middle = from + (to - from) / 2;
            if (!RunBoth(
                    work.Shared(count), [&] { return copy(from, middle), true; },
                    [&] { return copy(middle, to), true; }, checkpoint, stop))
                return false;
            work.Did(work.Shared(count) ? middle - from : to - from);
            if (!checkpoint()) return false;
        }
        return true;
    });
    if (!appended) {
        report.bytes = file.size;
        report.entries = store->Count() - file.firstEntry;
        return;
    }
    if (view->Changed()) {
        store->CutFile(store->files.size() - 1,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(view->IntactSize(), 0)), true);
        work.TellChanged(store->files.back());
    }
    store->MarkLast(LastInFileMark);
    const double readAll = totalBytes > 0
                               ? ReadShare * static_cast<double>(bytesBefore + static_cast<std::int64_t>(file.size)) /
                                     static_cast<double>(totalBytes)
                               : 0;
    work.TellWhatWasLeftOut(store->files.back(), ownHead, store->Count() - file.firstEntry, emptyBefore,
                            std::min(ReadShare, readAll));
    if (work.planned) work.bytesBefore += static_cast<std::int64_t>(file.size);
    report.bytes = store->files.back().size;
    report.entries = store->Count() - file.firstEntry;
    report.linesLeftOut = emptyBefore ? ownHead.count : 0;
    work.complete = store->Count();
    const Rows rows = work.RowsOf(nullptr, work.complete);
    work.Tell(Event::InputRead, Step::Reading, &rows);
}

}  // namespace Merge
