// Interface message files: writing entries, reading and removing the top
// entry, swap names, and messages that carry their source.
#include "file/messages.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "file/file.h"
#include "file/format/log_format.h"
#include "file/format/text.h"
#include "platform/platform.h"
#include "status/status.h"

namespace File {

bool NoMessageLock = false;

namespace {

constexpr const char* CrLf = "\r\n";
constexpr const char* InterfaceLog = "QMB_use.log";
constexpr const char* EntryHeader = "--- Entry by QMB Default on ";
constexpr const char* SourceLine = "SET SOURCE = ";
constexpr std::string_view SourceMark = "SET SOURCE";
constexpr const char* LocalIDAddress = "0.0.0.0";

// The copy of a removal is written in pieces of about this size: one write
// per piece rather than one per line.
constexpr std::size_t CopyPieceBytes = 16 * 1024;

bool Blank(const std::string& text) { return Text::Trim(text).empty(); }

bool StartsWithCrLf(std::string_view text) { return text.substr(0, 2) == CrLf; }

bool EndsWithCrLf(std::string_view text) { return text.size() >= 2 && text.substr(text.size() - 2) == CrLf; }

// Every line whose first three characters are "---" separates entries.
bool IsSeparator(const std::string& line) { return line.compare(0, 3, "---") == 0; }

// A file number as the log lines show it: decimal with one leading blank.
std::string Number(int fileNumber) { return " " + Text::Decimal(fileNumber); }

std::string Hex(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    return digits;
}

// True when the file exists and holds at least one byte.
bool HasContent(const std::string& path) {
    const std::optional<std::int64_t> length = Platform::FileLength(path);
    return length && *length > 0;
}

// Holds the advisory lock on a message file for as long as it lives.
class MessageLock {
public:
    explicit MessageLock(const std::string& path) : id_(NoMessageLock ? 0 : Platform::LockPath(path)) {}
    ~MessageLock() { Platform::UnlockPath(id_); }
    MessageLock(const MessageLock&) = delete;
    MessageLock& operator=(const MessageLock&) = delete;

private:
    int id_;
};

// What a removal's copy came to.
struct CopyResult {
    bool complete = false;     // every byte read and everything to copy written
    std::int64_t written = 0;  // bytes of the writes that succeeded
};

// Copies the lines of `from` from its second separator line on to `to`, each
// followed by CR LF. Stops writing at the first write that fails.
CopyResult CopyRemainingEntries(int from, int to, const std::string& fromPath) {
    CopyResult result;
    std::string line;
    std::string piece;
    bool separatorSeen = false;
    bool copying = false;
    bool failed = false;
    std::int64_t consumed = 0;
    const auto write = [&] {
        if (Platform::WriteText(to, piece))
            result.written += static_cast<std::int64_t>(piece.size());
        else
            failed = true;
        piece.clear();
    };
    while (Platform::ReadLine(from, line)) {
        consumed += static_cast<std::int64_t>(line.size() + Platform::LastLineEnd(from).size());
        if (!copying && IsSeparator(line)) {
            if (separatorSeen)
                copying = true;
            else
                separatorSeen = true;
        }
        if (!copying || failed) continue;
        piece += line;
        piece += CrLf;
        if (piece.size() >= CopyPieceBytes) write();
    }
    if (!failed && !piece.empty()) write();
    // A read that failed half-way looks like the end of the file: the bytes
    // read tell the two apart.
    result.complete = !failed && Platform::FileLength(fromPath) == consumed;
    return result;
}

}  // namespace

void WriteEntry(const std::string& name, const std::string& message) {
    if (Blank(message) || Blank(name)) return;
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    const std::string fraction = FractionText();
    const int fileNumber = Platform::NextFileNumber();
    const int file = Platform::Open(path, Platform::OpenMode::Append);
    if (file != 0) {
        // Header and message in one write, so that a reader that takes no
        // lock never finds a header without its message.
        const std::string date = DateText();
        const std::string time = TimeText();
        Platform::WriteText(file, EntryHeader + date + " " + time + fraction + CrLf + message + CrLf);
        Platform::Close(file);
    }
    if (InterfaceLogEnabled) {
        const std::string date = DateText();
        const std::string time = TimeText();
        WriteLog(InterfaceLog, "Wrote down (" + path + "," + Number(fileNumber) + "):" + CrLf + " " + EntryHeader +
                                   date + " " + time + fraction + LogSeparator + message);
    }
}

std::string ReadTopEntry(const std::string& name) {
    if (Blank(name)) return {};
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    if (!HasContent(path)) return {};
    const int fileNumber = Platform::NextFileNumber();
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    std::string result;
    if (file == 0) {
        // A file that cannot be opened reads as one empty line.
        result = CrLf;
    } else {
        bool separatorSeen = false;
        std::string line;
        while (Platform::ReadLine(file, line)) {
            if (IsSeparator(line)) {
                if (separatorSeen) break;
                separatorSeen = true;
                continue;
            }
            result += line;
            result += CrLf;
        }
        Platform::Close(file);
    }
    if (!result.empty() && InterfaceLogEnabled)
        WriteLog(InterfaceLog, "Read (" + path + "," + Number(fileNumber) + "): [" + result + "]");
    return result;
}

void DeleteTopEntry(const std::string& name) {
    Platform::Randomize(Platform::SecondsSinceMidnight());
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    if (!HasContent(path)) return;

    // No swap name: the file stays as it is.
    const std::string swap = AllocateInterfaceSwap(path);
    const bool moved = !swap.empty() && Platform::RenameFile(path, swap);

    const int swapNumber = Platform::NextFileNumber();
    const int swapFile = moved ? Platform::Open(swap, Platform::OpenMode::Read) : 0;
    const int pathNumber = Platform::NextFileNumber();
    const int pathFile = swapFile != 0 ? Platform::Open(path, Platform::OpenMode::Append) : 0;

    CopyResult copy;
    if (pathFile != 0) {
        copy = CopyRemainingEntries(swapFile, pathFile, swap);
        copy.complete = Platform::Close(pathFile) && copy.complete;
    }
    if (swapFile != 0) Platform::Close(swapFile);

    if (moved) {
        if (copy.complete) {
            Platform::DeleteFile(swap);
        } else if (pathFile == 0) {
            // Nothing was made at the path: the swap file goes back. When
            // that fails (another program made a file there meanwhile) it
            // stays in the temporary directory as the complete copy.
            Platform::RenameFile(swap, path);
        } else if (Platform::FileLength(path) == copy.written) {
            // The file at the path holds only the part copied: the swap file
            // takes its place again, in one step.
            Platform::ReplaceFile(swap, path);
        }
        // Otherwise another program has written to the new file as well:
        // replacing it would lose that, so the swap file stays beside it as
        // the complete copy.
    }

    if (InterfaceLogEnabled)
        WriteLog(InterfaceLog, "Deleted top entry from " + path + "," + Number(swapNumber) + ", swap " + swap + "," +
                                   Number(pathNumber));
}

std::string TakeTopEntry(const std::string& name) {
    // The operations below find the lock held by this process and run
    // under this one.
    MessageLock lock(ResolveInterfacePath(name));
    std::string entry = ReadTopEntry(name);
    DeleteTopEntry(name);
    return entry;
}

std::string AllocateInterfaceSwap(const std::string& path) {
    if (InterfaceTempDir.empty() && !InterfaceInitialising) InitInterfaceFileAccess();
    std::string ownName;
    if (Platform::TestFile(path, &ownName) != Platform::Existence::Exists) ownName.clear();
    for (int counter = 1; counter <= MaxSwapCandidates; ++counter) {
        // Single precision, as the generator gives it; rounded halves to even.
        const float drawn = Platform::Random() * 4095.0f;
        const int random = Text::RoundToInt32(drawn).value_or(0);
        std::string candidate =
            InterfaceTempDir + "\\QMB." + ownName + "." + Hex(counter) + "." + Hex(random) + ".TMP";
        // A candidate whose existence cannot be tested is passed over.
        if (Platform::TestFile(candidate) == Platform::Existence::Missing) return candidate;
    }
    return {};
}

std::string TrimLineBreaks(const std::string& text) {
    std::string_view rest = text;
    if (StartsWithCrLf(rest)) rest.remove_prefix(2);
    if (EndsWithCrLf(rest)) rest.remove_suffix(2);
    return Text::Trim(rest);
}

std::string ComposeSource(const std::string& source, const std::string& body) {
    if (Blank(body)) return {};
    const std::string trimmed = Text::Trim(source);
    const std::string named = (trimmed.empty() || trimmed == LocalIDAddress) ? STATUS::GetLocalID() : source;
    return SourceLine + named + CrLf + body;
}

SourcedMessage ParseSource(const std::string& message) {
    SourcedMessage parsed;
    if (Text::Upper(std::string_view(message).substr(0, SourceMark.size())) != SourceMark) {
        parsed.Source = STATUS::GetLocalID();
        parsed.Body = message;
        return parsed;
    }
    // The source line ends at the first CR LF, or with the message.
    const std::size_t lineEnd = message.find(CrLf);
    const std::string_view line = std::string_view(message).substr(0, lineEnd);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) parsed.Source = Text::Trim(line.substr(equals + 1));
    if (lineEnd != std::string::npos) {
        std::string body = Text::Trim(std::string_view(message).substr(lineEnd + 2));
        std::string_view rest = body;
        if (StartsWithCrLf(rest)) rest.remove_prefix(2);
        if (EndsWithCrLf(rest)) rest.remove_suffix(2);
        parsed.Body = std::string(rest);
    }
    return parsed;
}

}  // namespace File
