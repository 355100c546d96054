// Where an input's bytes come from: the file as it stands, or the text it
// holds, decoded.
#include "input.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/decode.h"
#include "worker.h"

namespace Merge {

namespace {

// Below this many bytes in all, the inputs of a batch are decoded on the
// merge's thread: a thread to hand them to costs more than they do.
constexpr std::int64_t DecodeElsewhereFrom = 1 << 20;

// Text decoded into memory.
class DecodedView final : public Platform::FileView {
public:
    explicit DecodedView(Decode::Text text) : text_(std::move(text)) {}
    const char* Data() const override { return text_.Size() > 0 ? text_.Data() : nullptr; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(text_.Size()); }
    bool Mapped() const override { return false; }

private:
    Decode::Text text_;
};

// A file's own bytes after its UTF-8 mark: still its pages, still watched.
class AfterMark final : public Platform::FileView {
public:
    AfterMark(std::shared_ptr<const Platform::FileView> file, std::int64_t skip)
        : file_(std::move(file)), skip_(skip) {}
    const char* Data() const override { return Size() > 0 ? file_->Data() + skip_ : nullptr; }
    std::int64_t Size() const override { return file_->Size() - skip_; }
    bool Mapped() const override { return file_->Mapped(); }
    void Prepare(std::int64_t offset, std::int64_t size) const override { file_->Prepare(offset + skip_, size); }
    bool Changed() const override { return file_->Changed(); }
    std::int64_t IntactSize() const override { return std::max<std::int64_t>(file_->IntactSize() - skip_, 0); }

private:
    std::shared_ptr<const Platform::FileView> file_;
    std::int64_t skip_;
};

std::string_view BytesOf(const Platform::FileView& view) {
    return {view.Data(), static_cast<std::size_t>(std::max<std::int64_t>(view.Size(), 0))};
}

}  // namespace

// One input being decoded: its bytes as read, and its decoder over them.
struct Decoding {
    std::size_t turn = 0;  // its input's number
    std::string path;
    std::shared_ptr<const Platform::FileView> source;
    std::unique_ptr<Decode::Decoder> decoder;
    std::exception_ptr error;  // thrown while it was decoded (out of memory)
};

struct DecodedAhead {
    std::vector<std::unique_ptr<Decoding>> waiting;  // in the order of their turns
};

namespace {

std::unique_ptr<Decoding> StartDecoding(std::size_t turn, const std::string& path,
                                        std::shared_ptr<const Platform::FileView> source) {
    auto decoding = std::make_unique<Decoding>();
    decoding->turn = turn;
    decoding->path = path;
    decoding->source = std::move(source);
    decoding->decoder = std::make_unique<Decode::Decoder>(BytesOf(*decoding->source));
    return decoding;
}

// The inputs expected after the one whose turn it is that need decoding
// too, their files mapped. Only regular files are looked at: reading a pipe
// or a device ahead would take its bytes.
std::vector<std::unique_ptr<Decoding>> ExpectedToDecode(const Work& work, const std::string& path) {
    std::vector<std::unique_ptr<Decoding>> later;
    if (!work.planned || work.reading >= work.expected.size() || work.expected[work.reading] != path) return later;
    for (std::size_t turn = work.reading + 1; turn < work.expected.size(); ++turn) {
        const std::string& next = work.expected[turn];
        if (next == StandardInput || Platform::KindOf(next) != Platform::PathKind::File) continue;
        std::shared_ptr<const Platform::FileView> source = Platform::MapFile(next);
        if (!source) continue;
        std::unique_ptr<Decoding> decoding = StartDecoding(turn, next, std::move(source));
        if (decoding->decoder->Plain() || decoding->decoder->Trouble().trouble != Decode::Trouble::None) continue;
        later.push_back(std::move(decoding));
    }
    return later;
}

// Decodes every input of `batch` (the first one's turn is now) to its end:
// on this thread when they are small, else by two other threads that take
// them in order while this one reports the progress of the first about
// every 10 ms. False when the merge is to stop.
bool DecodeBatch(Work& work, const std::vector<Decoding*>& batch) {
    const Decoding& first = *batch.front();
    const auto firstSize = static_cast<double>(std::max<std::int64_t>(first.source->Size(), 0));
    auto checkpoint = [&] {
        const double share = first.decoder->Done();
        const double overall =
            work.planned && work.totalBytes > 0
                ? ReadShare * (static_cast<double>(work.bytesBefore) + share * firstSize) / work.totalBytes
                : 0;
        return work.Checkpoint(Step::Reading, share, overall);
    };
    std::int64_t total = 0;
    for (const Decoding* decoding : batch) total += decoding->source->Size();
    if (total < DecodeElsewhereFrom) {
        for (Decoding* decoding : batch)
            while (decoding->decoder->Step())
                if (!checkpoint()) return false;
    } else {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        auto take = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < batch.size();) {
                Decoding& decoding = *batch[i];
                try {
                    while (!stop.load(std::memory_order_relaxed) && decoding.decoder->Step()) {}
                } catch (...) {
                    decoding.error = std::current_exception();
                }
            }
        };
        WorkerJob one(take);
        std::optional<WorkerJob> two;
        if (batch.size() > 1) two.emplace(take);
        auto ended = [&] {
            return one.Ended(std::chrono::milliseconds(5)) && (!two || two->Ended(std::chrono::milliseconds(5)));
        };
        while (!ended())
            if (!stop.load() && !checkpoint()) stop = true;
        one.Finish();
        if (two) two->Finish();
        if (stop.load()) return false;
    }
    // The compressed bytes go once their text is whole.
    for (Decoding* decoding : batch) decoding->source.reset();
    return true;
}

