// Interface message files: writing entries, reading and removing the top
// entry, swap names, and messages that carry their source.
#include "messages/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "file/file.h"
#include "format/append.h"
#include "format/log_format.h"
#include "format/text.h"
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
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// GCC 12's optimiser takes the blank put in front of the digits, inlined, for
// a copy of overlapping ranges of impossible sizes (a false -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string Number(int fileNumber) { return " " + Text::Decimal(fileNumber); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// True for the tail of a swap name behind its counter: the random number
// in hexadecimal (1 to 3 digits, as the pop draws it) and ".TMP".
bool IsSwapRandomPart(const std::string& tail) {
    constexpr std::size_t suffix = 4;
    if (tail.size() < 1 + suffix || tail.size() > 3 + suffix) return false;
    if (!Text::EqualNoCase(std::string_view(tail).substr(tail.size() - suffix), ".TMP")) return false;
    return std::all_of(tail.begin(), tail.end() - suffix,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Holds the advisory lock on a message file for as long as it lives.
class MessageLock {
public:
    explicit MessageLock(const std::string& path) : id_(NoMessageLock ? 0 : Platform::LockPath(path)) {}
    ~MessageLock() { Platform::UnlockPath(id_); }
    // True when this process holds the lock: no other writer of this
    // program is inside the file's operations.
    bool Held() const { return id_ != 0; }
    MessageLock(const MessageLock&) = delete;
    MessageLock& operator=(const MessageLock&) = delete;

private:
    int id_;
};

std::optional<MessageFileFailure> lastFailure;

// Records a failure and logs it.
void Fail(const std::string& path, bool writing, const std::string& reason) {
    lastFailure = MessageFileFailure{path, writing, reason};
    if (InterfaceLogEnabled)
        WriteLog(InterfaceLog,
                 std::string(writing ? "Could not write " : "Could not read ") + path + ": [" + reason + "]");
}

void Note(const std::string& message) {
    if (InterfaceLogEnabled) WriteLog(InterfaceLog, message);
}

// Feeds lines to a removal's copy: from the second separator line on, every
// line followed by CR LF.
class RemainderFilter {
public:
    // True when the line belongs to what a removal keeps.
    bool Keeps(const std::string& line) {
        if (!copying_ && IsSeparator(line)) {
            if (separatorSeen_)
                copying_ = true;
            else
                separatorSeen_ = true;
        }
        return copying_;
    }

private:
    bool separatorSeen_ = false;
    bool copying_ = false;
};

// What a file of these bytes keeps after a removal of its top entry, read by
// the same line rules as a file (a line ends at CR or CR LF; a line end at
// the very end makes no further line).
std::string RemainingEntries(const std::string& bytes) {
    RemainderFilter filter;
    std::string kept;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\r', at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (at < bytes.size() && bytes[at] == '\n' && end < bytes.size()) ++at;
        if (filter.Keeps(line)) kept += line + CrLf;
    }
    return kept;
}

// What a removal's copy came to.
struct CopyResult {
    bool written = true;        // every write succeeded
    std::string reason;         // why a write failed
    std::int64_t consumed = 0;  // bytes read from the file, line ends included
};

// Copies the lines of `from` from its second separator line on to `to`, each
// followed by CR LF, in pieces. Stops writing at the first write that fails
// and reads on to the end.
CopyResult CopyRemainingEntries(int from, int to) {
    CopyResult result;
    RemainderFilter filter;
    std::string line;
    std::string piece;
    const auto write = [&] {
        if (!Platform::WriteText(to, piece)) {
            result.written = false;
            result.reason = Platform::LastError();
        }
        piece.clear();
    };
    while (Platform::ReadLine(from, line)) {
        result.consumed += static_cast<std::int64_t>(line.size() + Platform::LastLineEnd(from).size());
        if (!filter.Keeps(line) || !result.written) continue;
        piece += line;
        piece += CrLf;
        if (piece.size() >= CopyPieceBytes) write();
    }
    if (result.written && !piece.empty()) write();
    return result;
}

// Writes `bytes` to a new file beside `path` and puts it in place of `path`
// in one step; every step checked. On failure the new file is removed, the
// file at `path` is as it was, and `reason` says why. `newPath` and
// `newNumber` tell the new file.
bool PutInPlace(const std::string& path, const std::string& bytes, std::string& newPath, int& newNumber,
                std::string& reason) {
    newNumber = Platform::NextFileNumber();
    Platform::NewFile fresh(path);
    newPath = fresh.Path();
    if (fresh.Number() != 0 && !Platform::WriteText(fresh.Number(), bytes)) fresh.Abandon(Platform::LastError());
    if (fresh.PutInPlace()) return true;
    reason = fresh.Reason();
    return false;
}

// Settles one copy stranded by an older removal (see messages.h).
void SettleCopy(const std::string& copyPath, const std::string& path) {
    if (Platform::OthersCanWrite(copyPath)) {
        Note("Left swap " + copyPath + " of " + path + ": another user can write it");
        return;
    }
    const Platform::PathKind kind = Platform::KindOf(path);
    if (kind != Platform::PathKind::File && kind != Platform::PathKind::Missing) return;
    const std::optional<std::string> copy = Platform::ReadAll(copyPath);
    if (!copy) return;
    std::optional<std::string> now;
    if (kind == Platform::PathKind::File) {
        now = Platform::ReadAll(path);
        if (!now) return;
    }
    const std::string rest = RemainingEntries(*copy);
    bool putBack = false;
    if (!now) {
        putBack = true;
    } else if (StartsWith(*now, *copy) || StartsWith(*now, rest)) {
        if (Platform::DeleteFile(copyPath))
            Note("Deleted swap " + copyPath + " of " + path + ": the removal had ended");
        return;
    } else if (now->size() < rest.size() && StartsWith(rest, *now)) {
        putBack = true;
    }
    if (!putBack) {
        Note("Kept swap " + copyPath + ": " + path + " has changed since");
        return;
    }
    std::string newPath;
    int newNumber = 0;
    std::string reason;
    if (!PutInPlace(path, *copy, newPath, newNumber, reason)) {
        Fail(path, true, reason);
        return;
    }
    Platform::DeleteFile(copyPath);
    Note("Put swap " + copyPath + " back in place of " + path);
}

// The own name of a message file, or the last part of its path when there
// is no such file.
std::string OwnNameOf(const std::string& path) {
    std::string name = Platform::FileOwnName(path);
    if (name.empty()) name = path.substr(path.rfind('\\') + 1);
    return name;
}

// The resolved paths whose stranded copies this process has looked for.
std::set<std::string> searched;

// Looks for copies of the file that older removals stranded in the
// temporary directories and settles each (see messages.h). Once for each
// path in a process.
void SettleStrandedCopies(const std::string& path) {
    if (!searched.insert(Text::Upper(path)).second) return;
    if (InterfaceTempDir.empty() && !InterfaceInitialising) InitInterfaceFileAccess();
    const std::string stem = "QMB." + OwnNameOf(path) + ".1.";
    for (const std::string& folder : {InterfaceTempDir, InterfaceSharedTempDir}) {
        if (folder.empty()) continue;
        for (const std::string& found : Platform::ListFiles(folder, stem)) {
            if (IsSwapRandomPart(found.substr(stem.size()))) SettleCopy(folder + "\\" + found, path);
        }
    }
}

// The top entry of the file at a resolved path, with its log line.
std::string ReadTop(const std::string& path) {
    if (!HasContent(path)) return {};
    const int fileNumber = Platform::NextFileNumber();
    const int file = Platform::Open(path, Platform::OpenMode::Read);
    std::string result;
    if (file == 0) {
        // A file that cannot be opened reads as one empty line.
        Fail(path, false, Platform::LastError());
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
        Platform::CloseQuietly(file);
    }
    if (!result.empty() && InterfaceLogEnabled)
        WriteLog(InterfaceLog, "Read (" + path + "," + Number(fileNumber) + "): [" + result + "]");
    return result;
}

// How often a removal copies again when the file changed meanwhile.
constexpr int RemovalAttempts = 3;

// Removes the top entry of the file at a resolved path (see DeleteTopEntry),
// with its log line. Returns true when it was removed.
bool RemoveTop(const std::string& path) {
    for (int attempt = 1;; ++attempt) {
        if (!HasContent(path)) return false;
        const std::int64_t length = Platform::FileLength(path).value_or(0);
        const int readNumber = Platform::NextFileNumber();
        const int in = Platform::Open(path, Platform::OpenMode::Read);
        if (in == 0) {
            Fail(path, false, Platform::LastError());
            return false;
        }
        const int newNumber = Platform::NextFileNumber();
        Platform::NewFile fresh(path);
        const std::string newPath = fresh.Path();
        bool again = false;
        if (fresh.Number() != 0) {
            const CopyResult copy = CopyRemainingEntries(in, fresh.Number());
            const std::optional<std::int64_t> now = Platform::FileLength(path);
            if (!copy.written) {
                fresh.Abandon(copy.reason);
            } else if (now != copy.consumed) {
                // Another program wrote to the file meanwhile (or it could
                // not be read to its end): what was copied is not all.
                again = now != length && attempt < RemovalAttempts;
                fresh.Abandon(now != length ? "the file changed while its entries were copied"
                                            : "the file could not be read to its end");
            }
        }
        const bool ok = fresh.PutInPlace();
        const std::string reason = fresh.Reason();
        Platform::CloseQuietly(in);
        if (again) continue;
        if (!ok) Fail(path, true, reason);
        if (InterfaceLogEnabled)
            WriteLog(InterfaceLog, "Deleted top entry from " + path + "," + Number(readNumber) + ", swap " + newPath +
                                       "," + Number(newNumber));
        return ok;
    }
}

}  // namespace

