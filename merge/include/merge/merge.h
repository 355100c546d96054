// The merge of log files: reads every input into entries (a line that holds
// a "|" and no "|  " starts an entry; every other line continues the entry
// before it), orders the entries by their key (the text in front of the
// first "|") in the order the exchange loop of the first version gave, and
// writes them, every line ending with CR LF.
//
// That is the classic order, the default. A merge in time order
// (Order::Time, TimeOptions) finds entries by the time stamps their first
// lines begin with, orders them by absolute time and writes them with each
// line end made CR LF (or LF); it reads, reports, yields and writes its
// output as the classic one does, single-threaded.
//
// The engine knows no window and no control: a caller (the window's drop,
// `plaitor merge`) builds a Request, calls Run and reads the Result. What
// the caller shows while the merge runs it learns from the progress
// callback, which is also where it may ask the merge to stop.
//
// What is read. An input holds text as it stands, or compressed (gzip,
// zstd, bzip2, xz, recognised by their first bytes, never by a name), or
// text with a byte-order mark: a UTF-8 mark is left out, UTF-16 is read as
// UTF-8 (decode/decode.h). Standard input is an input of its own name
// (StandardInput), read to its end once and decoded as a file is. A
// damaged or cut-short compressed input is merged as far as it could be
// decoded, and told (a failure); one in a format the build cannot read is
// told and not merged.
//
// How the work is done. An input of plain text is mapped into memory where
// the platform can (Platform::MapFile), else read whole; an entry is a place
// in those bytes (no text per line). A compressed or UTF-16 input is
// decoded into memory the merge holds until it ends (the compressed bytes
// go once decoded); the compressed inputs of a merge are decoded two at a
// time, on the caller's thread's behalf by two threads, while the caller's
// thread reports the progress. The order is computed in O(n log n) (order.h;
// the loop itself stays as the reference in merge/literal.h). The output is
// written in large blocks. Sizes, offsets and counts are 64-bit; the
// ordering works with 32-bit entry numbers below 2^32 - 1 entries and with
// 64-bit ones above. An input that is the output file itself (a
// "Combined.txt" merged again) is copied into memory before the output is
// replaced.
//
// Threads. Everything runs on the caller's thread, and the progress
// callback is always called there, except that large work is shared with
// one worker thread at a time (worker.h): a file of 8 MB or more is split
// into lines by two threads (a half each), and in merges of 100,000 entries
// or more the ordering and the gathering of the output's bytes are shared
// too. Compressed inputs of 1 MB or more in all are decoded by the worker
// and a thread of the merge's own while the caller's thread waits and
// reports. The worker calls no platform operation and only reads the
// entries (or decodes bytes it was handed).
//
// Yielding and progress. Reading, ordering and writing call the progress
// callback about every 10 ms of work (by Platform::SteadySeconds),
// not per line, with Event::Yield; they call it also when a step or an
// input starts, when an input has been read and when the ordering is done.
// Every stretch of work between two looks at the clock is bounded (a few
// hundred thousand entries or a few megabytes, whatever the shape of the
// input), also while the merge's thread waits for the worker.
// A callback that returns false stops the merge where it is: nothing more is
// read, ordered or written, and an output being written is left untouched.
//
// Output. A file path is written to a new file beside it
// (Platform::NewFile), flushed, closed and put in place of the old one,
// every result checked: on any failure, and on a stop during the writing,
// the old file stays as it was and the new one is deleted. An output that
// is something other than a file or a folder (a FIFO, a device), and the
// standard output, are written directly, each write checked.
//
// What a merge has to tell (failures and notes) comes back as Messages: an
// output that cannot be written, an input too large to merge in memory (the
// merge then stops before writing, the output untouched), an input that
// changed while it was read (a file cut shorter, emptied, removed, replaced
// or rewritten: what was read is merged, a mapped page the file lost reads
// as nothing of the file), and notes on what the reading rules left out or
// joined.
//
// A merge keeps its files and entries to itself, so a merge run from a
// progress callback of another one cannot harm it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stamp/stamp.h"

