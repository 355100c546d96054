// Set and AllocateSwap.
//
// Set picks the cheapest write that keeps the databank valid: nothing when
// the value is recorded already, an append of a key line for a new key,
// inscribing (an overwrite of the old value in place) when the value fits
// in the old key line, else the standard method (a rewrite).
//
// A Set holds the databank's lock for its whole search and write, so that
// writers of this program never interleave; every write also claims the
// databank's swap file for the family's other programs, and when the
// databank has changed while the claim waited, searches it again before
// writing. The standard method's rewrite is atomic: the databank path
// always holds the complete old or the complete new content. Inscribing
// writes the span from the first to the last byte that differs in one
// write; "Bytes inscribed" counts the bytes that differ.
//
// The log's counts of the standard method keep their meaning with the
// atomic rewrite: the first ("serial") is the file number of the new
// databank content, which is the file beside the databank that later takes
// its place, opened first; the second ("Swap serial") is the file number of
// the old content read for the copy, which is the databank itself.
#include <optional>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {
namespace {

// Where Set's search found the key line of its key.
struct KeyLineSearch {
    std::optional<std::string> Stamp;  // of the databank just before the search
    bool AlreadyRecorded = false;      // the key line holds the value already
    bool Found = false;                // a key line of the key, with another value
    std::int64_t Start = 0;            // byte position of its first byte, from 1
    std::int64_t Length = 0;           // its length as stored, without line end
    std::int64_t Equals = 0;           // position of its first "=" in the line, from 1
    std::string Line;                  // the key line as stored
};

// Reads the databank from the top to the first key line of the key. Byte
// positions count each line's own line end (CR LF, CR or LF).
KeyLineSearch SearchKeyLine(const std::string& path, const std::string& key, const std::string& value) {
    KeyLineSearch search;
    search.Stamp = MakeStamp(path);
    if (!Platform::FileExists(path)) return search;
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    if (file == 0) return search;
    const std::string_view wantedKey = TrimmedView(key);
    const std::string_view wantedValue = TrimmedView(value);
    std::int64_t position = 1;
    std::string line;
    while (ReadDatabankLine(file, line)) {
        const std::size_t equals = line.find(Format::KeySeparator);
        if (equals != std::string::npos &&
            Text::EqualNoCase(TrimmedView(std::string_view(line).substr(0, equals)), wantedKey)) {
            if (Text::EqualNoCase(TrimmedView(std::string_view(line).substr(equals + 1)), wantedValue)) {
                search.AlreadyRecorded = true;
            } else {
                search.Found = true;
                search.Start = position;
                search.Length = static_cast<std::int64_t>(line.size());
                search.Equals = static_cast<std::int64_t>(equals) + 1;
                search.Line = line;
            }
            break;
        }
        position += static_cast<std::int64_t>(line.size() + Platform::LastLineEnd(file).size());
    }
    Platform::CloseQuietly(file);
    return search;
}

// Writes the room of the key line (the bytes behind its "=") from the
// value: the span from the first to the last byte that differs, in one
// write, flushed. Returns the count of bytes that differ; on a failure the
// old bytes are put back where that can be done, and `failure` says why.
std::int64_t Inscribe(const std::string& path, const KeyLineSearch& at, const std::string& value,
                      std::string& failure) {
    const std::string stored = at.Line.substr(static_cast<std::size_t>(at.Equals));
    std::int64_t differing = 0;
    std::size_t first = stored.size(), last = 0;
    for (std::size_t i = 0; i < stored.size() && i < value.size(); ++i) {
        if (stored[i] == value[i]) continue;
        ++differing;
        if (first == stored.size()) first = i;
        last = i;
    }
    if (differing == 0) return 0;

    const int file = Platform::Open(path, Platform::OpenMode::Binary);
    if (file == 0) {
        failure = Platform::LastError();
        return 0;
    }
    const std::int64_t position = at.Start + at.Equals + static_cast<std::int64_t>(first);
    const std::int64_t size = static_cast<std::int64_t>(last - first + 1);
    if (!Platform::PutBytes(file, position, value.data() + first, size) || !Platform::Flush(file)) {
        failure = Platform::LastError();
        (void)Platform::PutBytes(file, position, stored.data() + first, size);
        (void)Platform::Flush(file);
        Platform::CloseQuietly(file);
        return 0;
    }
    if (!Platform::Close(file)) {
        // The bytes may stand or not: the old ones are put back.
        failure = Platform::LastError();
        const int again = Platform::Open(path, Platform::OpenMode::Binary);
        if (again != 0) {
            (void)Platform::PutBytes(again, position, stored.data() + first, size);
            (void)Platform::Flush(again);
            Platform::CloseQuietly(again);
        }
        return 0;
    }
    return differing;
}

}  // namespace

std::string RefusalOf(const std::string& key, const std::string& value) {
    if (key.find_first_of("\r\n") != std::string::npos) return Format::RefusedKeyLineEnd;
    if (key.find(Format::KeySeparator) != std::string::npos) return Format::RefusedKeyEquals;
    if (value.find_first_of("\r\n") != std::string::npos) return Format::RefusedValueLineEnd;
    return {};
}