void ForgetStrandedCopySearches() { searched.clear(); }

std::optional<MessageFileFailure> TakeFailure() {
    std::optional<MessageFileFailure> failure = std::move(lastFailure);
    lastFailure.reset();
    return failure;
}

void WriteEntry(const std::string& name, const std::string& message) {
    if (Blank(message) || Blank(name)) return;
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    if (Platform::KindOf(path) == Platform::PathKind::Missing) SettleStrandedCopies(path);
    const std::string fraction = FractionText();
    const int fileNumber = Platform::NextFileNumber();
    {
        // Header and message in one write, so that a reader that takes no
        // lock never finds a header without its message.
        const std::string date = DateText();
        const std::string time = TimeText();
        std::string reason;
        int opened = 0;
        if (!AppendChecked(path, EntryHeader + date + " " + time + fraction + CrLf + message + CrLf, true, reason,
                           opened))
            Fail(path, true, reason);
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
    if (Platform::KindOf(path) == Platform::PathKind::Missing) SettleStrandedCopies(path);
    return ReadTop(path);
}

void DeleteTopEntry(const std::string& name) {
    Platform::Randomize(Platform::SecondsSinceMidnight());
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    if (lock.Held()) Platform::DeleteLeftNewFiles(path);
    SettleStrandedCopies(path);
    RemoveTop(path);
}

std::string TakeTopEntry(const std::string& name) {
    if (Blank(name)) return {};
    Platform::Randomize(Platform::SecondsSinceMidnight());
    const std::string path = ResolveInterfacePath(name);
    MessageLock lock(path);
    if (lock.Held()) Platform::DeleteLeftNewFiles(path);
    SettleStrandedCopies(path);
    // An entry without lines is removed as well: it would stay on top.
    std::string entry = ReadTop(path);
    if (!RemoveTop(path)) entry.clear();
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
        std::string candidate = InterfaceTempDir + "\\QMB." + ownName + "." + Hex(counter) + "." + Hex(random) + ".TMP";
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
