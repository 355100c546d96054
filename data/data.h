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
// program holds the databank's swap file (an empty marker) while it writes,
// and a rewrite puts the new content in place in one atomic step, so readers
// always find a complete databank (data/store.h).
#pragma once

#include <cstdint>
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
// fills it up with spaces, and the caller's text receives them too.
void Set(const std::string& name, const std::string& key, std::string& value);
// The same for a value the caller does not keep.
void Set(const std::string& name, const std::string& key, const std::string& value);
std::string AllocateSwap(const std::string& name);

// ------------------------------------------------------------- serial keys
std::int32_t FirstFreeSerial(const std::string& name, const std::string& base);
void AppendSerial(const std::string& name, const std::string& base, const std::string& value);
std::string FindSerial(const std::string& name, const std::string& base, const std::string& value);
std::int32_t FindSerialNumber(const std::string& name, const std::string& base, const std::string& value);
void RemoveSerial(const std::string& name, const std::string& base, const std::string& value);
void RemoveAllSerials(const std::string& name, const std::string& base);
void SimpleAddSerial(const std::string& name, const std::string& base, const std::string& value,
                     std::int32_t number);

// ------------------------------------------------------------ line queries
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
void MarkDatabank(const std::string& name);
void DeleteDatabank(const std::string& name);

}  // namespace Data
