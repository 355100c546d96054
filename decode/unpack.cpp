// The decompressors: gzip (zlib, and libdeflate where the build has it),
// zstd, bzip2 and xz, each over a whole input held in memory.
#include "unpack.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <zlib.h>
#if defined(PLAITOR_DECODE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(PLAITOR_DECODE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if defined(PLAITOR_DECODE_BZIP2)
#include <bzlib.h>
#endif
#if defined(PLAITOR_DECODE_XZ)
#include <lzma.h>
#endif

namespace Decode {

bool OnlyZeros(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

namespace {

// The streaming libraries take at most this many bytes per call.
constexpr std::size_t FeedMost = 1u << 30;

// The room to give a streaming decompressor for its next call: what the
// text has spare (it grows by doubling), within the step's piece.
std::size_t Room(const Text& out, std::size_t made) {
    return std::min(UnpackPiece - made, std::max<std::size_t>(out.Spare(), 64 << 10));
}

const unsigned char* Bytes(std::string_view input) { return reinterpret_cast<const unsigned char*>(input.data()); }

bool StartsGzipMember(std::string_view rest) {
    return rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0x1F &&
           static_cast<unsigned char>(rest[1]) == 0x8B && rest[2] == 0x08;
}

// What follows the end of a member or stream: nothing or zeros (the end),
// another one (true), or anything else (damage, told).
bool MoreFollows(std::string_view rest, bool (*starts)(std::string_view), Format format, const Text& out,
                 Problem& problem) {
    if (OnlyZeros(rest)) return false;
    if (starts(rest)) return true;
    problem = {Trouble::Damaged, format, out.Size()};
    return false;
}

// ------------------------------------------------------------------- gzip

// gzip through zlib: member after member, a piece of text per step.
class GzipStream final : public Unpacker {
public:
    GzipStream(std::string_view input, std::size_t from) : input_(input), pos_(from) {}
    ~GzipStream() override {
        if (open_) inflateEnd(&z_);
    }

    bool Step(Text& out, Problem& problem) override {
        if (!inMember_) {
            if (!MoreFollows(input_.substr(pos_), StartsGzipMember, Format::Gzip, out, problem)) return false;
            const int started = open_ ? inflateReset(&z_) : inflateInit2(&z_, 15 + 16);
            if (started == Z_MEM_ERROR) throw std::bad_alloc();
            if (started != Z_OK) {
                problem = {Trouble::Damaged, Format::Gzip, out.Size()};
                return false;
            }
            open_ = inMember_ = true;
        }
        std::size_t made = 0;
        while (made < UnpackPiece) {
            const std::size_t feed = std::min(input_.size() - pos_, FeedMost);
            z_.next_in = const_cast<unsigned char*>(Bytes(input_) + pos_);
            z_.avail_in = static_cast<uInt>(feed);
            const std::size_t room = Room(out, made);
            z_.next_out = reinterpret_cast<unsigned char*>(out.Room(room));
            z_.avail_out = static_cast<uInt>(room);
            const uInt roomGiven = z_.avail_out;
            const int result = inflate(&z_, Z_NO_FLUSH);
            const std::size_t produced = roomGiven - z_.avail_out;
            out.Used(produced);
            made += produced;
            pos_ += feed - z_.avail_in;
            switch (result) {
                case Z_OK:
                    continue;
                case Z_STREAM_END:
                    inMember_ = false;
                    return pos_ < input_.size();
                case Z_BUF_ERROR:
                    // No progress: with room to write, the input ran out.
                    if (pos_ == input_.size()) {
                        problem = {Trouble::CutShort, Format::Gzip, out.Size()};
                        return false;
                    }
                    continue;
                case Z_MEM_ERROR:
                    throw std::bad_alloc();
                default:
                    problem = {Trouble::Damaged, Format::Gzip, out.Size()};
                    return false;
            }
        }
        return true;
    }
    std::uint64_t Consumed() const override { return pos_; }

private:
    std::string_view input_;
    std::size_t pos_;
    z_stream z_{};
    bool open_ = false, inMember_ = false;
};

#if defined(PLAITOR_DECODE_LIBDEFLATE)
// gzip through libdeflate, two to three times as fast as zlib but only a
// whole member at a time, into room large enough for all of it: a member
// per step. Its room comes from the size the file's last member records
// (of the whole text, for the usual file of one member); a member that
// needs more is decoded again into twice the room. Data that libdeflate
// refuses is decoded again from that member's start by zlib, which tells
// how much of it was good and why it ended. So are the members of a large
// file, whose steps would be too long to stop between.
class GzipWhole final : public Unpacker {
public:
    static constexpr std::size_t WholeMost = 32 << 20;  // compressed bytes left

    explicit GzipWhole(std::string_view input) : input_(input), decompressor_(libdeflate_alloc_decompressor()) {
        if (!decompressor_) throw std::bad_alloc();
    }
    ~GzipWhole() override { libdeflate_free_decompressor(decompressor_); }

    bool Step(Text& out, Problem& problem) override {
        if (zlib_) return zlib_->Step(out, problem);
        const std::string_view rest = input_.substr(pos_);
        if (!MoreFollows(rest, StartsGzipMember, Format::Gzip, out, problem)) return false;
        if (rest.size() > WholeMost) return Slowly(out, problem);
        if (out.Spare() < rest.size()) out.Reserve(out.Size() + Estimate(rest));
        for (;;) {
            std::size_t in = 0, made = 0;
            const libdeflate_result result = libdeflate_gzip_decompress_ex(decompressor_, rest.data(), rest.size(),
                                                                           out.Room(0), out.Spare(), &in, &made);
            if (result == LIBDEFLATE_SUCCESS) {
                out.Used(made);
                pos_ += in;
                return pos_ < input_.size();
            }
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return Slowly(out, problem);
            // Deflate makes at most 1032 bytes of 1: beyond that it is damage.
            if (out.Spare() / 1032 > rest.size() + 1024) return Slowly(out, problem);
            out.Reserve(out.Size() + std::max(out.Spare() * 2, rest.size() * 4));
        }
    }
    std::uint64_t Consumed() const override { return zlib_ ? zlib_->Consumed() : pos_; }

private:
    // The text of the rest: as its last member records, unless that is
    // clearly not all of it, or more than it can hold.
    static std::size_t Estimate(std::string_view rest) {
        std::uint32_t recorded = 0;
        if (rest.size() >= 4) {
            const unsigned char* end = Bytes(rest) + rest.size() - 4;
            recorded = static_cast<std::uint32_t>(end[0]) | static_cast<std::uint32_t>(end[1]) << 8 |
                       static_cast<std::uint32_t>(end[2]) << 16 | static_cast<std::uint32_t>(end[3]) << 24;
        }
        // Deflate makes at most 1032 bytes of one: a larger record is damage.
        const std::size_t most = rest.size() * 1032;
        return std::max<std::size_t>(std::min<std::size_t>(recorded, most), rest.size() * 3) + 64;
    }
    bool Slowly(Text& out, Problem& problem) {
        zlib_ = std::make_unique<GzipStream>(input_, pos_);
        return zlib_->Step(out, problem);
    }

    std::string_view input_;
    std::size_t pos_ = 0;
    libdeflate_decompressor* decompressor_;
    std::unique_ptr<GzipStream> zlib_;
};
#endif

// ------------------------------------------------------------------- zstd

#if defined(PLAITOR_DECODE_ZSTD)
class ZstdStream final : public Unpacker {
public:
    explicit ZstdStream(std::string_view input) : input_(input), stream_(ZSTD_createDStream()) {
        if (!stream_) throw std::bad_alloc();
        in_ = {input.data(), input.size(), 0};
    }
    ~ZstdStream() override { ZSTD_freeDStream(stream_); }

    bool Step(Text& out, Problem& problem) override {
        if (first_) {
            first_ = false;
            // A first frame that records its size: room for it at once.
            const unsigned long long whole = ZSTD_getFrameContentSize(input_.data(), input_.size());
            if (whole != ZSTD_CONTENTSIZE_ERROR && whole != ZSTD_CONTENTSIZE_UNKNOWN &&
                whole / 4 <= static_cast<unsigned long long>(input_.size()) * 256)
                out.Reserve(static_cast<std::size_t>(whole) + 1);
        }
        std::size_t made = 0;
        while (made < UnpackPiece) {
            const std::size_t room = Room(out, made);
            ZSTD_outBuffer buffer{out.Room(room), room, 0};
            const std::size_t result = ZSTD_decompressStream(stream_, &buffer, &in_);
            out.Used(buffer.pos);
            made += buffer.pos;
            if (ZSTD_isError(result)) {
                if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
                problem = {Trouble::Damaged, Format::Zstd, out.Size()};
                return false;
            }
            if (in_.pos == in_.size && buffer.pos < buffer.size) {
                // All given and all flushed: whole when a frame just ended.
                if (result != 0) problem = {Trouble::CutShort, Format::Zstd, out.Size()};
                return false;
            }
        }
        return true;
    }
    std::uint64_t Consumed() const override { return in_.pos; }

private:
    std::string_view input_;
    ZSTD_DStream* stream_;
    ZSTD_inBuffer in_{};
    bool first_ = true;
};
#endif

// ------------------------------------------------------------------ bzip2

#if defined(PLAITOR_DECODE_BZIP2)
bool StartsBzip2Stream(std::string_view rest) { return FormatOf(rest.substr(0, 16)) == Format::Bzip2; }

class Bzip2Stream final : public Unpacker {
public:
    explicit Bzip2Stream(std::string_view input) : input_(input) {}
    ~Bzip2Stream() override {
        if (open_) BZ2_bzDecompressEnd(&s_);
    }

    bool Step(Text& out, Problem& problem) override {
        if (!open_) {
            if (!MoreFollows(input_.substr(pos_), StartsBzip2Stream, Format::Bzip2, out, problem)) return false;
            s_ = bz_stream{};
            const int started = BZ2_bzDecompressInit(&s_, 0, 0);
            if (started == BZ_MEM_ERROR) throw std::bad_alloc();
            if (started != BZ_OK) {
                problem = {Trouble::Damaged, Format::Bzip2, out.Size()};
                return false;
            }
            open_ = true;
            if (out.Size() == 0) out.Reserve(input_.size() * 4 + 64);
        }
        std::size_t made = 0;
        while (made < UnpackPiece) {
            const std::size_t feed = std::min(input_.size() - pos_, FeedMost);
            s_.next_in = const_cast<char*>(input_.data() + pos_);
            s_.avail_in = static_cast<unsigned int>(feed);
            const std::size_t room = Room(out, made);
            s_.next_out = out.Room(room);
            s_.avail_out = static_cast<unsigned int>(room);
            const int result = BZ2_bzDecompress(&s_);
            const std::size_t produced = room - s_.avail_out;
            out.Used(produced);
            made += produced;
            pos_ += feed - s_.avail_in;
            if (result == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&s_);
                open_ = false;
                return pos_ < input_.size();
            }
            if (result == BZ_MEM_ERROR) throw std::bad_alloc();
            if (result != BZ_OK) {
                problem = {Trouble::Damaged, Format::Bzip2, out.Size()};
                return false;
            }
            // Room left and nothing more to read: the stream is cut short.
            if (pos_ == input_.size() && s_.avail_out > 0) {
                problem = {Trouble::CutShort, Format::Bzip2, out.Size()};
                return false;
            }
        }
        return true;
    }
    std::uint64_t Consumed() const override { return pos_; }

private:
    std::string_view input_;
    std::size_t pos_ = 0;
    bz_stream s_{};
    bool open_ = false;
};
#endif

// --------------------------------------------------------------------- xz

#if defined(PLAITOR_DECODE_XZ)
class XzStream final : public Unpacker {
public:
    explicit XzStream(std::string_view input) : input_(input) {
        // Streams one after the other, and the padding between them.
        const lzma_ret started = lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED);
        if (started == LZMA_MEM_ERROR) throw std::bad_alloc();
        failed_ = started != LZMA_OK;
        s_.next_in = Bytes(input);
        s_.avail_in = input.size();
    }
    ~XzStream() override { lzma_end(&s_); }

    bool Step(Text& out, Problem& problem) override {
        if (failed_) {
            problem = {Trouble::Damaged, Format::Xz, out.Size()};
            return false;
        }
        if (out.Size() == 0) out.Reserve(input_.size() * 4 + 64);
        std::size_t made = 0;
        while (made < UnpackPiece) {
            const std::size_t room = Room(out, made);
            s_.next_out = reinterpret_cast<unsigned char*>(out.Room(room));
            s_.avail_out = room;
            // The whole input is given from the start.
            const lzma_ret result = lzma_code(&s_, LZMA_FINISH);
            const std::size_t produced = room - s_.avail_out;
            out.Used(produced);
            made += produced;
            switch (result) {
                case LZMA_OK:
                    continue;
                case LZMA_STREAM_END:
                    return false;
                case LZMA_MEM_ERROR:
                    throw std::bad_alloc();
                case LZMA_BUF_ERROR:
                    problem = {Trouble::CutShort, Format::Xz, out.Size()};
                    return false;
                default:
                    // Data that ends inside a stream's header or index is
                    // cut short too.
                    problem = {s_.avail_in == 0 ? Trouble::CutShort : Trouble::Damaged, Format::Xz, out.Size()};
                    return false;
            }
        }
        return true;
    }
    std::uint64_t Consumed() const override { return input_.size() - s_.avail_in; }

private:
    std::string_view input_;
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool failed_ = false;
};
#endif

}  // namespace

std::unique_ptr<Unpacker> MakeUnpacker(Format format, std::string_view input) {
    switch (format) {
        case Format::Plain:
            return nullptr;
        case Format::Gzip:
#if defined(PLAITOR_DECODE_LIBDEFLATE)
            return std::make_unique<GzipWhole>(input);
#else
            return std::make_unique<GzipStream>(input, 0);
#endif
        case Format::Zstd:
#if defined(PLAITOR_DECODE_ZSTD)
            return std::make_unique<ZstdStream>(input);
#else
            return nullptr;
#endif
        case Format::Bzip2:
#if defined(PLAITOR_DECODE_BZIP2)
            return std::make_unique<Bzip2Stream>(input);
#else
            return nullptr;
#endif
        case Format::Xz:
#if defined(PLAITOR_DECODE_XZ)
            return std::make_unique<XzStream>(input);
#else
            return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace Decode
