// The I/O log helper, databank lines, locks, the swap protocol, the checked
// writes and the record of failed writes (see store.h).
#include "store.h"

#include <cmath>
#include <exception>
#include <map>
#include <vector>

#include "caches.h"
#include "data/data.h"
#include "databank_format.h"
#include "format/text.h"
#include "platform/platform.h"

namespace Data {
namespace {

// How often a rewrite reads the databank again because another program
// changed it meanwhile, before it gives up.
constexpr int MaxRereads = 100;

// The clock value rounded to the nearest whole second, halves to even.
float WholeSeconds(float clock) { return static_cast<float>(Text::RoundToInt32(clock).value_or(0)); }

void CloseIfOpen(int fileNumber) {
    if (fileNumber != 0) Platform::CloseQuietly(fileNumber);
}

// The first write failure not yet taken.
std::optional<WriteFailure> pendingFailure;
std::uint64_t failuresNoted = 0;

// The databank locks this process holds, by path.
struct HeldLock {
    int Id = 0;  // 0: held without an operating-system lock (none could be had for
                 // a reader)
    Platform::LockKind Kind = Platform::LockKind::Shared;
    int Depth = 0;
};
std::map<std::string, HeldLock>& HeldLocks() {
    static std::map<std::string, HeldLock> held;
    return held;
}

// The line that marks a swap file as this program's, for a databank path.
std::string SwapMarker(const std::string& path) { return Format::SwapMarkerStart + path + Format::LineEnd; }

// The new files that a swap file of this program for the databank at
// `path` names; nothing when the file at the swap name is not such a swap
// file. Only names of the form the rewrite gives its new files (the
// databank path, ".", hexadecimal digits, ".new") count.
std::optional<std::vector<std::string>> MarkedFor(const std::string& swap, const std::string& path) {
    const std::optional<std::string> bytes = Platform::ReadAll(swap);
    const std::string marker = SwapMarker(path);
    if (!bytes || bytes->compare(0, marker.size(), marker) != 0) return std::nullopt;
    std::vector<std::string> newFiles;
    const std::string start = Format::SwapNewFileStart + path + ".";
    std::size_t at = marker.size();
    while (at < bytes->size()) {
        std::size_t end = bytes->find(Format::LineEnd, at);
        if (end == std::string::npos) break;  // a line cut short
        const std::string line = bytes->substr(at, end - at);
        at = end + 2;
        if (line.size() <= start.size() + 4 || line.compare(0, start.size(), start) != 0) continue;
        const std::string digits = line.substr(start.size(), line.size() - start.size() - 4);
        if (line.compare(line.size() - 4, 4, ".new") != 0 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            continue;
        newFiles.push_back(line.substr(std::string(Format::SwapNewFileStart).size()));
    }
    return newFiles;
}

// Cuts a file back to `length` bytes; for an append that failed after its
// file was closed.
void CutBack(const std::string& path, std::int64_t length) {
    const int file = Platform::Open(path, Platform::OpenMode::Binary);
    if (file == 0) return;
    (void)Platform::SetLength(file, length);
    (void)Platform::Flush(file);
    Platform::CloseQuietly(file);
}

// Writes `bytes` to a file open for writing, flushes and closes it; Reason
// of the first step that failed, empty text when all went well. The file is
// closed in every case.
std::string WriteFlushClose(int file, const std::string& bytes) {
    std::string reason;
    if (!Platform::WriteBytes(file, bytes.data(), static_cast<std::int64_t>(bytes.size())) || !Platform::Flush(file))
        reason = Platform::LastError();
    if (!Platform::Close(file) && reason.empty()) reason = Platform::LastError();
    return reason;
}

}  // namespace

std::string_view TrimmedView(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (text.empty() || part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (Text::EqualNoCase(text.substr(at, part.size()), part)) return true;
    return false;
}

void LogIO(const std::string& message) {
    if (IOLogEnabled) WriteIOLog(message);
}

bool ReadDatabankLine(int fileNumber, std::string& line) {
    return Platform::ReadLine(fileNumber, line, Platform::LineEnds::CrLfOrLf);
}

// The lines that the standard method copies: not blank, and, for a key
// line, with a key and a value and another key than the one being set.
bool KeptByStandardRewrite(std::string_view line, std::string_view key) {
    if (TrimmedView(line).empty()) return false;
    const std::size_t equals = line.find(Format::KeySeparator);
    if (equals == std::string::npos) return true;
    const std::string_view lineKey = TrimmedView(line.substr(0, equals));
    if (lineKey.empty() || TrimmedView(line.substr(equals + 1)).empty()) return false;
    return !Text::EqualNoCase(lineKey, key);
}

// ---------------------------------------------------------- failed writes

void NoteWriteFailure(const std::string& name, const std::string& path, const std::string& reason) {
    LogIO(std::string(Format::MsgDatabase) + name + Format::MsgCannotWrite + path + Format::MsgCannotWriteReason +
          reason);
    if (!pendingFailure) pendingFailure = WriteFailure{path, reason};
    ++failuresNoted;
}

std::uint64_t WriteFailuresNoted() { return failuresNoted; }

std::optional<WriteFailure> TakeWriteFailure() {
    std::optional<WriteFailure> failure = std::move(pendingFailure);
    pendingFailure.reset();
    return failure;
}

void ResetStoreState() {
    HeldLocks().clear();
    pendingFailure.reset();
}

// ------------------------------------------------------------------ locks

DatabankLock::DatabankLock(const std::string& path, Platform::LockKind kind) : path_(path) {
    auto& held = HeldLocks();
    const auto found = held.find(path);
    if (found != held.end()) {
        if (kind == Platform::LockKind::Exclusive && found->second.Kind != Platform::LockKind::Exclusive) {
            reason_ = "the databank is being read by this process";
            return;
        }
        ++found->second.Depth;
        held_ = true;
        return;
    }
    const int id = Platform::LockPath(path, kind);
    if (id == 0 && kind == Platform::LockKind::Exclusive) {
        reason_ = Platform::LastError();
        return;
    }
    // A reader that cannot have the lock (a folder it may not write) reads
    // without it.
    held.emplace(path, HeldLock{id, kind, 1});
    held_ = true;
    // Every writer of this program holds this lock while a new file of the
    // databank exists: one found now was left by a writer that died.
    if (id != 0 && kind == Platform::LockKind::Exclusive) Platform::DeleteLeftNewFiles(path);
}

DatabankLock::~DatabankLock() {
    if (!held_) return;
    auto& held = HeldLocks();
    const auto found = held.find(path_);
    if (found == held.end()) return;  // forgotten by ResetStoreState
    if (--found->second.Depth > 0) return;
    if (found->second.Id != 0) Platform::UnlockPath(found->second.Id);
    held.erase(found);
}

// ------------------------------------------------------------ swap files

namespace {

// The swap name of a databank path with the given file part.
std::string SwapNameWith(const std::string& path, const std::string& file) {
    std::string folder;
    const std::size_t last = path.rfind('\\');
    if (path != MasterDatabank && last != std::string::npos) {
        const std::string front = path.substr(0, last);
        const std::size_t inFront = front.rfind('\\');
        folder = inFront == std::string::npos ? front : front.substr(inFront + 1);
    }
    if (folder.empty()) folder = Format::SwapRootFolder;
    return DataTempDir + Format::SwapPrefix + folder + "." + file + Format::SwapSuffix;
}

// Removes a swap file of this program for the databank, with the new files
// it names, when one stands at `swap`: for a writer that holds the lock.
bool RemoveLeftBehind(const std::string& swap, const std::string& path) {
    if (Platform::KindOf(swap) != Platform::PathKind::File) return false;
    const std::optional<std::vector<std::string>> newFiles = MarkedFor(swap, path);
    if (!newFiles) return false;
    for (const std::string& newFile : *newFiles) Platform::DeleteFile(newFile);
    if (!Platform::DeleteFile(swap)) return false;
    LogIO(std::string(Format::MsgSwapConflict) + swap + Format::MsgSwapLeftBehind);
    return true;
}

}  // namespace

std::string SwapName(const std::string& path) { return SwapNameWith(path, Platform::FileOwnName(path)); }

SwapWaitEnd WaitWhileSwapExists(const std::string& swap, SwapWait& wait, const std::string& ownPath) {
    for (;;) {
        const Platform::PathKind kind = Platform::KindOf(swap);
        if (kind == Platform::PathKind::Missing) return SwapWaitEnd::Free;
        // A swap file of this program for the databank: its writer held the
        // lock that this one holds now, so it is gone, and so is the new
        // file it was filling.
        if (kind == Platform::PathKind::File && !ownPath.empty() && RemoveLeftBehind(swap, ownPath)) continue;
        const std::string marker = MakeStamp(swap).value_or("");
        if (!wait.Found || marker != wait.MarkerStamp) {
            wait.Found = true;
            wait.Start = Platform::SecondsSinceMidnight();
            wait.MarkerStamp = marker;
        }
        const float now = Platform::SecondsSinceMidnight();
        if (std::fabs(now - wait.LastMessage) > Format::SwapMessageIntervalSeconds) {
            LogIO(std::string(Format::MsgSwapConflict) + swap + Format::MsgSwapWaiting);
            wait.LastMessage = WholeSeconds(now);
        }
        if (std::fabs(Platform::SecondsSinceMidnight() - wait.Start) > Format::SwapTimeoutSeconds) {
            const bool deleted = Platform::DeleteFile(swap);
            // Written whether or not the log is on.
            WriteIOLog(std::string(Format::MsgSwapConflict) + swap + Format::MsgSwapTimeout);
            // A folder or another kind of thing that stays: no exclusion
            // can be had under this name.
            if (!deleted && kind != Platform::PathKind::File && Platform::KindOf(swap) != Platform::PathKind::Missing)
                return SwapWaitEnd::NotAFile;
        }
        Platform::Sleep(Format::SwapPollMilliseconds);
    }
}

void LogAllocatedSwap(const std::string& name, const std::string& swap) {
    LogIO(std::string(Format::MsgDatabaseOpen) + name + Format::MsgAllocatedSwap + swap + Format::MsgClose);
}

SwapClaim::SwapClaim(const std::string& name, const std::string& path) : exceptions_(std::uncaught_exceptions()) {
    (void)name;
    SwapWait wait;
    for (;;) {
        swap_ = SwapName(path);
        if (WaitWhileSwapExists(swap_, wait, path) == SwapWaitEnd::NotAFile) {
            ok_ = false;
            reason_ = "the swap name " + swap_ + " is taken by something that is not a file";
            return;
        }
        // The swap file comes into being with its mark: written beside it
        // and renamed to its name, which fails when a file of that name
        // exists. A writer killed at any point leaves no unmarked one.
        std::string fresh;
        const int file = Platform::OpenNewBeside(swap_, fresh);
        if (file == 0) {
            // No file can be made there (a temporary folder that does not
            // exist): nobody else can make a swap file either.
            return;
        }
        (void)Platform::WriteText(file, SwapMarker(path));  // unmarked, it is only slower to clear
        Platform::CloseQuietly(file);
        if (!Platform::RenameFile(fresh, swap_)) {
            Platform::DeleteFile(fresh);
            // Another writer took the name between the test and the rename.
            if (Platform::KindOf(swap_) != Platform::PathKind::Missing) continue;
            return;
        }
        held_ = true;
        if (SwapName(path) == swap_) {
            // A writer that died just after it made or deleted the databank
            // left its swap file under the name of the other state.
            const std::size_t dot = path.rfind('\\');
            const std::string ownName = Platform::FileOwnName(path);
            RemoveLeftBehind(SwapNameWith(path, ownName.empty() ? path.substr(dot + 1) : std::string()), path);
            return;
        }
        // The databank came or went meanwhile: its swap name is another.
        Release();
    }
}

SwapClaim::~SwapClaim() noexcept(false) {
    // A process stopped while it holds the claim (a kill) leaves the file.
    if (std::uncaught_exceptions() == exceptions_) Release();
}

void SwapClaim::NoteNewFile(const std::string& newPath) {
    if (!held_) return;
    const int file = Platform::Open(swap_, Platform::OpenMode::Append);
    if (file == 0) return;
    (void)Platform::WriteText(file, Format::SwapNewFileStart + newPath + Format::LineEnd);
    (void)Platform::Flush(file);
    Platform::CloseQuietly(file);
}

void SwapClaim::Release() {
    if (held_) Platform::DeleteFile(swap_);
    held_ = false;
}

// -------------------------------------------------------- checked writes

RewriteResult RewriteDatabank(const std::string& path, const std::function<bool(std::string&)>& keep,
                              const std::string& lastLine, SwapClaim* claim) {
    for (int reads = 0;; ++reads) {
        RewriteResult result;
        const bool existed = Platform::FileExists(path);
        const std::optional<std::string> before = MakeStamp(path);
        if (!existed && lastLine.empty()) return result;

        std::string fresh;
        const int out = Platform::OpenNewBeside(path, fresh);
        if (out == 0) {
            result.Ok = false;
            result.Reason = Platform::LastError();
            return result;
        }
        if (claim) claim->NoteNewFile(fresh);
        const int in = existed ? Platform::Open(path, Platform::OpenMode::Read) : 0;
        if (existed) {
            result.NewFileNumber = out;
            result.OldFileNumber = in;
        }
        // A databank that may not be written is not replaced either.
        int probe = 0;
        if (existed && in != 0) {
            probe = Platform::Open(path, Platform::OpenMode::Binary);
            if (probe != 0) Platform::CloseQuietly(probe);
        }
        if (existed && (in == 0 || probe == 0)) {
            result.Ok = false;
            result.Reason = Platform::LastError();
            CloseIfOpen(in);
            Platform::CloseQuietly(out);
            Platform::DeleteFile(fresh);
            return result;
        }

        std::string content;
        std::string line;
        while (in != 0 && ReadDatabankLine(in, line)) {
            if (!keep(line)) continue;
            content += line;
            content += Format::LineEnd;
        }
        CloseIfOpen(in);
        if (!lastLine.empty()) {
            content += lastLine;
            content += Format::LineEnd;
        }
        const std::string failed = WriteFlushClose(out, content);
        if (!failed.empty()) {
            Platform::DeleteFile(fresh);
            result.Ok = false;
            result.Reason = failed;
            return result;
        }

        const bool changed = Platform::FileExists(path) != existed || MakeStamp(path) != before;
        if (changed && reads < MaxRereads) {
            Platform::DeleteFile(fresh);
            continue;
        }

        // A databank that did not exist is put in place only while it still
        // does not: one that appeared meanwhile is read and rewritten.
        const bool placed = existed ? Platform::ReplaceFile(fresh, path) : Platform::RenameFile(fresh, path);
        if (placed) return result;
        const std::string why = Platform::LastError();
        Platform::DeleteFile(fresh);
        if (!existed && Platform::FileExists(path) && reads < MaxRereads) continue;
        result.Ok = false;
        result.Reason = why;
        return result;
    }
}

std::string AppendDatabankLine(const std::string& path, const std::string& line, SwapClaim* claim) {
    const std::string text = line + Format::LineEnd;
    if (!Platform::FileExists(path)) {
        std::string fresh;
        const int out = Platform::OpenNewBeside(path, fresh);
        if (out == 0) return Platform::LastError();
        if (claim) claim->NoteNewFile(fresh);
        const std::string failed = WriteFlushClose(out, text);
        if (failed.empty() && Platform::RenameFile(fresh, path)) return {};
        const std::string why = failed.empty() ? Platform::LastError() : failed;
        Platform::DeleteFile(fresh);
        // Another program made the databank meanwhile: append to it.
        if (!failed.empty() || !Platform::FileExists(path)) return why;
    }

    const std::optional<std::int64_t> length = Platform::FileLength(path);
    if (!length) return Platform::LastError();
    // A last line without a line end (a file edited by hand, or cut short)
    // is ended first, so that the new line does not join it.
    std::string prefix;
    if (*length > 0) {
        const int probe = Platform::Open(path, Platform::OpenMode::Binary);
        if (probe == 0) return Platform::LastError();
        char last = 0;
        const bool read = Platform::GetByte(probe, *length, last);
        Platform::CloseQuietly(probe);
        if (!read) return Platform::LastError();
        if (last != '\n' && last != '\r') prefix = Format::LineEnd;
    }

    const int file = Platform::Open(path, Platform::OpenMode::Append);
    if (file == 0) return Platform::LastError();
    const std::string bytes = prefix + text;
    if (!Platform::WriteBytes(file, bytes.data(), static_cast<std::int64_t>(bytes.size())) || !Platform::Flush(file)) {
        const std::string why = Platform::LastError();
        (void)Platform::SetLength(file, *length);
        (void)Platform::Flush(file);
        Platform::CloseQuietly(file);
        return why;
    }
    if (!Platform::Close(file)) {
        const std::string why = Platform::LastError();
        CutBack(path, *length);
        return why;
    }
    return {};
}

}  // namespace Data
