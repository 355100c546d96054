// The databank store: plain text files of key lines ("key=value", CR LF),
// read and written by key, shared by the programs of the family.
//
// Every operation is a free function of the Data module. Failures never
// reach the caller: a step that fails is skipped, and reading operations
// then return empty text, 0 or false. Diagnostics go to "Database_IO.log" in
// the run directory while IOLogEnabled is true.
//
// Callers name a databank by an absolute path (any text with ":", such as
// "C:\FileLoc") or by a name relative to the run directory; the operations
// resolve it with ResolveDatabankPath.
//
// Thread-safety: one thread. Other processes may use the same databanks at
// the same time; rewrites coordinate through swap files. Every write of this
// program holds an operating-system lock on the databank's file for its
// whole read-modify-write, and the databank's swap file (a marker that the
// family's other programs honour) while it writes; a rewrite puts the new
// content in place in one atomic step, so readers always find a complete
// databank. Readers of this program hold the lock shared while they read
// (data/store.h).
//
// Writes that fail (no space, no rights, a missing folder, a name the file
// system refuses) leave the databank as it was and are recorded: see
// TakeWriteFailure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Data {

// The master databank of machine-wide settings.
inline constexpr const char* MasterDatabank = "C:\\FileLoc";

// ------------------------------------------------------------ module state
extern std::string DataTempDir;        // temporary directory; empty until InitDatabankAccess
extern std::string DataRunDir;         // run directory; empty until InitDatabankAccess
extern bool DatabankInitialising;      // true while InitDatabankAccess runs
extern std::string LastDatabankName;   // memo of ResolveDatabankPath
extern std::string LastDatabankPath;
extern bool IOLogEnabled;              // write "Database_IO.log"; set by RotateIOLog
extern bool NoCache;                   // no cache consulted or filled, no path memo
extern bool NoWriteCache;              // no write cache; AppendSerial fills no serial cache

// Puts every module variable and cache back to its start value (a new
// process, as far as the Data module knows). For tests and tools.
void ResetModuleState();

// ------------------------------------------------------- failed writes
// A write of a databank that did not take place: the databank path and why
// ("No space left on device", "Permission denied", or why the key or value
// was refused). The operations keep their signatures; callers that must
// know ask here after an operation.
struct WriteFailure {
    std::string Path;
    std::string Reason;
};
// The first write failure since the last call, and forgets it; nothing when
// every write since then took place.
std::optional<WriteFailure> TakeWriteFailure();

// Why Set refuses a key or value: a key or value with a line end (CR or LF)
// would add lines of its own to the databank, a key with "=" would be read
// as another key. Empty text when both are accepted.
std::string RefusalOf(const std::string& key, const std::string& value);

// ------------------------------------------------- files, paths and the log
std::string ResolveDatabankPath(const std::string& name);
void InitDatabankAccess();
void WriteIOLog(const std::string& message);
void RotateIOLog(bool keep);

// ------------------------------------------------------------------ caches
void ClearCaches();
void DecacheDatabank(const std::string& text);

// ------------------------------------------------------ Query, RemoveEntry
std::string Query(const std::string& name, const std::string& key);
void RemoveEntry(const std::string& name, const std::string& key);
std::string KeyPart(const std::string& line);
std::string ValuePart(const std::string& line);

// ----------------------------------------------------- Set and swap files
// The value is passed by reference: an in-place write of a shorter value
// fills it up with spaces, and the caller's text receives them too. A key or
// value that RefusalOf refuses is logged and recorded as a write failure;
// nothing is written. An in-place write changes the span of bytes that
// differ in one write; an append to a databank whose last line has no line
// end first ends that line.
void Set(const std::string& name, const std::string& key, std::string& value);
// The same for a value the caller does not keep.
void Set(const std::string& name, const std::string& key, const std::string& value);
// The swap file name of a databank, made from its resolved path (the same
// for every process of this program, whatever its working directory),
// after waiting while something stands at that name; creates nothing.
std::string AllocateSwap(const std::string& name);

