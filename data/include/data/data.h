// The databank store: plain text files of key lines ("key=value", CR LF),
// read and written by key, shared by the programs of the family.
//
// Every operation is a free function of the Data module. None throws and
// none returns an error: reading operations answer empty text, 0 or false
// when the databank, the key or the line is missing or cannot be read (the
// answer does not tell which); a write that did not take place leaves the
// databank as it was, is logged ("Database NAME ==>> cannot write [PATH]:
// REASON") and is recorded for TakeWriteFailure. Diagnostics go to
// "Database_IO.log" in the run directory while IOLogEnabled is true.
//
// Callers name a databank by an absolute path (any text with ":", such as
// "C:\FileLoc") or by a name relative to the run directory; the operations
// resolve it with ResolveDatabankPath. The first operation of a process
// that resolves a name while DataTempDir is empty runs InitDatabankAccess,
// which reads and may write the master databank.
//
// Module state: the variables below, five caches of recent results (read,
// write, serial, line-query, line; data/caches.h), the locks this process
// holds and the first write failure not yet taken. A cache slot answers
// only while the databank file's stamp (last-write time, identity, length)
// is the one it recorded, so a change by any program makes it stale; slots
// are overwritten by later fills (three per cache) and emptied only by
// ClearCaches, DecacheDatabank and ResetModuleState.
//
// Thread-safety: one thread; nothing here is synchronised. Other processes
// may use the same databanks at the same time. Every write of this program
// holds an operating-system lock on the databank (a file beside it, path +
// ".lock") exclusively for its whole read-modify-write, and the databank's
// swap file (a marker that the family's other programs honour) while it
// writes; a rewrite puts a complete new file in place in one atomic step.
// Readers of this program hold the lock shared while they scan the file, or
// read without it when it cannot be had (a folder they may not write); a
// writer that cannot have it does not write (data/store.h).
//
// What may block, in every operation that reads or writes a databank file:
//   - the lock: a reader waits while another process of this program
//     writes, a writer while another process of this program reads or
//     writes; without a time limit;
//   - the swap file (writes and AllocateSwap): a wait while something stands
//     at the swap name, polling every millisecond and logging "Waiting..."
//     about once a second. A writer removes at once a swap file that a dead
//     writer of this program left; anything else that stands there longer
//     than 7 seconds is deleted, with a "TIMEOUT. File removed." line
//     written whether or not the log is on. Each new swap file found starts
//     its 7 seconds again, and a file that cannot be deleted is tried again
//     (and logged as TIMEOUT again) at every poll until it goes, so the
//     wait has no upper bound;
//   - a rewrite that finds the databank changed under it (a program that
//     ignores the swap file) reads it again, up to 100 times, and then puts
//     its content in place all the same.
// Nothing here sleeps otherwise, shows a message box or yields to the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Data {

// The master databank of machine-wide settings.
inline constexpr const char* MasterDatabank = "C:\\FileLoc";

// ------------------------------------------------------------ module state
// Start values: empty texts, false.
extern std::string DataTempDir;       // folder of the swap files; set by InitDatabankAccess
extern std::string DataRunDir;        // run directory; set by InitDatabankAccess
extern bool DatabankInitialising;     // true while InitDatabankAccess runs
extern std::string LastDatabankName;  // memo of ResolveDatabankPath: the last name...
extern std::string LastDatabankPath;  // ...and its path
extern bool IOLogEnabled;             // write "Database_IO.log"; set by RotateIOLog
extern bool NoCache;                  // no cache consulted or filled, no path memo
extern bool NoWriteCache;             // no write cache; AppendSerial fills no serial cache

// Puts every module variable, cache, record of held locks and recorded write
// failure back to its start value (a new process, as far as the Data module
// knows); releases no operating-system lock. For tests and tools.
void ResetModuleState();

// ------------------------------------------------------- failed writes
// A write of a databank that did not take place: the databank path and why
// ("No space left on device", "Permission denied", "the key holds \"=\"",
// the lock or the swap name that could not be had). The operations keep
// their signatures; callers that must know ask here after an operation.
struct WriteFailure {
    std::string Path;
    std::string Reason;
};
// The first write failure since the last call, and forgets it; nothing when
// every write since then took place. Only the first is kept: while one is
// not taken (a failed write-back to the master databank in
// InitDatabankAccess, say), later ones are not recorded, so a caller that
// must know about its own write takes the record once before it too.
std::optional<WriteFailure> TakeWriteFailure();

// Why Set refuses a key or value: a key or value with a line end (CR or LF)
// would add lines of its own to the databank, a key with "=" would be read
// as another key. Empty text when both are accepted. Pure: no file, cache
// or log.
std::string RefusalOf(const std::string& key, const std::string& value);

// ------------------------------------------------- files, paths and the log

