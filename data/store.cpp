// The I/O log helper, databank lines, the swap protocol and the crash-safe
// rewrite (see store.h).
#include "data/store.h"

#include <cmath>

#include "data/caches.h"
#include "data/data.h"
#include "data/databank_format.h"
#include "file/format/text.h"
#include "platform/platform.h"

namespace Data {
namespace {

// How often a rewrite reads the databank again because another program
// changed it meanwhile, before it puts its content in place regardless.
constexpr int MaxRereads = 100;

// The clock value rounded to the nearest whole second, halves to even.
float WholeSeconds(float clock) { return static_cast<float>(Text::RoundToInt32(clock).value_or(0)); }

void CloseIfOpen(int fileNumber) {
    if (fileNumber != 0) Platform::Close(fileNumber);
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

bool WriteDatabankLine(int fileNumber, const std::string& line) {
    return Platform::WriteText(fileNumber, line + Format::LineEnd);
}

// ------------------------------------------------------------ swap files

std::string SwapName(const std::string& name) {
    std::string folder;
    const std::size_t last = name.rfind('\\');
    if (name != MasterDatabank && last != std::string::npos) {
        const std::string front = name.substr(0, last);
        const std::size_t inFront = front.rfind('\\');
        folder = inFront == std::string::npos ? front : front.substr(inFront + 1);
    }
    if (folder.empty()) folder = Format::SwapRootFolder;
    const std::string file = Platform::FileOwnName(name);
    return DataTempDir + Format::SwapPrefix + folder + "." + file + Format::SwapSuffix;
}

void WaitWhileSwapExists(const std::string& swap, SwapWait& wait) {
    for (;;) {
        if (Platform::TestFile(swap) != Platform::Existence::Exists) return;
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
            Platform::DeleteFile(swap);
            // Written whether or not the log is on.
            WriteIOLog(std::string(Format::MsgSwapConflict) + swap + Format::MsgSwapTimeout);
        }
        Platform::Sleep(Format::SwapPollMilliseconds);
    }
}

void LogAllocatedSwap(const std::string& name, const std::string& swap) {
    LogIO(std::string(Format::MsgDatabaseOpen) + name + Format::MsgAllocatedSwap + swap + Format::MsgClose);
}

SwapClaim ClaimSwap(const std::string& name) {
    SwapWait wait;
    for (;;) {
        const std::string swap = SwapName(name);
        WaitWhileSwapExists(swap, wait);
        if (Platform::CreateExclusive(swap)) {
            if (SwapName(name) == swap) return SwapClaim{swap, true};
            // The databank came or went meanwhile: its swap name is another.
            Platform::DeleteFile(swap);
            continue;
        }
        if (!Platform::FileExists(swap)) return SwapClaim{swap, false};
        // Another writer took the name between the test and the creation.
    }
}

void ReleaseSwap(const SwapClaim& claim) {
    if (claim.Held) Platform::DeleteFile(claim.Swap);
}

// ---------------------------------------------------------------- rewrite

RewriteResult RewriteDatabank(const std::string& path, const std::function<bool(const std::string&)>& keep,
                              const std::string& lastLine) {
    const std::string fresh = path + Format::NewContentSuffix;
    for (int reads = 0;; ++reads) {
        const bool existed = Platform::FileExists(path);
        const std::optional<std::string> before = MakeStamp(path);
        if (!existed && lastLine.empty()) return {};

        const int out = Platform::Open(fresh, Platform::OpenMode::Write);
        const int in = existed ? Platform::Open(path, Platform::OpenMode::Read) : 0;
        const RewriteResult numbers = existed ? RewriteResult{out, in} : RewriteResult{};
        if (out == 0 || (existed && in == 0)) {
            CloseIfOpen(in);
            if (out != 0) {
                Platform::Close(out);
                Platform::DeleteFile(fresh);
            }
            if (!lastLine.empty()) AppendDatabankLine(path, lastLine);
            return numbers;
        }

        std::string line;
        while (in != 0 && ReadDatabankLine(in, line))
            if (keep(line)) WriteDatabankLine(out, line);
        if (!lastLine.empty()) WriteDatabankLine(out, lastLine);
        CloseIfOpen(in);
        Platform::Flush(out);
        Platform::Close(out);

        const bool changed = Platform::FileExists(path) != existed || MakeStamp(path) != before;
        if (changed && reads < MaxRereads) continue;

        // A databank that did not exist is put in place only while it still
        // does not: one that appeared meanwhile is read and rewritten.
        const bool placed = existed ? Platform::ReplaceFile(fresh, path) : Platform::RenameFile(fresh, path);
        if (placed) return numbers;
        if (!existed && Platform::FileExists(path) && reads < MaxRereads) continue;
        Platform::DeleteFile(fresh);
        if (!lastLine.empty()) AppendDatabankLine(path, lastLine);
        return numbers;
    }
}

void AppendDatabankLine(const std::string& path, const std::string& line) {
    if (!Platform::FileExists(path)) {
        const std::string fresh = path + Format::NewContentSuffix;
        const int out = Platform::Open(fresh, Platform::OpenMode::Write);
        if (out != 0) {
            const bool written = WriteDatabankLine(out, line) && Platform::Flush(out);
            const bool closed = Platform::Close(out);
            if (written && closed && Platform::RenameFile(fresh, path)) return;
            Platform::DeleteFile(fresh);
        }
    }
    const int file = Platform::Open(path, Platform::OpenMode::Append);
    if (file == 0) return;
    WriteDatabankLine(file, line);
    Platform::Close(file);
}

}  // namespace Data