void Set(const std::string& name, const std::string& key, std::string& value) {
    if (Text::Trim(name).empty() || Text::Trim(key).empty()) return;
    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || path.back() == '\\') return;
    if (const std::string refusal = RefusalOf(key, value); !refusal.empty()) {
        NoteWriteFailure(name, path, refusal);
        return;
    }

    std::string methods;
    std::int64_t newFileNumber = 0;
    std::int64_t swapFileNumber = 0;
    std::int64_t bytesInscribed = 0;
    const bool removal = Text::Trim(value).empty();
    bool standard = removal;
    std::string failure;

    if (removal) {
        methods += Format::MethodRemoving;
    } else if (!NoCache && !NoWriteCache) {
        // The same value was just written and the file is as the write left it.
        if (const WriteCacheSlot* slot = LookupWriteCacheForSet(path, MakeStamp(path), key, value)) {
            LogIO(std::string(Format::MsgDatabase) + Text::Trim(path) + Format::MsgSet + Text::Trim(key) +
                  Format::MsgFromWriteCache + Text::Trim(slot->Value) + Format::MsgAlreadyInWriteCache);
            return;
        }
    }

    const DatabankLock lock(path, Platform::LockKind::Exclusive);
    std::optional<SwapClaim> claim;
    if (!lock.Held()) {
        failure = lock.Reason();
        standard = false;
    } else if (!removal) {
        KeyLineSearch search = SearchKeyLine(path, key, value);
        if (!search.AlreadyRecorded) {
            claim.emplace(name, path);
            if (!claim->Ok()) {
                failure = claim->Reason();
            } else if (MakeStamp(path) != search.Stamp) {
                // Another program wrote while the claim waited.
                search = SearchKeyLine(path, key, value);
            }
        }

        if (!failure.empty()) {
            // Nothing more is tried.
        } else if (search.AlreadyRecorded) {
            methods = Format::MethodAlreadyRecorded;
        } else if (!search.Found) {
            methods += Format::MethodAppending;
            failure = AppendDatabankLine(path, key + Format::KeySeparator + value, &*claim);
        } else {
            methods += Format::MethodOverwriting;
            const std::int64_t room = search.Length - search.Equals;
            if (static_cast<std::int64_t>(value.size()) > room) {
                standard = true;
            } else {
                methods += Format::MethodInscribing;
                if (static_cast<std::int64_t>(value.size()) < room) {
                    value.append(static_cast<std::size_t>(room) - value.size(), ' ');
                    methods += Format::MethodEnlarged + Text::Decimal(room) + Format::MethodEnlargedEnd;
                }
                bytesInscribed = Inscribe(path, search, value, failure);
            }
        }
    }

    if (standard && failure.empty()) {
        methods += Format::MethodStandard;
        if (!claim) claim.emplace(name, path);
        if (!claim->Ok()) {
            failure = claim->Reason();
        } else {
            LogAllocatedSwap(name, claim->Swap());
            const std::string trimmedKey = Text::Trim(key);
            const std::string trimmedValue = Text::Trim(value);
            const std::string lastLine =
                trimmedValue.empty() ? std::string() : trimmedKey + Format::KeySeparator + trimmedValue;
            const RewriteResult rewrite = RewriteDatabank(
                path, [&](std::string& line) { return KeptByStandardRewrite(line, trimmedKey); }, lastLine, &*claim);
            newFileNumber = rewrite.NewFileNumber;
            swapFileNumber = rewrite.OldFileNumber;
            if (!rewrite.Ok) failure = rewrite.Reason;
        }
    }
    if (claim) claim->Release();

    if (!failure.empty()) {
        // The file is as it was: the write cache must not claim otherwise.
        NoteWriteFailure(name, path, failure);
    } else if (!NoCache && !NoWriteCache) {
        const std::string written = ResolveDatabankPath(name);
        FillWriteCache(Text::Trim(written), MakeStamp(written), key, value);
    }

    if (IOLogEnabled) {
        WriteIOLog(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(newFileNumber) +
                   Format::MsgSet + key + Format::MsgSetValue + value + Format::MsgClose);
        WriteIOLog(Format::MsgMethods + methods);
        WriteIOLog(Format::MsgSwapSerial + Text::Decimal(swapFileNumber) + Format::MsgSetEnd);
        WriteIOLog(Format::MsgBytesInscribed + Text::Decimal(bytesInscribed));
    }
}

void Set(const std::string& name, const std::string& key, const std::string& value) {
    std::string copy = value;
    Set(name, key, copy);
}

std::string AllocateSwap(const std::string& name) {
    // The name is resolved first: every process of this program makes the
    // same swap name for a databank, whatever its working directory.
    const std::string swap = SwapName(ResolveDatabankPath(name));
    SwapWait wait;
    WaitWhileSwapExists(swap, wait);
    LogAllocatedSwap(name, swap);
    return swap;
}

}  // namespace Data
