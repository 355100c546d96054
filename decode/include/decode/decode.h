// The text an input holds, whatever form its bytes take.
//
// - Compressed bytes (gzip, zstd, bzip2, xz) are recognised by their first
//   bytes, never by a file name, and decompressed: every member of a gzip
//   file, every frame of a zstd file, every stream of a bzip2 or xz file
//   written one after the other.
// - A UTF-8 byte-order mark (EF BB BF) at the start of the text is not part
//   of it.
// - Text that starts with a UTF-16 byte-order mark (FF FE little endian,
//   FE FF big endian) is turned into UTF-8, without the mark; a surrogate
//   without its partner, and an odd byte at the end, become U+FFFD.
// - Bytes without any of these marks are text as they stand: nothing is
//   decoded or copied (8-bit code pages stay untouched).
// A compressed UTF-16 text is decompressed, then turned into UTF-8.
//
// A Decoder works through its input piece by piece (Step), each piece a
// bounded amount of work (a few megabytes of text, or one gzip member of
// moderate size), so that its caller can report progress and stop between
// pieces. Damaged or cut-short data ends the decoding: the text decoded
// before it stays, and Trouble() says what happened and after how many
// decompressed bytes.
//
// Thread-safety: a Decoder is used by one thread at a time; different
// decoders may work on different threads at once. Done() may be read by
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Decode {

enum class Format { Plain, Gzip, Zstd, Bzip2, Xz };

// True when this build can decompress the format (Plain: always). A build
// made without a format's library reports its files as unreadable.
constexpr bool Builtin(Format format) {
    switch (format) {
        case Format::Plain:
        case Format::Gzip:
            return true;
        case Format::Zstd:
#if defined(PLAITOR_DECODE_ZSTD)
            return true;
#else
            return false;
#endif
        case Format::Bzip2:
#if defined(PLAITOR_DECODE_BZIP2)
            return true;
#else
            return false;
#endif
        case Format::Xz:
#if defined(PLAITOR_DECODE_XZ)
            return true;
#else
            return false;
#endif
    }
    return false;
}

// "gzip", "zstd", "bzip2", "xz"; "text" for Plain.
std::string_view FormatName(Format format);

// The compression of bytes that start with `head` (the first 10 bytes
// suffice; fewer are looked at as they are), by its magic number alone.
Format FormatOf(std::string_view head);

// The byte-order mark at the start of a text.
enum class Mark { None, Utf8, Utf16Le, Utf16Be };
Mark MarkOf(std::string_view head);

// What ended a decoding before the end of its input.
enum class Trouble {
    None,
    CutShort,    // the compressed data ends in the middle
    Damaged,     // the compressed data is not valid (or fails its check)
    CannotRead,  // a format this build has no decoder for: nothing decoded
};
struct Problem {
    Trouble trouble = Trouble::None;
    Format format = Format::Plain;  // the compression it arose in
    std::uint64_t after = 0;        // bytes decompressed before it
};

// Bytes in memory that a decoder made: malloc'd, grown in place where the
// host can. Move only.
class Text {
public:
    Text() = default;
    Text(Text&& other) noexcept { *this = std::move(other); }
    Text& operator=(Text&& other) noexcept;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text();

    const char* Data() const { return data_ ? data_ + start_ : nullptr; }
    std::uint64_t Size() const { return size_ - start_; }
    std::string_view View() const { return {Data(), static_cast<std::size_t>(Size())}; }

    // For the decoders: room for `bytes` more at the end (the address of
    // the first), made by growing the block; throws std::bad_alloc when
    // there is no memory for it.
    char* Room(std::size_t bytes);
    std::size_t Spare() const { return capacity_ - size_; }
    // `bytes` more written at Room()'s address.
    void Used(std::size_t bytes) { size_ += bytes; }
    // Sets the block's size to at least `bytes` in all (never less than is used).
    void Reserve(std::size_t bytes);
    // The first `bytes` are no longer part of the text (no copy).
    void DropFront(std::size_t bytes) { start_ += bytes; }
    // Gives back the room not used.
    void Fit();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0, start_ = 0;
};

class Unpacker;

class Decoder {
public:
    // Decodes `input`, which stays readable while the decoder works.
    explicit Decoder(std::string_view input);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    Format Compression() const { return format_; }
    // True when the input is text as it stands from Skip() on (no
    // compression, no UTF-16 mark): Step has nothing to do, and the caller
    // uses the input's own bytes.
    bool Plain() const { return phase_ == Phase::Plain; }
    // Plain: the bytes of a UTF-8 mark to skip (3), else 0.
    std::size_t Skip() const { return skip_; }

    // Decodes one piece more; false once there is nothing more to do (the
    // input is decoded, or a problem ended the decoding). May throw
    // std::bad_alloc.
    bool Step();
    // Share of the work done, 0..1 (of the input's bytes worked through).
    double Done() const { return done_.load(std::memory_order_relaxed); }
    // What ended the decoding early; Trouble::None when nothing did.
    const Problem& Trouble() const { return problem_; }
    // The text decoded (after the last Step); the decoder lets go of it.
    Text TakeText() { return std::move(text_); }

private:
    enum class Phase { Plain, Unpack, Convert, Finished };
    void Unpacked();
    void ConvertPiece();

    std::string_view input_;
    Format format_ = Format::Plain;
    Phase phase_ = Phase::Plain;
    std::size_t skip_ = 0;
    std::unique_ptr<Unpacker> unpacker_;
    Problem problem_;
    Text raw_;               // decompressed, before its UTF-16 is converted
    std::string_view from_;  // the UTF-16 being converted (the input, or raw_)
    std::size_t converted_ = 0;
    bool bigEndian_ = false;
    double unpackShare_ = 0;  // of Done(), for the decompression
    Text text_;
    std::atomic<double> done_{0};
};

// A whole input decoded at once (tests; small inputs): the text (the input
// itself for Plain input, less a UTF-8 mark) and what ended it early.
struct Decoded {
    std::string text;
    Problem problem;
};
Decoded DecodeAll(std::string_view input);

}  // namespace Decode