// The text of a decoded input, and what is to be told about it.
std::shared_ptr<const Platform::FileView> Decoded(Work& work, Decoding& decoding, InputReport& report) {
    if (decoding.error) std::rethrow_exception(decoding.error);
    const Decode::Problem& problem = decoding.decoder->Trouble();
    const std::string format(Decode::FormatName(problem.format));
    Message message{};
    message.path = decoding.path;
    message.format = format;
    message.bytes = problem.after;
    switch (problem.trouble) {
        case Decode::Trouble::None:
            break;
        case Decode::Trouble::CannotRead:
            message.kind = Told::CannotDecode;
            work.told.push_back(message);
            report.reason = "compressed with " + format + ", which this build cannot read";
            return nullptr;
        case Decode::Trouble::CutShort:
            message.kind = Told::CutShort;
            work.told.push_back(message);
            break;
        case Decode::Trouble::Damaged:
            message.kind = Told::Damaged;
            work.told.push_back(message);
            break;
    }
    return std::make_shared<DecodedView>(decoding.decoder->TakeText());
}

}  // namespace

std::shared_ptr<const Platform::FileView> OpenInput(Work& work, const std::string& path, InputReport& report) {
    // Decoded already, with an input before it?
    if (work.ahead && !work.ahead->waiting.empty()) {
        std::unique_ptr<Decoding>& waiting = work.ahead->waiting.front();
        if (waiting->turn == work.reading && waiting->path == path) {
            std::unique_ptr<Decoding> decoding = std::move(waiting);
            work.ahead->waiting.erase(work.ahead->waiting.begin());
            return Decoded(work, *decoding, report);
        }
        work.ahead.reset();  // read in another order than expected
    }
    std::shared_ptr<const Platform::FileView> source =
        path == StandardInput ? Platform::ReadStandardInput() : Platform::MapFile(path);
    if (!source) {
        report.reason = Platform::LastError();
        return nullptr;
    }
    if (path != StandardInput)
        if (const std::optional<Platform::FileIdentity> file = Platform::IdentityOf(path))
            report.identity = file->identity;
    std::unique_ptr<Decoding> decoding = StartDecoding(work.reading, path, source);
    const Decode::Decoder& decoder = *decoding->decoder;
    if (decoder.Plain())
        return decoder.Skip() > 0 ? std::make_shared<AfterMark>(source, static_cast<std::int64_t>(decoder.Skip()))
                                  : source;
    if (decoder.Trouble().trouble != Decode::Trouble::None) return Decoded(work, *decoding, report);
    std::vector<std::unique_ptr<Decoding>> later = ExpectedToDecode(work, path);
    std::vector<Decoding*> batch{decoding.get()};
    for (const auto& next : later) batch.push_back(next.get());
    if (!DecodeBatch(work, batch)) return nullptr;
    if (!later.empty()) {
        work.ahead = std::make_shared<DecodedAhead>();
        work.ahead->waiting = std::move(later);
    }
    return Decoded(work, *decoding, report);
}

}  // namespace Merge
