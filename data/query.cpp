// Query, RemoveEntry, KeyPart and ValuePart.
#include <optional>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {

std::string Query(const std::string& name, const std::string& key) {
    // Untrimmed tests: a name or key of spaces goes on.
    if (name.empty() || key.empty()) return {};

    const std::string path = ResolveDatabankPath(name);
    const std::string shownName = Text::Trim(name);
    const std::string shownKey = Text::Trim(key);
    const std::string head = std::string(Format::MsgDatabase) + shownName;

    if (path.empty() || !Platform::FileExists(path)) {
        LogIO(head + Format::MsgSerial + Format::MsgQuery + shownKey + Format::MsgNotFound);
        return {};
    }

    // A cache hit costs the existence test above and one stamp.
    if (!NoCache) {
        const std::optional<std::string> stamp = MakeStamp(path);
        if (const WriteCacheSlot* slot = LookupWriteCacheForQuery(path, stamp, key)) {
            const std::string value = Text::Trim(slot->Value);
            LogIO(head + Format::MsgQuery + shownKey + Format::MsgFromWriteCache + value + Format::MsgClose);
            return value;
        }
        if (const ReadCacheSlot* slot = LookupReadCache(path, stamp, key)) {
            const std::string value = Text::Trim(slot->Value);
            LogIO(head + Format::MsgQuery + shownKey + Format::MsgFromReadCache + value + Format::MsgClose);
            return value;
        }
    }

    const std::optional<std::int64_t> length = Platform::FileLength(path);
    if (length && *length == 0) return {};

    // Scan up to the first key line of the key.
    std::string fileNumber;  // stays empty when the file vanished
    bool found = false;
    std::string value;
    if (Platform::FileExists(path)) {
        // Shared with other readers, never while a writer of this program
        // writes; released before a removal below writes.
        const DatabankLock lock(path, Platform::LockKind::Shared);
        fileNumber = Text::Decimal(Platform::NextFileNumber());
        const int file = Platform::Open(path, Platform::OpenMode::Read);
        if (file != 0) {
            std::string line;
            while (ReadDatabankLine(file, line)) {
                const std::size_t equals = line.find(Format::KeySeparator);
                if (equals == std::string::npos) continue;
                if (Text::EqualNoCase(TrimmedView(std::string_view(line).substr(0, equals)), shownKey)) {
                    found = true;
                    value = Text::Trim(std::string_view(line).substr(equals + 1));
                    break;
                }
            }
            Platform::CloseQuietly(file);
        }
    }

    // A key line without a value is taken out of the file.
    if (found && value.empty()) RemoveEntry(name, key);

    if (!NoCache) FillReadCache(ResolveDatabankPath(name), MakeStamp(path), key, value);

    LogIO(head + Format::MsgSerial + fileNumber + Format::MsgQuery + shownKey + Format::MsgQueryResult + value +
          Format::MsgClose);
    return value;
}

void RemoveEntry(const std::string& name, const std::string& key) {
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + "0" + Format::MsgRemoveEntry + key +
          Format::MsgClose);
    std::string nothing;
    Set(name, key, nothing);
}

std::string KeyPart(const std::string& line) {
    const std::size_t equals = line.find(Format::KeySeparator);
    if (equals == std::string::npos) return {};
    return Text::Trim(std::string_view(line).substr(0, equals));
}

std::string ValuePart(const std::string& line) {
    const std::size_t equals = line.find(Format::KeySeparator);
    if (equals == std::string::npos) return Text::Trim(line);
    return Text::Trim(std::string_view(line).substr(equals + 1));
}

}  // namespace Data