// The file path of a databank name: a name with ":" as it is, any other
// name after DataRunDir and "\" once DataRunDir is set (an empty name thus
// gives a path ending in "\", which the operations take as no databank); a
// path that then starts with "\" gets DataTempDir in front. Answers from the
// one-pair memo (LastDatabankName/Path) when the name is the last one
// resolved; else runs InitDatabankAccess first while DataTempDir is empty
// (and it is not already running), so the first call of a process may read
// and write the master databank and block as they do, and then fills the
// memo. Neither memo step with NoCache. Never fails; the path need not
// exist.
std::string ResolveDatabankPath(const std::string& name);

// Chooses DataTempDir: the master databank's "Temporary path" (used as it
// is); else "QIRO", "TEMP" or "TMP", else the run directory, and when that
// folder can be written by other users, this user's private folder inside
// it (the run directory when none can be had); a choice not read from the
// master databank is written back to it with Set (a failure there is
// recorded for TakeWriteFailure). Then DataRunDir is the run directory, and
// with the log on "Innitialized databank access with tempdir [...], runpath
// [...]" and a line of three blanks are logged. Blocks, logs and fills the
// caches as Query and Set do on the master databank. Nothing is returned; a
// step that fails leaves the fallback in place.
void InitDatabankAccess();

// Appends a log line with the message to "Database_IO.log" in the run
// directory whatever IOLogEnabled says (the operations test it first). A
// line that cannot be written is lost without a word.
void WriteIOLog(const std::string& message);

// Rotates "Database_IO.log": with `keep` the old log becomes
// "Database_IO.log.x" (replacing an older copy), without it the old log is
// deleted. Then IOLogEnabled is true, whatever the file steps did.
void RotateIOLog(bool keep);

// ------------------------------------------------------------------ caches
// Empties all five caches and puts their cursors back; the path memo
// stays. Touches no file.
void ClearCaches();
// Empties every cache slot whose databank or key, trimmed, equals the text
// without regard to case: in the read and write caches the resolved path or
// the key, in the serial cache the name as the caller gave it or the base,
// in the line-query cache the name or the line's key, in the line cache the
// name. The read and write caches therefore let go of a databank only when
// given its resolved path. The cursors stay. Touches no file.
void DecacheDatabank(const std::string& text);

// ------------------------------------------------------ Query, RemoveEntry

// The value (trimmed) of the databank's first key line whose key, trimmed,
// equals the key, trimmed, without regard to case. Empty text when the name
// or the key is empty, the databank is missing, empty or cannot be opened,
// or no key line has the key.
//
// Caches: with a stamp of the file, first the write cache (not with
// NoWriteCache) and then the read cache may answer; otherwise the file is
// scanned under the shared lock and the read cache filled (a missing key
// too, with an empty value). Logs
// "Database NAME serial N Query [KEY] ==>> [VALUE]", the cache's "DeCached
// from ..." line, or "DATABANK NOT FOUND!!"; an empty file answers without a
// line.
//
// A reader that writes: when the first key line of the key has an empty
// value, the key is removed with RemoveEntry (a whole rewrite, which also
// drops the key's later lines, blank lines and other key lines without a
// value), and empty text is answered. That write blocks, logs and records a
// failure as Set does.
std::string Query(const std::string& name, const std::string& key);

// Removes every key line of the key: logs "Database NAME serial 0
// RemoveEntry [KEY]" and calls Set with an empty value (see there).
void RemoveEntry(const std::string& name, const std::string& key);

// The trimmed key of a key line (empty text without "="), and its trimmed
// value (the whole line trimmed without "="). Pure.
std::string KeyPart(const std::string& line);
std::string ValuePart(const std::string& line);

// ----------------------------------------------------- Set and swap files