// ------------------------------------------------------------- serial keys
// A list under a base is kept in numbered keys: base + "1", base + "2", ...
// (the base in front of the digits as given; SimpleAddSerial trims it). The
// list runs from 1 to the first number whose key is missing or empty.
//
// FirstFreeSerial: the number after the list's last key; answered from the
//   serial cache while the file is unchanged. For a missing databank (1) the
//   cache slot records no stamp and answers no later call.
// AppendSerial: stores the value under the first free number and primes the
//   serial cache with the next one (unless NoCache or NoWriteCache). An
//   empty value (or blanks only) appends nothing and changes nothing.
// FindSerial: the key, as written in the file, of the last line whose value
//   equals the value (trimmed, case ignored) and whose key contains the base
//   (trimmed, case ignored); any key with the base counts, ItemCount too. An
//   empty base is contained in every non-empty key: the last key line that
//   holds the value. Empty text when there is none.
// FindSerialNumber: the number behind the first len(base) characters of
//   FindSerial's key; 0 when there is none.
// RemoveSerial: the value leaves the list and the last key moves into its
//   place, in one rewrite (in place of the old value when it fits there,
//   filled up with spaces, else as the last line), so that no stop leaves
//   the value twice; logged as one step. Only a list key gives up its
//   value: when FindSerial's key is not one of base + 1 ... base + last (no
//   key holds the value, another key with the base such as ItemCount holds
//   it, or a key behind a gap), nothing is removed, also when the list has
//   a single key.
// RemoveAllSerials: drops every key line whose key contains the base (trimmed,
//   case ignored), keeping every other line as it is, and logs the rewrite.
//   The databank always holds the complete old or new content. An empty base
//   (or blanks only) would name every key: nothing happens, nothing is
//   logged.
// SimpleAddSerial: removes the key trimmed base + number and appends it with
//   the value as the last line, in one rewrite; no cache.
//
// The operations that read and then write (AppendSerial, RemoveSerial,
// RemoveAllSerials, SimpleAddSerial) are one step among this program's
// processes: they hold the databank's lock throughout.
std::int32_t FirstFreeSerial(const std::string& name, const std::string& base);
void AppendSerial(const std::string& name, const std::string& base, const std::string& value);
std::string FindSerial(const std::string& name, const std::string& base, const std::string& value);
std::int32_t FindSerialNumber(const std::string& name, const std::string& base, const std::string& value);
void RemoveSerial(const std::string& name, const std::string& base, const std::string& value);
void RemoveAllSerials(const std::string& name, const std::string& base);
void SimpleAddSerial(const std::string& name, const std::string& base, const std::string& value,
                     std::int32_t number);

// ------------------------------------------------------------ line queries
// Line numbers count every line of the file from 1, blank lines and lines
// without "=" too; a line end at the very end of the file starts no further
// line.
//
// QueryByLineNumber: key and value (trimmed) of that line; both empty when it
//   is missing, blank or holds no "=". Answered from the line-query cache
//   while the file is unchanged; a read that reaches the end of the file
//   leaves the count of lines in the line cache.
// CountLines: the number of lines, less one when the last line is empty; 0
//   for a missing or empty file. Answered from the line cache while the file
//   is unchanged.
// FindEntry: the key of the last key line whose value (as stored, not
//   trimmed) contains the text (trimmed, case ignored).
// FreeNumberedName: name + "\" + n for the smallest n >= 1 that names no
//   file; the caller's name gains the trailing backslash. Nothing is created.
// NumberAfterLetters: the leading number of the text from its first
//   character below "A" (digits, blanks, signs, full stops), rounded halves
//   to even; 0 when there is none or it does not fit. Bytes beyond ASCII
//   count as above "A".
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
//   place in one step and without a message. An existing one gains a "TDS"
//   of its file's last-write time when it has none, and "INTERNAL FLAG" is
//   made exactly "EXISTS!" (a flag that differs only in case is written
//   anew, at the end of the file).
// DeleteDatabank: deletes the file, unless its "Unreal delete" is YES (case
//   and blanks ignored): then "INTERNAL FLAG" becomes "DELETED!" and the file
//   stays. A missing databank: nothing. A file that cannot be deleted is a
//   failed write.
// Both hold the databank's lock from their first read to their last write.
// Marking an existing databank that lacks both keys adds them one after the
// other: a stop between the two leaves "TDS" alone, and the next marking
// adds the flag.
void MarkDatabank(const std::string& name);
void DeleteDatabank(const std::string& name);

}  // namespace Data
