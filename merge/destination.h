// Where a merge writes its bytes. Internal to the merge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge.h"
#include "order.h"
#include "platform/platform.h"
#include "work.h"

namespace Merge {

// The output of a stretch of rows, as both orders gather it: bytes copied
// together, and stretches of a file long enough to be written as they
// stand (consecutive ones, an entry's lines or entries in file order, in
// one piece).
struct OutBlock {
    // The copied bytes grow by doubling, to this size at first.
    static constexpr std::size_t Usual = 2 << 20;
    struct Piece {
        const char* direct;  // null: `size` bytes of `bytes` from `offset`
        std::size_t offset, size;
    };
    PodArray<char> bytes;
    std::vector<Piece> pieces;
    std::size_t closed = 0;  // bytes of `bytes` already in a piece

    void Clear() {
        bytes.resize(0);
        pieces.clear();
        closed = 0;
    }
    void Copy(const char* data, std::size_t size) {
        const std::size_t at = bytes.size();
        if (at + size > bytes.capacity()) {
            // Doubled, up to the usual size while below it.
            const std::size_t cap = bytes.capacity();
            bytes.reserve(std::max(at + size, cap < Usual ? std::min(2 * cap, Usual) : 2 * cap));
        }
        std::memcpy(bytes.data() + at, data, size);
        bytes.resize(at + size);
    }
    void Direct(const char* data, std::size_t size) {
        Close();
        if (!pieces.empty() && pieces.back().direct && pieces.back().direct + pieces.back().size == data)
            pieces.back().size += size;
        else
            pieces.push_back({data, 0, size});
    }
    // Ends the piece of the bytes copied so far (call once all are in).
    void Close() {
        if (bytes.size() > closed) pieces.push_back({nullptr, closed, bytes.size() - closed});
        closed = bytes.size();
    }
    const char* DataOf(const Piece& piece) const { return piece.direct ? piece.direct : bytes.data() + piece.offset; }
};

// Where a merge writes: a file (or a path not yet there) is written to a
// new file beside it that Finish puts in its place; anything else (a FIFO,
// a device, a folder: the open then fails) and standard output are written
// directly. Every result is checked and the first failure's reason kept;
// a new file that was not put in place is deleted.
class Destination {
public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    bool Open(const std::string& path, bool standardOutput) {
        if (standardOutput) {
            direct_ = Platform::OpenStandardOutput();
            return direct_ != 0 || Fail();
        }
        const Platform::PathKind kind = Platform::KindOf(path);
        if (kind == Platform::PathKind::File || kind == Platform::PathKind::Missing) {
            fresh_.emplace(path);
            if (fresh_->Number() != 0) return true;
            reason_ = fresh_->Reason();
            return false;
        }
        direct_ = Platform::Open(path, Platform::OpenMode::Write);
        return direct_ != 0 || Fail();
    }
    // An output written directly and not finished (a failure, a stop) is
    // let go; Finish closes it otherwise and says whether that worked.
    ~Destination() {
        if (direct_ != 0) Platform::CloseQuietly(direct_);
    }
    // True when the output is a new file that Finish puts in place.
    bool Replaces() const { return fresh_.has_value(); }
    int Number() const { return fresh_ ? fresh_->Number() : direct_; }
    bool Write(const char* data, std::size_t size) {
        if (!Platform::WriteBytes(Number(), data, static_cast<std::int64_t>(size))) return Fail();
        bytes_ += size;
        return true;
    }
    // The bytes written so far.
    std::uint64_t Bytes() const { return bytes_; }
    // Puts a new file in place (flushed and closed first), or closes the
    // output written directly.
    bool Finish() {
        if (fresh_) {
            if (fresh_->PutInPlace()) return true;
            reason_ = fresh_->Reason();
            return false;
        }
        return Platform::Close(std::exchange(direct_, 0)) || Fail();
    }
    // Why the output failed, in the host's words.
    const std::string& Reason() const { return reason_; }

private:
    bool Fail() {
        if (reason_.empty()) reason_ = Platform::LastError();
        return false;
    }

    std::optional<Platform::NewFile> fresh_;  // a new file to put in place
    int direct_ = 0;                          // or an output written directly
    std::string reason_;
    std::uint64_t bytes_ = 0;
};

// Puts the output in place (Destination::Finish). The flush of a new file
// takes long when its bytes are many (the disk writes them all): where the
// host can, it goes on beside the merge, which calls `going()` meanwhile;
// false from it (a stop) lets the new file go.
enum class Finished { Done, Failed, Stopped };
template <class Going>
Finished FinishOutput(Destination& output, Going&& going) {
    if (output.Replaces() && Platform::StartFlush(output.Number())) {
        while (!Platform::FlushEnded(output.Number())) {
            if (!going()) return Finished::Stopped;
            Platform::Sleep(1);
        }
    }
    return output.Finish() ? Finished::Done : Finished::Failed;
}

// How a writing of the rows ended: all written, a write failed, or the
// merge is to stop.
enum class Written { Done, Failed, Ended };

// The writing step of a merge around its own writing of the rows: tells
// the step, opens the output, `writeRows(destination)` writes every row,
// and the output is put in place; how it went goes into the work's report
// and what it tells (Told::CannotWrite with the host's reason). Before the
// first attempt `prepare(path)` readies the entries for the output `path`
// (empty: standard output). An input cut shorter while the rows were
// written lost bytes that were to be written: when `cutChanged()` says one
// was cut now, its lost entries are left out (by the rows) and a new file
// written again, three times at most (an output written directly cannot be).
template <class Prepare, class WriteRows, class CutChanged>
void WriteMergeOutput(Work& work, const Output& to, Prepare&& prepare, WriteRows&& writeRows, CutChanged&& cutChanged) {
    if (to.kind == OutputKind::None) return;
    if (!work.Tell(Event::StepStarted, Step::Writing)) return;
    const bool standardOutput = to.kind == OutputKind::StandardOutput;
    const std::string path = standardOutput ? std::string() : to.path;
    work.output = OutputReport();
    work.output.path = path;
    prepare(path);
    for (int attempt = 1;; ++attempt) {
        Destination output;
        auto cannotWrite = [&] {
            work.output.bytes = output.Bytes();
            work.output.reason = output.Reason();
            work.told.push_back({Told::CannotWrite, path, output.Reason()});
        };
        if (!output.Open(path, standardOutput)) return cannotWrite();
        const Written written = writeRows(output);
        work.output.bytes = output.Bytes();
        if (written == Written::Ended) return;
        if (written == Written::Failed) return cannotWrite();
        if (cutChanged() && output.Replaces() && attempt < 4) continue;
        const Finished finished = FinishOutput(output, [&] { return work.Checkpoint(Step::Writing, 1.0, 1.0); });
        if (finished == Finished::Stopped) return;
        if (finished == Finished::Failed) return cannotWrite();
        break;
    }
    work.output.written = true;
}

}  // namespace Merge
