// Reading a databank by position and by value: QueryByLineNumber,
// CountLines and FindEntry; and two small helpers of the module,
// FreeNumberedName and NumberAfterLetters.
//
// Line numbers count every line from 1, blank lines and lines without "="
// too. A line ends at CR LF (or, tolerantly, at a lone CR or LF); a line end
// at the very end of the file starts no further line. The count of lines
// leaves out one empty last line, so a file that ends with a blank line
// counts one line less.
#include <optional>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"
#include "store.h"

namespace Data {
namespace {

// The lines of a file read to its end: how many, and whether the last one
// was empty.
struct LinesRead {
    std::int32_t Count = 0;
    bool LastEmpty = false;

    void Add(const std::string& line) {
        if (Count < INT32_MAX) ++Count;
        LastEmpty = line.empty();
    }
    // The number of lines as CountLines gives it.
    std::int32_t Lines() const { return LastEmpty ? Count - 1 : Count; }
};

// A databank that the line operations read: a path that names a file with
// something in it.
bool HasLines(const std::string& path) {
    if (path.empty() || path.back() == '\\' || !Platform::FileExists(path)) return false;
    const std::optional<std::int64_t> length = Platform::FileLength(path);
    return length && *length > 0;
}

}  // namespace

KeyValueLine QueryByLineNumber(const std::string& name, std::int32_t lineNumber) {
    KeyValueLine answer;
    const std::string path = ResolveDatabankPath(name);
    if (!HasLines(path)) return answer;

    if (!NoCache) {
        if (const LineQueryCacheSlot* slot = LookupLineQueryCache(name, MakeStamp(path), lineNumber)) {
            answer = slot->Line;
            LogIO(std::string(Format::MsgDatabase) + name + Format::MsgLineFromCache + Text::Decimal(lineNumber) +
                  Format::MsgLineDeCached + answer.Key + Format::MsgLineDeCachedSeparator + answer.Value +
                  Format::MsgClose);
            return answer;
        }
    }

    const DatabankLock lock(path, Platform::LockKind::Shared);
    const int fileNumber = Platform::NextFileNumber();
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    bool found = false;
    LinesRead read;
    std::string line;
    while (file != 0 && ReadDatabankLine(file, line)) {
        read.Add(line);
        const std::size_t equals = line.find(Format::KeySeparator);
        if (equals == std::string::npos) continue;  // never found, answer as it was
        answer.Key = Text::Trim(std::string_view(line).substr(0, equals));
        answer.Value = Text::Trim(std::string_view(line).substr(equals + 1));
        if (read.Count == lineNumber) {
            found = true;
            break;
        }
    }
    if (file != 0) Platform::CloseQuietly(file);

    if (!found) {
        answer = KeyValueLine{};
        // The whole file was read: its count of lines is known.
        if (!NoCache) FillLineCache(name, MakeStamp(path), read.Lines());
    }
    if (!NoCache) FillLineQueryCache(name, MakeStamp(path), lineNumber, answer);

    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(fileNumber) +
          Format::MsgQueryByLineNumber + Text::Decimal(lineNumber) + Format::MsgQueryResult + answer.Key +
          Format::KeySeparator + answer.Value + Format::MsgClose);
    return answer;
}

std::int32_t CountLines(const std::string& name) {
    const std::string path = ResolveDatabankPath(name);
    if (!HasLines(path)) return 0;

    if (!NoCache) {
        if (const LineCacheSlot* slot = LookupLineCache(name, MakeStamp(path))) return slot->LineCount;
    }

    const DatabankLock lock(path, Platform::LockKind::Shared);
    const int fileNumber = Platform::NextFileNumber();
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    LinesRead read;
    std::string line;
    while (file != 0 && ReadDatabankLine(file, line)) read.Add(line);
    if (file != 0) Platform::CloseQuietly(file);

    const std::int32_t lines = read.Lines();
    if (!NoCache) FillLineCache(name, MakeStamp(path), lines);
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(fileNumber) +
          Format::MsgNumberOfLines + Text::Decimal(lines) + Format::MsgClose);
    return lines;
}

std::string FindEntry(const std::string& name, const std::string& text) {
    std::string found;
    int fileNumber = 0;
    const std::string path = ResolveDatabankPath(name);
    if (Platform::FileExists(path)) {
        const std::string_view wanted = TrimmedView(text);
        const DatabankLock lock(path, Platform::LockKind::Shared);
        fileNumber = Platform::NextFileNumber();
        const int file = Platform::Open(path, Platform::OpenMode::Read);
        std::string line;
        while (file != 0 && ReadDatabankLine(file, line)) {
            const std::size_t equals = line.find(Format::KeySeparator);
            if (equals == std::string::npos) continue;  // never changes the key found
            // The value as stored, filler spaces and all.
            if (ContainsNoCase(std::string_view(line).substr(equals + 1), wanted))
                found = Text::Trim(std::string_view(line).substr(0, equals));
        }
        if (file != 0) Platform::CloseQuietly(file);
    }
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgSerial + Text::Decimal(fileNumber) +
          Format::MsgFindEntry + text + Format::MsgQueryResult + found + Format::MsgClose);
    return found;
}

std::string FreeNumberedName(std::string& name) {
    if (name.empty() || name.back() != '\\') name += '\\';
    std::string candidate;
    for (std::int32_t number = 1;; ++number) {
        candidate = name + Text::Decimal(number);
        // A test that cannot be carried out gives the candidate at hand.
        if (Platform::TestFile(candidate) != Platform::Existence::Exists || number == INT32_MAX) return candidate;
    }
}

std::int32_t NumberAfterLetters(const std::string& text) {
    // Letters and every other character from "A" (65) up are passed over;
    // bytes beyond ASCII (128 to 255) count as above "A" whatever the
    // character set makes of them.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) < 'A')
            return Text::RoundToInt32(Text::LeadingNumber(std::string_view(text).substr(at))).value_or(0);
    }
    return 0;
}

}  // namespace Data
