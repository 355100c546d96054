// Set and AllocateSwap.
//
// Set picks the cheapest write that keeps the databank valid: nothing when
// the value is recorded already, an append of a key line for a new key,
// inscribing (an overwrite of the old value in place, byte by byte) when the
// value fits in the old key line, else the standard method (a rewrite).
//
// Writers of this program keep out of each other's way through the
// databank's swap file (store.h): the search that decides the write is made
// first without it, so that a value that is recorded already costs no
// write; every write then claims the swap file, and when the databank has
// changed since the search, searches it again before writing. The
// standard method's rewrite is atomic: the databank path always holds the
// complete old or the complete new content.
//
// The log's counts of the standard method keep their meaning with the
// atomic rewrite: the first ("serial") is the file number of the new
// databank content, which is the file beside the databank that later takes
// its place, opened first; the second ("Swap serial") is the file number of
// the old content read for the copy, which is the databank itself.
#include <optional>

#include "data/caches.h"
#include "data/data.h"
#include "data/databank_format.h"
#include "data/store.h"
#include "file/format/text.h"
#include "platform/platform.h"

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
            }
            break;
        }
        position += static_cast<std::int64_t>(line.size() + Platform::LastLineEnd(file).size());
    }
    Platform::Close(file);
    return search;
}

// Writes the room of the key line (the bytes behind its "=") from the
// value, only where a byte differs. Returns the count of bytes written.
std::int64_t Inscribe(const std::string& path, const KeyLineSearch& at, const std::string& value) {
    const int file = Platform::Open(path, Platform::OpenMode::Binary);
    if (file == 0) return 0;
    std::int64_t written = 0;
    const std::int64_t first = at.Start + at.Equals;
    const std::int64_t last = at.Start + at.Length - 1;
    for (std::int64_t p = first; p <= last; ++p) {
        char stored = 0;
        const bool read = Platform::GetByte(file, p, stored);
        const char wanted = value[static_cast<std::size_t>(p - first)];
        if ((!read || stored != wanted) && Platform::PutByte(file, p, wanted)) ++written;
    }
    Platform::Close(file);
    return written;
}

// The lines that the standard method copies: not blank, and, for a key
// line, with a key and a value and another key than the one being set.
bool KeptByRewrite(const std::string& line, std::string_view key) {
    if (TrimmedView(line).empty()) return false;
    const std::size_t equals = line.find(Format::KeySeparator);
    if (equals == std::string::npos) return true;
    const std::string_view lineKey = TrimmedView(std::string_view(line).substr(0, equals));
    if (lineKey.empty() || TrimmedView(std::string_view(line).substr(equals + 1)).empty()) return false;
    return !Text::EqualNoCase(lineKey, key);
}

}  // namespace

void Set(const std::string& name, const std::string& key, std::string& value) {
    if (Text::Trim(name).empty() || Text::Trim(key).empty()) return;
    const std::string path = ResolveDatabankPath(name);
    if (path.empty() || path.back() == '\\') return;

    std::string methods;
    std::int64_t newFileNumber = 0;
    std::int64_t swapFileNumber = 0;
    std::int64_t bytesInscribed = 0;
    const bool removal = Text::Trim(value).empty();
    bool standard = removal;
    std::optional<SwapClaim> claim;

    if (removal) {
        methods += Format::MethodRemoving;
    } else {
        // The same value was just written and the file is as the write left it.
        if (!NoCache && !NoWriteCache) {
            if (const WriteCacheSlot* slot = LookupWriteCacheForSet(path, MakeStamp(path), key, value)) {
                LogIO(std::string(Format::MsgDatabase) + Text::Trim(path) + Format::MsgSet + Text::Trim(key) +
                      Format::MsgFromWriteCache + Text::Trim(slot->Value) + Format::MsgAlreadyInWriteCache);
                return;
            }
        }

        KeyLineSearch search = SearchKeyLine(path, key, value);
        if (!search.AlreadyRecorded) {
            claim = ClaimSwap(name);
            if (MakeStamp(path) != search.Stamp) search = SearchKeyLine(path, key, value);
        }

        if (search.AlreadyRecorded) {
            methods = Format::MethodAlreadyRecorded;
        } else if (!search.Found) {
            methods += Format::MethodAppending;
            AppendDatabankLine(path, key + Format::KeySeparator + value);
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
                bytesInscribed = Inscribe(path, search, value);
            }
        }
    }

    if (standard) {
        methods += Format::MethodStandard;
        if (!claim) claim = ClaimSwap(name);
        LogAllocatedSwap(name, claim->Swap);
        const std::string trimmedKey = Text::Trim(key);
        const std::string trimmedValue = Text::Trim(value);
        const std::string lastLine =
            trimmedValue.empty() ? std::string() : trimmedKey + Format::KeySeparator + trimmedValue;
        const RewriteResult rewrite =
            RewriteDatabank(path, [&](const std::string& line) { return KeptByRewrite(line, trimmedKey); }, lastLine);
        newFileNumber = rewrite.NewFileNumber;
        swapFileNumber = rewrite.OldFileNumber;
    }
    if (claim) ReleaseSwap(*claim);

    if (!NoCache && !NoWriteCache) {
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
    const std::string swap = SwapName(name);
    SwapWait wait;
    WaitWhileSwapExists(swap, wait);
    LogAllocatedSwap(name, swap);
    return swap;
}

}  // namespace Data