namespace Merge {

// ---------------------------------------------------------------- request

// Where the merged bytes go.
enum class OutputKind {
    File,            // `path`: replaced by a complete new file, or left as it was
    StandardOutput,  // the standard output the process was given
    None,            // nowhere: the entries are read and ordered only
};
struct Output {
    OutputKind kind = OutputKind::None;
    std::string path;  // File: in the core's Windows path form
};

// The order of the entries.
enum class Order {
    ExchangeLoop,  // exactly the order of the first version's exchange loop
    Time,          // by the time stamps of the lines (TimeOptions)
};

// How a merge in time order reads and writes. An entry starts at a line
// that begins with a time stamp (stamp/stamp.h: this system's own, ISO 8601,
// syslog, web-server access logs, or `stamp`), found per file from its first
// stamped line; every other line continues the entry before it, and the
// lines before a file's first stamp go with its first entry. CR, CR LF and
// LF each end a line. A file in which no stamp is recognised is one entry
// without a time, before all others (Told::NoStamp). Entries are ordered by
// their absolute time; equal times keep the order of the inputs, and within
// an input the order of the file. Stamps without a year (syslog) take the
// year that puts the file's last entry at or before the file's last-write
// time, and a month that goes back starts the next year.
struct TimeOptions {
    std::string stamp;             // a Stamp::Pattern tried first for every input; empty: none
    std::optional<int> utcOffset;  // stamps without an offset: this many seconds east of UTC; empty: the host's zone
    std::optional<Stamp::Ticks> since;  // only entries at or after this time...
    std::optional<Stamp::Ticks> until;  // ...and before this one (a range drops the entries without a time)
    bool labels = false;                // "[name] " in front of each entry (the input's name without its folder)
    bool lf = false;                    // lines end with LF instead of CR LF
};

// The step of a merge that a progress report is about.
enum class Step { Reading, Ordering, Writing };

// Why the progress callback is called.
enum class Event {
    Yield,        // about 10 ms of work have passed since the last report
    StepStarted,  // a step begins; in Reading, at every input
    InputRead,    // an input has been read (not when it could not be, or on a stop)
    Ordered,      // the ordering is done
};

class Rows;

struct Progress {
    Event event = Event::Yield;
    Step step = Step::Reading;
    double stepDone = 0;    // share of the step done, 0..1 (reading: of this input)
    double done = 0;        // share of the whole merge done, 0..1 (a guess)
    std::size_t input = 0;  // Reading: the input's number, from 0
    std::string_view path;  // Reading: the input's path
    // InputRead: the entries read so far, in reading order; Ordered: every
    // entry in merged order. Null otherwise. Valid during the call; copy it
    // to keep it.
    const Rows* rows = nullptr;
    // The work done on the caller's thread since the previous report, in
    // units of about one entry handled or 64 bytes read: a measure of the
    // time between reports that does not depend on the clock.
    std::uint64_t work = 0;
};

// Called on the caller's thread; returns false to ask the merge to stop.
using ProgressCallback = std::function<bool(const Progress&)>;

// The name of standard input among a Request's inputs, and in what a merge
// reports about it. (A file of that name is named with its folder: ".\-".)
inline constexpr std::string_view StandardInput = "-";

struct Request {
    // The files to merge, in this order, in the core's Windows path form;
    // StandardInput among them is the process's standard input.
    std::vector<std::string> inputs;
    Output output;
    Order order = Order::ExchangeLoop;
    TimeOptions time;  // for Order::Time
    // Options that later kinds of merge need (following growing inputs)
    // are added here, each with its default giving today's merge.
    ProgressCallback progress;  // empty: no reports, never stops
};

// ----------------------------------------------------------------- result

// Where rows come from: the entries of one kind of merge. Internal.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The text of a row below the count the Rows were made with.
    virtual std::string Row(std::uint64_t row) const = 0;
    // The input a row's entry came from (its number in Result::inputs), and
    // the number, from 1, of the entry's first line in it.
    virtual std::size_t InputOf(std::uint64_t row) const = 0;
    virtual std::uint64_t LineOf(std::uint64_t row) const = 0;
};

// The entries of a merge, row by row: in reading order (while reading) or
// in merged order. Copies share the entries; the entries stay as long as a
// copy does. Any thread may read rows; the first read of a row of a large
// merge may put its group of equal keys in order (a few milliseconds).
class Rows {
public:
    Rows() = default;
    Rows(std::shared_ptr<const RowSource> source, std::uint64_t count)
        : source_(std::move(source)), count_(source_ ? count : 0) {}
    std::uint64_t Count() const { return count_; }
    // The entry's text, its lines joined by CR LF (no line end at its end;
    // in time order with its label when labels were asked for); empty text
    // for a row at or past Count().
    std::string Row(std::uint64_t row) const { return row < count_ ? source_->Row(row) : std::string(); }
    // Where a row's entry came from: the input's number in Result::inputs
    // (NoInput for a row at or past Count()), and the number, from 1, of
    // the entry's first line in that input (0 past Count()). The line
    // numbers of an input are counted when first asked for, a megabyte at a
    // time as far as needed.
    static constexpr std::size_t NoInput = static_cast<std::size_t>(-1);
    std::size_t InputOf(std::uint64_t row) const { return row < count_ ? source_->InputOf(row) : NoInput; }
    std::uint64_t LineOf(std::uint64_t row) const { return row < count_ ? source_->LineOf(row) : 0; }

private:
    std::shared_ptr<const RowSource> source_;
    std::uint64_t count_ = 0;
};