// Writes the value under the key. Nothing at all (no log line, no failure)
// when the name or key is blank or the name resolves to a path ending in
// "\". A key or value that RefusalOf refuses is a failed write; nothing is
// written.
//
// The cheapest write that keeps the databank valid is chosen, under the
// exclusive lock and, for every write, the swap file (the search is made
// again when the databank changed while the claim waited):
//   - the key's first key line holds the value already (trimmed, case
//     ignored): nothing is written. A value that differs only in case is
//     thus not stored; the file keeps its own spelling;
//   - no key line of the key: the key line "KEY=VALUE", as given, is
//     appended (after a line end when the last line has none); a databank
//     that does not exist is created with it;
//   - the value fits in the old key line's room behind "=": it is written in
//     place, filled up with spaces to that room; the bytes from the first to
//     the last that differ go in one write;
//   - else, and for a blank value (a removal), the standard method: a whole
//     rewrite without any key line of the key, blank lines and key lines
//     without a key or value, the trimmed "KEY=VALUE" last (nothing for a
//     removal; a missing databank stays missing).
// A failure (lock, swap name, open, write, flush, close, replace) leaves the
// databank as it was (an append is cut back, an in-place write put back
// where the file can still be written) and is logged and recorded for
// TakeWriteFailure.
//
// Caches: unless the value is blank, a write cache slot that holds this key
// and value (trimmed) at the file's current stamp answers first, before
// the lock: nothing is written and only "... value already recorded" is
// logged. After a write, or a value found already recorded, the write cache
// is filled with the key and the value as the caller gave it (with any
// filler spaces; so while the file is unchanged a Query answers the
// caller's spelling of a value recorded in another case); not after a
// failure, nor with NoCache or NoWriteCache. With the log on, every call
// that reached the lock ends with four lines: "Database NAME serial N Set
// [KEY], [VALUE]", " Methods: ...", " Swap serial M Set", " Bytes inscribed
// B".
//
// The value is passed by reference: an in-place write of a shorter value
// fills it up with spaces, and the caller's text receives them too.
void Set(const std::string& name, const std::string& key, std::string& value);
// The same for a value the caller does not keep.
void Set(const std::string& name, const std::string& key, const std::string& value);

// The swap file name of a databank, made from its resolved path (the same
// for every process of this program, whatever its working directory), after
// waiting while something stands at that name (the 7-second rule above; a
// swap file of this program is not told apart here). Returns the name also
// when the wait ended on something that could not be deleted. Creates
// nothing, takes no lock, records no failure; logs "Database [NAME] ==>>
// allocated swap [SWAP]" and the wait's lines.
std::string AllocateSwap(const std::string& name);

// ------------------------------------------------------------- serial keys
// A list under a base is kept in numbered keys: base + "1", base + "2", ...
// (the base in front of the digits as given; SimpleAddSerial trims it). The
// list runs from 1 to the first number whose key is missing or empty.
//
// The operations that read and then write (AppendSerial, RemoveSerial,
// RemoveAllSerials, SimpleAddSerial) are one step among this program's
// processes: they hold the databank's exclusive lock throughout, and the
// Query and Set calls inside find it held. When the lock of an existing
// databank cannot be had, that is a failed write and nothing happens.
// Their writes fail, log and are recorded as Set's do.
//
// FirstFreeSerial: the number after the list's last key (1 for a missing
//   databank). Answered from the serial cache (name as given, file stamp,
//   base) while the file is unchanged; else one Query per number (each with
//   its caches, log line and shared lock; a key line without a value ends
//   the list and is removed, see Query), and the serial cache is filled. No
//   lock of its own. For a missing databank the slot records no stamp and
//   answers no later call.
// AppendSerial: logs "Database NAME Append serial [BASE] [VALUE]", then
//   stores the value under the first free number with Set and primes the
//   serial cache with the next one (unless NoCache or NoWriteCache); it does
//   so also when the Set failed. An empty value (or blanks only) is logged
//   and nothing else happens.
// FindSerial: the key, as written in the file and trimmed, of the last line
//   whose value equals the value (trimmed, case ignored) and whose key
//   contains the base (trimmed, case ignored); any key with the base counts,
//   ItemCount too. An empty base is contained in every non-empty key: the
//   last key line that holds the value. Empty text when there is none.
//   Scans under the shared lock, no cache; logs "Database NAME serial N
//   FindSerial ==>> [KEY]".
// FindSerialNumber: the number behind the first len(base) characters of
//   FindSerial's key, rounded halves to even; 0 when there is none or it
//   does not fit in 32 bits. Logs as FindSerial.
// RemoveSerial: the value leaves the list and the last key moves into its
//   place, in one rewrite (in place of the old value when it fits there,
//   filled up with spaces, else as the last line), so that no stop leaves
//   the value twice; logged as one step ("... RemoveSerial [BASE] [VALUE]
//   ==>> [HOLE] takes [MOVED] of [LASTKEY]", "Swap serial M RemoveSerial",
//   also after a failed rewrite). When the value is the last key's, that
//   key is removed with RemoveEntry. Only a list key gives up its value:
//   when FindSerial's key is not one of base + 1 ... base + last (no key
//   holds the value, another key with the base such as ItemCount holds it,
//   or a key behind a gap), nothing is removed, also when the list has a
//   single key; such a call logs only the lines of the calls it makes.
// RemoveAllSerials: drops every key line whose key contains the base
//   (trimmed, case ignored), keeping every other line as it is, and logs the
//   rewrite. The databank always holds the complete old or new content. An
//   empty base (or blanks only) would name every key: nothing happens,
//   nothing is logged. A missing databank: only "... RemoveAllSerials [BASE]
//   DATABANK NOT FOUND!!" is logged.
// SimpleAddSerial: removes the key trimmed base + number and writes it with
//   the value as the last line, in one rewrite (which drops the lines Set's
//   standard method drops), creating a missing databank; refuses what Set
//   refuses. The value is written as given, an empty one too (a key line
//   that readers take as missing). No cache consulted or filled. Logs
//   "Database NAME serial N SimpleAddSerial [BASE], [VALUE]" after the
//   write, whether or not it took place.
std::int32_t FirstFreeSerial(const std::string& name, const std::string& base);
void AppendSerial(const std::string& name, const std::string& base, const std::string& value);
std::string FindSerial(const std::string& name, const std::string& base, const std::string& value);
std::int32_t FindSerialNumber(const std::string& name, const std::string& base, const std::string& value);
void RemoveSerial(const std::string& name, const std::string& base, const std::string& value);
void RemoveAllSerials(const std::string& name, const std::string& base);
void SimpleAddSerial(const std::string& name, const std::string& base, const std::string& value, std::int32_t number);

