// The databank caches: five small caches of recent results that spare a scan
// of a databank file while the file has not changed, and the stamp that
// tells whether it has.
//
// Inside the Data module only; callers outside use ClearCaches and
// DecacheDatabank (data.h).
//
// Every cache has three slots and a cursor naming the slot filled last (0 at
// start). A fill advances the cursor, (cursor + 1) mod 3, and overwrites that
// slot, so the first fill goes to slot 1 and a cache holds the last three
// fills. A lookup compares the slots in the order 0, 1, 2; the first slot
// whose fields all equal the request answers, even when a later slot was
// filled more recently.
//
// Switches. The fill and lookup functions test the switches themselves:
// NoCache turns every cache off, NoWriteCache the write cache as well. One
// rule is left to the caller: AppendSerial fills the serial cache only while
// NoWriteCache is false too (FirstFreeSerial fills it whatever NoWriteCache
// says).
//
// Stamps. A lookup takes the stamp of the databank file made just before it
// (MakeStamp, once per operation is enough); a stamp that cannot be made
// matches nothing. A fill takes the stamp of the file just after the
// operation; when it cannot be made the slot records an empty stamp, which
// never answers a lookup.
//
// Thread-safety: one thread, like the rest of the module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "data/data.h"

namespace Data {

// ------------------------------------------------------------------ stamps

// The stamp of a file: its last-write date and time (with the sub-second
// part and the file's identity where the platform has them), one space, and
// its length in bytes. Two versions of a file that differ in length, in
// write time or in identity (a file put in another's place) give different
// stamps. Empty when the file is missing or cannot be examined.
std::optional<std::string> MakeStamp(const std::string& path);

// The file's last-write date and time to the whole second, "mm-dd-yyyy
// hh:mm:ss", as a text for records that outlive the process. Empty when the
// file is missing or cannot be examined.
std::string FileDateTimeText(const std::string& path);

// ------------------------------------------------------------------- slots

struct ReadCacheSlot {
    std::string Path;   // databank path, trimmed
    std::string Stamp;  // trimmed
    std::string Key;    // trimmed
    std::string Value;  // trimmed; empty when the key was not found
};

struct WriteCacheSlot {
    std::string Path;   // databank path, trimmed
    std::string Stamp;  // of the file as the write left it
    std::string Key;    // as the caller gave it
    std::string Value;  // as written, with any filler spaces
};

struct SerialCacheSlot {
    std::string Name;  // databank name as the caller gave it
    std::string Stamp;
    std::string Base;  // as the caller gave it
    std::int32_t Number = 0;
};

struct LineQueryCacheSlot {
    std::string Name;  // databank name as the caller gave it
    std::string Stamp;
    std::int32_t LineNumber = 0;
    KeyValueLine Line;
};

struct LineCacheSlot {
    std::string Name;  // databank name as the caller gave it
    std::string Stamp;
    std::int32_t LineCount = 0;
};

inline constexpr int CacheSlots = 3;

template <class Slot>
struct DatabankCache {
    std::array<Slot, CacheSlots> Slots{};
    std::uint8_t Cursor = 0;  // the slot filled last
};

// The five caches (module state; start empty).
extern DatabankCache<ReadCacheSlot> ReadCache;
extern DatabankCache<WriteCacheSlot> WriteCache;
extern DatabankCache<SerialCacheSlot> SerialCache;
extern DatabankCache<LineQueryCacheSlot> LineQueryCache;
extern DatabankCache<LineCacheSlot> LineCache;

// --------------------------------------------------------- read cache
// Filled by Query with path, stamp, key and value; trims all four.
void FillReadCache(const std::string& path, const std::optional<std::string>& stamp, const std::string& key,
                   const std::string& value);
// Query's lookup: path, stamp and key, both sides trimmed, case counting.
// Passes over empty slots, slots whose path ends with "\", and slots whose
// path is the bare name of an existing file.
const ReadCacheSlot* LookupReadCache(const std::string& path, const std::optional<std::string>& stamp,
                                     const std::string& key);

// -------------------------------------------------------- write cache
// Filled by Set: path (the caller trims it), stamp after the write, key as
// given, value as written.
void FillWriteCache(const std::string& path, const std::optional<std::string>& stamp, const std::string& key,
                    const std::string& value);
// Query's lookup: as LookupReadCache, on the write cache.
const WriteCacheSlot* LookupWriteCacheForQuery(const std::string& path, const std::optional<std::string>& stamp,
                                               const std::string& key);
// Set's lookup: path, stamp, key and value, both sides trimmed, case
// counting.
const WriteCacheSlot* LookupWriteCacheForSet(const std::string& path, const std::optional<std::string>& stamp,
                                             const std::string& key, const std::string& value);

// ------------------------------------------------------- serial cache
// Filled by FirstFreeSerial and AppendSerial (see the switch rule above).
void FillSerialCache(const std::string& name, const std::optional<std::string>& stamp, const std::string& base,
                     std::int32_t number);
// FirstFreeSerial's lookup: name, stamp and base, exactly, untrimmed.
const SerialCacheSlot* LookupSerialCache(const std::string& name, const std::optional<std::string>& stamp,
                                         const std::string& base);

// --------------------------------------------------- line-query cache
// Filled by QueryByLineNumber.
void FillLineQueryCache(const std::string& name, const std::optional<std::string>& stamp, std::int32_t lineNumber,
                        const KeyValueLine& line);
// QueryByLineNumber's lookup: name, stamp and line number, exactly.
const LineQueryCacheSlot* LookupLineQueryCache(const std::string& name, const std::optional<std::string>& stamp,
                                               std::int32_t lineNumber);

// --------------------------------------------------------- line cache
// Filled by CountLines and by a QueryByLineNumber that read the whole file.
void FillLineCache(const std::string& name, const std::optional<std::string>& stamp, std::int32_t lineCount);
// CountLines' lookup: name and stamp, exactly.
const LineCacheSlot* LookupLineCache(const std::string& name, const std::optional<std::string>& stamp);

}  // namespace Data
