// Interface message files: plain text files through which the programs of the
// family pass messages to each other, used as queues. A writer appends an
// entry (a header line and the message); a reader reads the top entry and
// then removes it.
//
// File format (8-bit text, every line ends with CR LF):
//   --- Entry by QMB Default on 03-12-2004 15:03:08.25
//   the message, its own line breaks included
//   --- Entry by QMB Default on ...
// Readers do not look at a header's text: every line whose first three
// characters are "---" is a separator line. The top entry is every line in
// front of the second separator line except the first separator line itself
// (lines in front of the first separator belong to the top entry too).
// Nothing is escaped, so a message line that begins with "---" ends the entry.
//
// A message may carry its source in a first line "SET SOURCE = " + source.
//
// Paths given to WriteEntry, ReadTopEntry and DeleteTopEntry are names as
// ResolveInterfacePath takes them.
//
// Nothing is lost, nothing is torn. WriteEntry appends header and message
// in one write, flushes it to stable storage and checks every step; a step
// that fails cuts the file back to its old length. When the file's last line
// has no line end (a file cut short or edited by hand), the entry starts on
// a line of its own. A removal writes the remaining entries to a new file
// beside the queue (same folder, same access rights; Platform::OpenNewBeside),
// flushes and closes it, checks each step, and only then puts it in place of
// the queue in one step (Platform::ReplaceFile). No file moves between
// folders, so a removal works whatever file system the temporary directory
// lies on, and a process killed at any point (or a power loss) leaves the
// queue with its top entry or without it, the rest intact. A failure leaves
// the queue as it was and removes the new file. The log line of a removal
// names that new file where the family's older removals named their swap
// file in the temporary directory.
//
// Copies stranded by older removals. The family's older removal moved the
// queue to a swap file in the temporary directory ("QMB." + file + "." +
// counter + "." + random + ".TMP") and copied the remaining entries back; a
// process killed in between left the complete copy there and the queue
// missing or cut short. Every removal (and a write or read that finds the
// queue missing) looks for such a copy of the queue's own name with the
// counter 1 in InterfaceTempDir and, when that is a private folder, in
// InterfaceSharedTempDir, and settles it. A process looks once for each
// queue (the first removal, or the first write or read that finds the queue
// missing): the search tests 4096 names in each folder, and only a crash of
// another process can strand a copy. Settling:
//   - the queue is missing, or holds a strict beginning of what the copy
//     leaves after its top entry (the copying was cut short): the copy is
//     put back whole, its top entry included, since the stopped removal
//     never finished;
//   - the queue begins with the whole copy, or with what the copy leaves
//     after its top entry (the removal finished, only the deletion of the
//     copy was missed): the copy is deleted;
//   - anything else (the queue has changed since): the copy is kept and the
//     fact is logged.
// A copy that another user owns or can write is never taken.
//
// Locking. Each of the three file operations holds the platform's advisory
// lock on the resolved path (Platform::LockPath) from just after resolving
// the path to its end, so that this program's own processes never interleave
// on one message file. The lock is a companion of the file; the file format
// is the one the family's other programs know, and they neither take nor
// see the lock. When the lock cannot be had (no lock file can be made
// there, or this process holds it already) the operation runs without.
//
// Failures do not stop the caller, but a change that did not happen is
// recorded: TakeFailure() tells the last one (the command line reports it
// and exits 1). Each operation logs to "QMB_use.log" while
// InterfaceLogEnabled is true. Thread-safety: one thread.
#pragma once

#include <optional>
#include <string>

namespace File {

// A message taken apart by ParseSource.
struct SourcedMessage {
    std::string Source;  // the source identifier; the local ID when none is named
    std::string Body;    // the message without its source line
};

// A message file that could not be read or changed: its resolved path, what
// was being done, and why, in the host's words.
struct MessageFileFailure {
    std::string Path;
    bool Writing = true;  // false: the file could not be read
    std::string Reason;
};

// The last failure of WriteEntry, ReadTopEntry, DeleteTopEntry or
// TakeTopEntry since the previous call, which clears it; nothing when every
// operation since did what it was asked.
std::optional<MessageFileFailure> TakeFailure();

// Forgets for which queues this process has looked for stranded copies, so
// that the next access looks again, as a new process would. For tests.
void ForgetStrandedCopySearches();

// Module switch: when true, the file operations below take no lock, as the
// family's other programs do. False by default; nothing in this program sets
// it (the queue stress tool does, to measure what the lock prevents).
extern bool NoMessageLock;

// How many swap names AllocateInterfaceSwap tries before it gives up.
inline constexpr int MaxSwapCandidates = 64;

// Appends an entry: the header line with the date, time and fraction of now,
// then the message and CR LF. Nothing happens for an empty or blank path or
// message. Logs "Wrote down (" + path + ", N):" + CR LF + " --- Entry by ...".
// A failed append leaves the file as it was and is recorded.
void WriteEntry(const std::string& path, const std::string& message);

// The top entry's lines, each followed by CR LF; empty text for a missing or
// empty file. The file is not changed. Logs "Read (" + path + ", N): [...]"
// when the result is not empty. A file with content that cannot be opened
// gives a single CR LF, and the failure is recorded.
std::string ReadTopEntry(const std::string& path);

// Removes the top entry: every line in front of the second separator line. A
// file with a single entry is left empty (zero bytes), not deleted. Seeds the
// random generator from the clock, as the family's removal does. Line ends of
// the remaining lines become CR LF. A removal that cannot be completed
// leaves the file as it was and is recorded. When another program of the
// family (which takes no lock) appends while the copy is made, the copy is
// made again (up to three times in all; then that is recorded).
void DeleteTopEntry(const std::string& path);

// Reads the top entry and removes it while holding the lock once for both, so
// that two of this program's processes taking entries from one file never
// take the same entry. Returns what ReadTopEntry returned, or empty text
// when the entry could not be removed (the entry stays the top one; the
// failure is recorded).
std::string TakeTopEntry(const std::string& path);

// A swap path for the resolved path of an interface file that no file holds
// yet: InterfaceTempDir + "\QMB." + the file's own name + "." + counter + "."
// + random + ".TMP", counter 1, 2, ... and a new random number (0 to FFF) for
// each candidate, both in upper-case hexadecimal. A candidate whose existence
// cannot be tested is passed over like a taken one; after MaxSwapCandidates
// candidates the result is empty text. Nothing is created, seeded or logged.
// Runs InitInterfaceFileAccess first when the temporary directory is unknown.
// The family's programs name their swap files so; this program's removal
// needs none (see above).
std::string AllocateInterfaceSwap(const std::string& path);

// The text without one leading and one trailing CR LF, trimmed of blanks.
std::string TrimLineBreaks(const std::string& text);

// "SET SOURCE = " + source + CR LF + body; the source goes in as it came. A
// source that is blank or "0.0.0.0" is replaced by STATUS::GetLocalID(). An
// empty or blank body gives empty text.
std::string ComposeSource(const std::string& source, const std::string& body);

// Takes a message apart. A message whose first ten characters are
// "SET SOURCE" (any case) has a source line: its first line, up to the first
// CR LF (the whole message when it has none). Source is the text behind the
// first "=" of that line, trimmed (empty when the line holds no "=": a "=" in
// the body never counts). Body is the text after the source line's CR LF
// (empty when there is none), trimmed of blanks, then without one leading and
// one trailing CR LF. Any other message: Source = STATUS::GetLocalID() and
// Body = the message unchanged.
SourcedMessage ParseSource(const std::string& message);

}  // namespace File