// ------------------------------------------------------------ line queries
// Line numbers count every line of the file from 1, blank lines and lines
// without "=" too; a line end at the very end of the file starts no further
// line. The three readers scan under the shared lock and write nothing.
//
// QueryByLineNumber: key and value (trimmed) of that line; both empty when
//   the databank is missing or empty, or the line is missing, blank or holds
//   no "=". Answered from the line-query cache (name as given, stamp, line
//   number) while the file is unchanged, logging "Database NAME Query by
//   linenumber [N] ==>> DeCached [KEY = VALUE]"; else the file is read up to
//   the line, the answer cached, and "Database NAME serial F
//   QueryByLineNumber [N] ==>> [KEY=VALUE]" logged. A read that reaches the
//   end of the file also leaves the count of lines in the line cache. A
//   missing or empty databank answers without a log line.
// CountLines: the number of lines, less one when the last line is empty; 0
//   for a missing or empty file, and for one that cannot be opened (that 0
//   is cached like a count). Answered from the line cache while the file is
//   unchanged, without a log line; else counted, cached and logged
//   ("Database NAME serial F(number of lines) ==>> [N]").
// FindEntry: the key of the last key line whose value (as stored, not
//   trimmed) contains the text (trimmed, case ignored); empty text when
//   there is none. No cache; logs "Database NAME serial F FindEntry [TEXT]
//   ==>> [KEY]".
// FreeNumberedName: name + "\" + n for the smallest n >= 1 that names no
//   file (also when the test cannot be carried out); the caller's name
//   gains the trailing backslash. One existence test per number tried; no
//   lock, cache or log; nothing is created, so another process may take the
//   name before the caller does.
// NumberAfterLetters: the leading number of the text from its first
//   character below "A" (digits, blanks, signs, full stops), rounded halves
//   to even; 0 when there is none or it does not fit. Bytes beyond ASCII
//   count as above "A". Pure.
struct KeyValueLine {
    std::string Key;
    std::string Value;
};
KeyValueLine QueryByLineNumber(const std::string& name, std::int32_t lineNumber);
std::int32_t CountLines(const std::string& name);
std::string FindEntry(const std::string& name, const std::string& text);
// Appends a backslash to the caller's name when it has none.
std::string FreeNumberedName(std::string& name);
std::int32_t NumberAfterLetters(const std::string& text);

// ------------------------------------------------------ housekeeping flags
// "INTERNAL FLAG" is "EXISTS!" or "DELETED!"; "TDS" records when the
// databank was first marked; "Unreal delete" YES turns deletion into
// flagging.
//
// MarkDatabank: a missing databank is created with exactly the lines
//   "INTERNAL FLAG = EXISTS!" and "TDS = hh:mm:ss mm-dd-yyyy" (now), put in
//   place in one step under its swap file, and without a log line of its
//   own. An existing one gains a "TDS" of its file's last-write time when it
//   has none, and "INTERNAL FLAG" is made exactly "EXISTS!" (a flag that
//   differs only in case is removed and written anew, at the end of the
//   file); these go through Query and Set, with their caches and log lines.
//   A name that resolves to a path ending in "\" does nothing.
// DeleteDatabank: deletes the file under its swap file, unless its "Unreal
//   delete" is YES (case and blanks ignored): then "INTERNAL FLAG" becomes
//   "DELETED!" through Set and the file stays. A missing databank: nothing.
//   A file that cannot be deleted is a failed write. The caches are not
//   emptied (a missing file has no stamp, so no slot of it answers).
// Both hold the databank's exclusive lock from their first read to their
// last write; a lock that cannot be had is a failed write. Marking an
// existing databank that lacks both keys adds them one after the other: a
// stop between the two leaves "TDS" alone, and the next marking adds the
// flag.
void MarkDatabank(const std::string& name);
void DeleteDatabank(const std::string& name);

}  // namespace Data
