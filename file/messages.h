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
// ResolveInterfacePath takes them. A removal moves the file to a swap file in
// InterfaceTempDir ("QMB." + file + "." + counter + "." + random + ".TMP"),
// copies the remaining entries back and deletes the swap file.
//
// Locking. Each of the three file operations holds the platform's advisory
// lock on the resolved path (Platform::LockPath) from just after resolving
// the path to its end, so that this program's own processes never interleave
// on one message file: a writer cannot append while a removal has the file
// moved aside. The lock is a companion of the file; the file format and the
// swap names are those the family's other programs know, and they neither
// take nor see the lock. When the lock cannot be had (no lock file can be
// made there, or this process holds it already) the operation runs without.
//
// Failures never reach the caller: a step that fails is skipped. Each
// operation logs to "QMB_use.log" while InterfaceLogEnabled is true.
// Thread-safety: one thread.
#pragma once

#include <string>

namespace File {

// A message taken apart by ParseSource.
struct SourcedMessage {
    std::string Source;  // the source identifier; the local ID when none is named
    std::string Body;    // the message without its source line
};

// Module switch: when true, the file operations below take no lock, as the
// family's other programs do. False by default; nothing in this program sets
// it (the queue stress tool does, to measure what the lock prevents).
extern bool NoMessageLock;

// How many swap names AllocateInterfaceSwap tries before it gives up.
inline constexpr int MaxSwapCandidates = 64;

// Appends an entry: the header line with the date, time and fraction of now,
// then the message and CR LF. Nothing happens for an empty or blank path or
// message. Logs "Wrote down (" + path + ", N):" + CR LF + " --- Entry by ...".
void WriteEntry(const std::string& path, const std::string& message);

// The top entry's lines, each followed by CR LF; empty text for a missing or
// empty file. The file is not changed. Logs "Read (" + path + ", N): [...]"
// when the result is not empty.
std::string ReadTopEntry(const std::string& path);

// Removes the top entry: every line in front of the second separator line. A
// file with a single entry is left empty (zero bytes), not deleted. Seeds the
// random generator from the clock for the swap name.
//
// The remaining entries are never lost: when no swap name can be had the file
// is left as it is; when the file cannot be made again at its path after the
// move, the swap file is moved back (or, when that fails, left in place);
// when the copy back cannot be written completely, the swap file is kept. A
// process that dies at any step leaves every entry that was not removed in the
// file or, at worst, in a complete copy (the swap file) beside it.
void DeleteTopEntry(const std::string& path);

// Reads the top entry and removes it while holding the lock once for both, so
// that two of this program's processes taking entries from one file never
// take the same entry. Returns what ReadTopEntry returned.
std::string TakeTopEntry(const std::string& path);

// A swap path for the resolved path of an interface file that no file holds
// yet: InterfaceTempDir + "\QMB." + the file's own name + "." + counter + "."
// + random + ".TMP", counter 1, 2, ... and a new random number (0 to FFF) for
// each candidate, both in upper-case hexadecimal. A candidate whose existence
// cannot be tested is passed over like a taken one; after MaxSwapCandidates
// candidates the result is empty text. Nothing is created, seeded or logged.
// Runs InitInterfaceFileAccess first when the temporary directory is unknown.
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
