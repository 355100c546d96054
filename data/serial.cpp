// Serial keys: lists kept under numbered keys (Item1, Item2, ...).
//
// The list of a base is the run of keys base + 1, base + 2, ... that have a
// value; the first number whose key is missing or empty ends it. The
// operations build on Query, Set and RemoveEntry, and keep the list
// without gaps: AppendSerial writes the first free number, RemoveSerial
// moves the last key into the hole.
//
// Each operation that reads and then writes (AppendSerial, RemoveSerial,
// RemoveAllSerials, SimpleAddSerial) holds the databank's lock for the
// whole of it, so that it is one step among this program's processes; the
// Query and Set calls inside find the lock held by their own process.
// RemoveSerial and SimpleAddSerial write their change in one rewrite, so
// that a kill leaves the old or the new list, never a value twice or a key
// removed and not yet written again.
//
// The rewrites hold the databank's swap file while they write, and the new
// content takes the databank's place in one atomic step (store.h). Their
// log counts keep their meaning the same way as Set's: the first is the
// file number of the new content, the second that of the old content read
// for the copy.
#include <algorithm>
#include <optional>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {
namespace {

// The key of the list's n-th value: the base, unchanged, and the digits.
std::string SerialKey(const std::string& base, std::int32_t number) { return base + Text::Decimal(number); }

// The number n, 1 <= n <= last, of the list key that `key` (a trimmed key
// as written in the file) is; 0 when it is none of them. The key compares
// as the store compares keys: trimmed, without regard to case.
std::int32_t ListNumberOf(const std::string& key, const std::string& base, std::int32_t last) {
    // A serial key trimmed loses the base's leading blanks only.
    const std::size_t begin = base.find_first_not_of(' ');
    const std::string_view front =
        begin == std::string::npos ? std::string_view() : std::string_view(base).substr(begin);
    if (key.size() <= front.size() || !Text::EqualNoCase(std::string_view(key).substr(0, front.size()), front))
        return 0;
    const std::string_view digits = std::string_view(key).substr(front.size());
    if (digits.size() > 10 || digits.front() == '0') return 0;
    std::int64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= last ? static_cast<std::int32_t>(number) : 0;
}

// The key line of a key that counts (the first), as stored; nothing when
// the databank holds none.
std::optional<std::string> FirstKeyLine(const std::string& path, std::string_view key) {
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    if (file == 0) return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    while (ReadDatabankLine(file, line)) {
        const std::size_t equals = line.find(Format::KeySeparator);
        if (equals != std::string::npos &&
            Text::EqualNoCase(TrimmedView(std::string_view(line).substr(0, equals)), key)) {
            found = line;
            break;
        }
    }
    Platform::CloseQuietly(file);
    return found;
}

// True when the line is a key line of the key (trimmed, case ignored).
bool IsKeyLineOf(std::string_view line, std::string_view key) {
    const std::size_t equals = line.find(Format::KeySeparator);
    return equals != std::string_view::npos && Text::EqualNoCase(TrimmedView(line.substr(0, equals)), key);
}

// The lock of a compound operation. A databank that exists must be locked
// for the operation to go on (false: the failure is recorded); for one that
// does not, the writes inside report their own failures.
bool LockedForCompound(const std::string& name, const std::string& path, const DatabankLock& lock) {
    if (lock.Held() || !Platform::FileExists(path)) return true;
    NoteWriteFailure(name, path, lock.Reason());
    return false;
}

// The stamp of the databank file; none for a name that resolves to no file
// (a missing databank, a folder), which no slot then matches.
std::optional<std::string> DatabankStamp(const std::string& name) { return MakeStamp(ResolveDatabankPath(name)); }

}  // namespace

std::int32_t FirstFreeSerial(const std::string& name, const std::string& base) {
    if (!NoCache) {
        if (const SerialCacheSlot* slot = LookupSerialCache(name, DatabankStamp(name), base)) return slot->Number;
    }
    std::int32_t number = 1;
    while (number < INT32_MAX && !Query(name, SerialKey(base, number)).empty()) ++number;
    // A missing databank has no stamp: the slot records an empty one, which
    // answers no later lookup (the module's rule for every cache).
    if (!NoCache) FillSerialCache(name, DatabankStamp(name), base, number);
    return number;
}