// What a merge has to tell about one file.
enum class Told {
    CannotWrite,   // failure: the output cannot be written
    TooLarge,      // failure: an input does not fit in memory
    Changed,       // failure: an input changed while it was read
    LinesLeftOut,  // note: lines before the first entry of the merge
    NoEntry,       // note: a file none of whose lines starts an entry
    LfOnly,        // note: a file with LF line ends only
    CutShort,      // failure: compressed data ends in the middle (what came before is merged)
    Damaged,       // failure: compressed data is damaged (what came before is merged)
    CannotDecode,  // failure: compressed in a format this build cannot read (not merged)
    NoStamp,       // note: in time order, a file in which no time stamp is recognised
};
struct Message {
    Told kind;
    std::string path;         // the file it is about; empty: standard output
    std::string reason;       // CannotWrite: why, in the host's words
    std::uint64_t lines = 0;  // LinesLeftOut, NoEntry: how many lines
    bool joined = false;      // NoEntry: joined to the entry before them
    bool bar = false;         // NoEntry: some line holds a "|" (and "|  ")
    // CutShort, Damaged, CannotDecode: the compression ("gzip", "zstd",
    // "bzip2", "xz"), and the bytes decompressed before the damage.
    std::string format{};
    std::uint64_t bytes = 0;
};
// True for a failure (the command line exits 1, the window shows a box).
bool IsFailure(const Message& message);
// The text the user reads, with `shown` for the file's path:
// "plaitor: cannot write PATH: reason", "plaitor: PATH changed while it was
// read", "plaitor: PATH: 3 lines before the first entry left out",
// "plaitor: PATH: gzip data cut short after 1048576 bytes", ...
std::string MessageText(const Message& message, const std::string& shown);

// What was read of one input.
struct InputReport {
    std::string path;
    bool read = false;        // false: the path could not be opened
    std::string reason;       // why not, in the host's words
    std::uint64_t bytes = 0;  // of the input, as read (less when it was cut shorter meanwhile)
    std::uint64_t lines = 0;
    std::uint64_t entries = 0;
    std::uint64_t linesLeftOut = 0;  // before the merge's first entry, in no entry
    // The file read (Platform::FileIdentity::identity; 0: not known, as for
    // standard input): following knows a file put in its place since.
    std::uint64_t identity = 0;
};

// What was written.
struct OutputReport {
    std::string path;         // File: the path; empty otherwise
    bool written = false;     // the output is complete (a file: in place)
    std::uint64_t bytes = 0;  // written by the last attempt
    std::string reason;       // not written after an attempt: why (empty on a stop)
};

struct Result {
    // Merged order; after a stop before the ordering was done, the entries of
    // the inputs read to their end, in reading order.
    Rows rows;
    std::vector<InputReport> inputs;  // one per input read or tried, in order
    OutputReport output;
    std::vector<Message> messages;  // failures and notes, in the order they arose
    bool stopped = false;           // the progress callback asked to stop
};

// Runs a whole merge: reads every input, orders, writes the output. Never
// throws for a file that cannot be read or written, nor when the entries do
// not fit in memory (Told::TooLarge, nothing written).
Result Run(const Request& request);

// -------------------------------------------------------- step by step

// The steps Run is made of, for a caller that runs them one at a time (the
// window's procedures). A session holds its entries until it goes; every
// step reports through the session's progress callback, and a step after a
// stop does nothing. Read, Order and Write may throw std::bad_alloc when
// the entries do not fit in memory (Run turns that into Told::TooLarge).
struct Work;
class Session {
public:
    explicit Session(ProgressCallback progress = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The inputs about to be read, for the overall share of the progress.
    void Expect(const std::vector<std::string>& inputs);
    // Reads one input after those read before.
    void Read(const std::string& path);
    // Orders every entry read.
    void Arrange();
    // Writes the entries in merged order (in reading order when not
    // ordered).
    void Write(const Output& output);

    std::uint64_t EntryCount() const;
    bool Stopped() const;
    // What the session has to tell, reports and rows; the session keeps its
    // entries for the rows.
    Result Report() const;

private:
    friend Result Run(const Request& request);
    std::unique_ptr<Work> work_;
};

// ----------------------------------------------------------- reading rules

// True when a line starts an entry: it holds a "|" and no "|  ".
bool StartsEntry(std::string_view line);
// The text in front of the first "|" (the whole text when it has none).
std::string_view EntryKey(std::string_view entry);

}  // namespace Merge
