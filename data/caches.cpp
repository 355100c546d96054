// The databank caches and stamps (see caches.h), ClearCaches and
// DecacheDatabank.
#include "caches.h"

#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {

DatabankCache<ReadCacheSlot> ReadCache;
DatabankCache<WriteCacheSlot> WriteCache;
DatabankCache<SerialCacheSlot> SerialCache;
DatabankCache<LineQueryCacheSlot> LineQueryCache;
DatabankCache<LineCacheSlot> LineCache;

namespace {

bool CacheOn() { return !NoCache; }
bool WriteCacheOn() { return !NoCache && !NoWriteCache; }

// The slot that the next fill overwrites; advances the cursor.
template <class Slot>
Slot& NextSlot(DatabankCache<Slot>& cache) {
    cache.Cursor = static_cast<std::uint8_t>((cache.Cursor + 1) % CacheSlots);
    return cache.Slots[cache.Cursor];
}

// The first slot, in the order 0, 1, 2, that `matches` accepts.
template <class Slot, class Matches>
const Slot* FirstMatch(const DatabankCache<Slot>& cache, Matches matches) {
    for (const Slot& slot : cache.Slots)
        if (matches(slot)) return &slot;
    return nullptr;
}

// A stamp that was not made (or is empty) matches no slot.
bool NoStamp(const std::optional<std::string>& stamp) { return !stamp || stamp->empty(); }

bool EqualTrimmed(const std::string& a, const std::string& b) { return TrimmedView(a) == TrimmedView(b); }

// The slots that Query passes over without comparing: an empty slot, a slot
// whose path ends with "\" (a folder), and a slot whose path is the bare
// name of an existing file. A path with a separator can never equal a
// file's own name, so only bare names are asked of the file system.
bool PassedOverByQuery(const std::string& slotPath) {
    if (slotPath.empty()) return true;
    if (slotPath.back() == '\\') return true;
    if (slotPath.find_first_of("\\/") != std::string::npos) return false;
    std::string ownName;
    if (Platform::TestFile(slotPath, &ownName) != Platform::Existence::Exists) return false;
    return Text::EqualNoCase(Text::Trim(slotPath), ownName);
}

// Appends the number with at least `width` digits, zeros in front.
void AppendDigits(std::string& text, long long value, int width) {
    char digits[24];
    int count = 0;
    unsigned long long rest = value < 0 ? 0ULL : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 20);
    for (int i = count; i < width; ++i) text += '0';
    while (count > 0) text += digits[--count];
}

// "mm-dd-yyyy hh:mm:ss" of a file time (the log line's date and time forms).
std::string DateTimeText(const Platform::FileTime& time) {
    std::string text;
    text.reserve(48);
    AppendDigits(text, time.month, 2);
    text += '-';
    AppendDigits(text, time.day, 2);
    text += '-';
    AppendDigits(text, time.year, 4);
    text += ' ';
    AppendDigits(text, time.hour, 2);
    text += ':';
    AppendDigits(text, time.minute, 2);
    text += ':';
    AppendDigits(text, time.second, 2);
    return text;
}

template <class Slot>
void Empty(DatabankCache<Slot>& cache) {
    for (Slot& slot : cache.Slots) slot = Slot{};
    cache.Cursor = 0;
}

// Empties every slot of which one of the named fields, trimmed and in upper
// case, equals t. The cursor stays.
template <class Slot, class... Fields>
void EmptyMatching(DatabankCache<Slot>& cache, const std::string& t, Fields... fields) {
    for (Slot& slot : cache.Slots) {
        bool hit = ((Text::Upper(Text::Trim(slot.*fields)) == t) || ...);
        if (hit) slot = Slot{};
    }
}

}  // namespace

// ------------------------------------------------------------------ stamps

std::optional<std::string> MakeStamp(const std::string& path) {
    // One reading gives the time and the length of the same version.
    std::optional<Platform::FileTime> time = Platform::LastWriteTime(path);
    if (!time) return std::nullopt;
    // Date and time to the second, the sub-second part, the identity, then
    // the length: "03-12-2004 15:03:08.250000000 #1 24".
    std::string stamp = DateTimeText(*time);
    stamp += '.';
    AppendDigits(stamp, time->nanosecond, 9);
    stamp += " #";
    stamp += std::to_string(time->identity);
    stamp += ' ';
    AppendDigits(stamp, time->length, 1);
    return stamp;
}

std::string FileDateTimeText(const std::string& path) {
    std::optional<Platform::FileTime> time = Platform::LastWriteTime(path);
    return time ? DateTimeText(*time) : std::string();
}

// --------------------------------------------------------------- read cache

void FillReadCache(const std::string& path, const std::optional<std::string>& stamp, const std::string& key,
                   const std::string& value) {
    if (!CacheOn()) return;
    ReadCacheSlot& slot = NextSlot(ReadCache);
    slot = ReadCacheSlot{Text::Trim(path), Text::Trim(stamp.value_or("")), Text::Trim(key), Text::Trim(value)};
}