void AppendSerial(const std::string& name, const std::string& base, const std::string& value) {
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgAppendSerial + base + Format::MsgAppendSerialValue +
          value + Format::MsgClose);
    // An empty value would make the Set a removal, which rewrites the whole
    // databank (dropping its blank lines and key lines without value) and
    // stores nothing: nothing is appended and nothing else happens.
    if (TrimmedView(value).empty()) return;

    // The count and the write are one step among this program's processes.
    const std::string path = ResolveDatabankPath(name);
    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    if (!LockedForCompound(name, path, lock)) return;
    const std::int32_t number = FirstFreeSerial(name, base);
    const std::uint64_t failuresBefore = WriteFailuresNoted();
    Set(name, SerialKey(base, number), value);
    // A failed write leaves the number free: the cache must not skip it.
    if (!NoCache && !NoWriteCache && WriteFailuresNoted() == failuresBefore)
        FillSerialCache(name, DatabankStamp(name), base, number < INT32_MAX ? number + 1 : number);
}

std::string FindSerial(const std::string& name, const std::string& base, const std::string& value) {
    std::string found;
    std::int32_t fileNumber = 0;
    const std::string path = ResolveDatabankPath(name);
    if (Platform::FileExists(path)) {
        const std::string_view wantedBase = TrimmedView(base);
        const std::string_view wantedValue = TrimmedView(value);
        const DatabankLock lock(path, Platform::LockKind::Shared);
        fileNumber = Platform::NextFileNumber();
        const int file = Platform::Open(path, Platform::OpenMode::Read);
        std::string line;
        while (file != 0 && ReadDatabankLine(file, line)) {
            const std::size_t equals = line.find(Format::KeySeparator);
            if (equals == std::string::npos) continue;
            const std::string_view key = TrimmedView(std::string_view(line).substr(0, equals));
            // An empty base is contained in every key that is not empty:
            // the search then finds the last key line holding the value.
            if (Text::EqualNoCase(TrimmedView(std::string_view(line).substr(equals + 1)), wantedValue) &&
                ContainsNoCase(key, wantedBase))
                found = std::string(key);
        }
        if (file != 0) Platform::CloseQuietly(file);
    }
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(fileNumber) +
          Format::MsgFindSerial + found + Format::MsgClose);
    return found;
}

std::int32_t FindSerialNumber(const std::string& name, const std::string& base, const std::string& value) {
    const std::string key = FindSerial(name, base, value);
    if (key.empty()) return 0;
    const std::string_view rest = std::string_view(key).substr(std::min(base.size(), key.size()));
    return Text::RoundToInt32(Text::LeadingNumber(rest)).value_or(0);
}

void RemoveSerial(const std::string& name, const std::string& base, const std::string& value) {
    const std::string path = ResolveDatabankPath(name);
    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    if (!LockedForCompound(name, path, lock)) return;
    const std::int32_t last = FirstFreeSerial(name, base) - 1;
    if (last <= 0) return;

    // Only a key of the list gives up its value. A value that no list key
    // holds (also one held only by another key that contains the base, such
    // as ItemCount, or by a key behind a gap) removes nothing; so does a
    // single serial key that holds another value.
    const std::string hole = FindSerial(name, base, value);
    const std::int32_t holeNumber = ListNumberOf(hole, base, last);
    if (holeNumber == 0) return;

    const std::string lastKey = SerialKey(base, last);
    if (holeNumber == last) {
        RemoveEntry(name, lastKey);
        return;
    }
    const std::string moved = Query(name, lastKey);
    // The last key lost its value meanwhile (another program): moving an
    // empty value would remove the hole as well.
    if (moved.empty()) return;

    // One rewrite: the hole takes the moved value, in place when it fits
    // the room of the hole's key line (filled up with spaces), else as a
    // new last line; every line of the last key goes, and so do the lines
    // that Set's standard method drops.
    const std::optional<std::string> holeLine = FirstKeyLine(path, hole);
    if (!holeLine) return;
    const std::size_t equals = holeLine->find(Format::KeySeparator);
    const std::size_t room = holeLine->size() - equals - 1;
    const bool fits = moved.size() <= room;
    const std::string lastKeyTrimmed = Text::Trim(lastKey);

    SwapClaim claim(name, path);
    if (!claim.Ok()) {
        NoteWriteFailure(name, path, claim.Reason());
        return;
    }
    LogAllocatedSwap(name, claim.Swap());
    bool replaced = false;
    const RewriteResult rewrite = RewriteDatabank(
        path,
        [&](std::string& line) {
            if (IsKeyLineOf(line, hole)) {
                if (!fits) return false;
                if (!replaced) {
                    const std::size_t at = line.find(Format::KeySeparator);
                    const std::size_t lineRoom = line.size() - at - 1;
                    line = line.substr(0, at + 1) + moved +
                           std::string(lineRoom > moved.size() ? lineRoom - moved.size() : 0, ' ');
                    replaced = true;
                }
            }
            return KeptByStandardRewrite(line, lastKeyTrimmed);
        },
        fits ? std::string() : hole + Format::KeySeparator + moved, &claim);
    claim.Release();
    if (!rewrite.Ok) NoteWriteFailure(name, path, rewrite.Reason);

    if (IOLogEnabled) {
        WriteIOLog(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(rewrite.NewFileNumber) +
                   Format::MsgRemoveSerial + base + Format::MsgAppendSerialValue + value + Format::MsgRemoveSerialHole +
                   hole + Format::MsgRemoveSerialTakes + moved + Format::MsgRemoveSerialOf + lastKey +
                   Format::MsgClose);
        WriteIOLog(Format::MsgRemoveAllSerialsSwap + Text::Decimal(rewrite.OldFileNumber) + Format::MsgRemoveSerialEnd);
    }
}

void RemoveAllSerials(const std::string& name, const std::string& base) {
    // An empty base is contained in every key: the call would empty the
    // databank of all its keys without naming one. Nothing happens.
    const std::string wantedBase = Text::Trim(base);
    if (wantedBase.empty()) return;

    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || !Platform::FileExists(path)) {
        LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + "0" + Format::MsgRemoveAllSerials + base +
              Format::MsgRemoveAllSerialsNotFound);
        return;
    }

    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    if (!lock.Held()) {
        NoteWriteFailure(name, path, lock.Reason());
        return;
    }
    SwapClaim claim(name, path);
    if (!claim.Ok()) {
        NoteWriteFailure(name, path, claim.Reason());
        return;
    }
    LogAllocatedSwap(name, claim.Swap());
    // Blank lines, lines without "=" and key lines with an empty key or
    // value stay; every key line whose key contains the base goes.
    const RewriteResult rewrite = RewriteDatabank(
        path,
        [&](std::string& line) {
            const std::size_t equals = line.find(Format::KeySeparator);
            if (equals == std::string::npos) return true;
            return !ContainsNoCase(TrimmedView(std::string_view(line).substr(0, equals)), wantedBase);
        },
        std::string(), &claim);
    claim.Release();
    if (!rewrite.Ok) NoteWriteFailure(name, path, rewrite.Reason);

    if (IOLogEnabled) {
        WriteIOLog(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(rewrite.NewFileNumber) +
                   Format::MsgRemoveAllSerials + base + Format::MsgClose);
        WriteIOLog(Format::MsgRemoveAllSerialsSwap + Text::Decimal(rewrite.OldFileNumber) +
                   Format::MsgRemoveAllSerialsEnd);
    }
}

void SimpleAddSerial(const std::string& name, const std::string& base, const std::string& value, std::int32_t number) {
    const std::string path = ResolveDatabankPath(name);
    const std::string key = Text::Trim(base) + Text::Decimal(number);
    const int fileNumber = Platform::NextFileNumber();

    // The old line of the key goes and the new one becomes the last line,
    // in one rewrite (with the lines that Set's standard method drops when
    // it removes a key). Always the last line, never in place of the old one.
    if (!path.empty() && path.back() != '\\') {
        if (const std::string refusal = RefusalOf(key, value); !refusal.empty()) {
            NoteWriteFailure(name, path, refusal);
        } else if (const DatabankLock lock(path, Platform::LockKind::Exclusive); !lock.Held()) {
            NoteWriteFailure(name, path, lock.Reason());
        } else if (SwapClaim claim(name, path); !claim.Ok()) {
            NoteWriteFailure(name, path, claim.Reason());
        } else {
            LogAllocatedSwap(name, claim.Swap());
            const RewriteResult rewrite = RewriteDatabank(
                path, [&](std::string& line) { return KeptByStandardRewrite(line, key); },
                key + Format::KeySeparator + value, &claim);
            claim.Release();
            if (!rewrite.Ok) NoteWriteFailure(name, path, rewrite.Reason);
        }
    }

    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(fileNumber) +
          Format::MsgSimpleAddSerial + base + Format::MsgSetValue + value + Format::MsgClose);
}

}  // namespace Data