const ReadCacheSlot* LookupReadCache(const std::string& path, const std::optional<std::string>& stamp,
                                     const std::string& key) {
    if (!CacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(ReadCache, [&](const ReadCacheSlot& slot) {
        if (PassedOverByQuery(slot.Path)) return false;
        return EqualTrimmed(slot.Path, path) && EqualTrimmed(slot.Stamp, *stamp) && EqualTrimmed(slot.Key, key);
    });
}

// -------------------------------------------------------------- write cache

void FillWriteCache(const std::string& path, const std::optional<std::string>& stamp, const std::string& key,
                    const std::string& value) {
    if (!WriteCacheOn()) return;
    WriteCacheSlot& slot = NextSlot(WriteCache);
    slot = WriteCacheSlot{path, stamp.value_or(""), key, value};
}

const WriteCacheSlot* LookupWriteCacheForQuery(const std::string& path, const std::optional<std::string>& stamp,
                                               const std::string& key) {
    if (!WriteCacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(WriteCache, [&](const WriteCacheSlot& slot) {
        if (PassedOverByQuery(slot.Path)) return false;
        return EqualTrimmed(slot.Path, path) && EqualTrimmed(slot.Stamp, *stamp) && EqualTrimmed(slot.Key, key);
    });
}

const WriteCacheSlot* LookupWriteCacheForSet(const std::string& path, const std::optional<std::string>& stamp,
                                             const std::string& key, const std::string& value) {
    if (!WriteCacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(WriteCache, [&](const WriteCacheSlot& slot) {
        return EqualTrimmed(slot.Path, path) && EqualTrimmed(slot.Stamp, *stamp) && EqualTrimmed(slot.Key, key) &&
               EqualTrimmed(slot.Value, value);
    });
}

// ------------------------------------------------------------- serial cache

void FillSerialCache(const std::string& name, const std::optional<std::string>& stamp, const std::string& base,
                     std::int32_t number) {
    if (!CacheOn()) return;
    NextSlot(SerialCache) = SerialCacheSlot{name, stamp.value_or(""), base, number};
}

const SerialCacheSlot* LookupSerialCache(const std::string& name, const std::optional<std::string>& stamp,
                                         const std::string& base) {
    if (!CacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(SerialCache, [&](const SerialCacheSlot& slot) {
        return slot.Name == name && slot.Stamp == *stamp && slot.Base == base;
    });
}

// --------------------------------------------------------- line-query cache

void FillLineQueryCache(const std::string& name, const std::optional<std::string>& stamp, std::int32_t lineNumber,
                        const KeyValueLine& line) {
    if (!CacheOn()) return;
    NextSlot(LineQueryCache) = LineQueryCacheSlot{name, stamp.value_or(""), lineNumber, line};
}

const LineQueryCacheSlot* LookupLineQueryCache(const std::string& name, const std::optional<std::string>& stamp,
                                               std::int32_t lineNumber) {
    if (!CacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(LineQueryCache, [&](const LineQueryCacheSlot& slot) {
        return slot.Name == name && slot.Stamp == *stamp && slot.LineNumber == lineNumber;
    });
}

// --------------------------------------------------------------- line cache

void FillLineCache(const std::string& name, const std::optional<std::string>& stamp, std::int32_t lineCount) {
    if (!CacheOn()) return;
    NextSlot(LineCache) = LineCacheSlot{name, stamp.value_or(""), lineCount};
}

const LineCacheSlot* LookupLineCache(const std::string& name, const std::optional<std::string>& stamp) {
    if (!CacheOn() || NoStamp(stamp)) return nullptr;
    return FirstMatch(LineCache, [&](const LineCacheSlot& slot) { return slot.Name == name && slot.Stamp == *stamp; });
}

// ------------------------------------------------------ emptying the caches

void ClearCaches() {
    Empty(ReadCache);
    Empty(WriteCache);
    Empty(SerialCache);
    Empty(LineQueryCache);
    Empty(LineCache);
}

void DecacheDatabank(const std::string& text) {
    const std::string t = Text::Upper(Text::Trim(text));
    EmptyMatching(ReadCache, t, &ReadCacheSlot::Path, &ReadCacheSlot::Key);
    EmptyMatching(WriteCache, t, &WriteCacheSlot::Path, &WriteCacheSlot::Key);
    EmptyMatching(SerialCache, t, &SerialCacheSlot::Name, &SerialCacheSlot::Base);
    for (LineQueryCacheSlot& slot : LineQueryCache.Slots) {
        if (Text::Upper(Text::Trim(slot.Name)) == t || Text::Upper(Text::Trim(slot.Line.Key)) == t)
            slot = LineQueryCacheSlot{};
    }
    EmptyMatching(LineCache, t, &LineCacheSlot::Name);
}

}  // namespace Data
