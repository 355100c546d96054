// Recognising an input's form and decoding it into text.
#include "decode/decode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "unpack.h"

namespace Decode {

namespace {

constexpr std::size_t ConvertBytes = 4 << 20;  // bytes of UTF-16 per step

unsigned char At(std::string_view bytes, std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
}

bool StartsWith(std::string_view bytes, std::initializer_list<unsigned char> magic) {
    if (bytes.size() < magic.size()) return false;
    std::size_t i = 0;
    for (unsigned char byte : magic)
        if (static_cast<unsigned char>(bytes[i++]) != byte) return false;
    return true;
}

// Appends the UTF-8 of code point `c` at `out`; returns the byte after.
char* PutUtf8(char* out, std::uint32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

constexpr std::uint32_t Replacement = 0xFFFD;

// Turns the UTF-16 units in `bytes` into UTF-8 appended to `out`. `last`:
// nothing follows `bytes`, so a high surrogate at its end (and an odd byte)
// is unpaired. Returns how many bytes were taken: all of them, or all but a
// high surrogate at the end that the next piece may pair.
std::size_t Utf16ToUtf8(std::string_view bytes, bool bigEndian, bool last, Text& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    // Three bytes of UTF-8 at most per unit (a pair makes four of two).
    char* const start = out.Room(units * 3 + 3);
    char* o = start;
    const int hi = bigEndian ? 0 : 1, lo = bigEndian ? 1 : 0;
    std::size_t i = 0;
    while (i < units) {
        // Four units of ASCII at a time.
        if (units - i >= 4) {
            std::uint64_t eight;
            std::memcpy(&eight, p + 2 * i, 8);
            const std::uint64_t high = bigEndian ? 0x80FF80FF80FF80FFull : 0xFF80FF80FF80FF80ull;
            if ((eight & high) == 0) {
                for (int k = 0; k < 4; ++k) *o++ = static_cast<char>(p[2 * (i + k) + lo]);
                i += 4;
                continue;
            }
        }
        const std::uint32_t unit = static_cast<std::uint32_t>(p[2 * i + hi]) << 8 | p[2 * i + lo];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units && !last) break;  // its partner may follow
            if (i + 1 < units) {
                const std::uint32_t next = static_cast<std::uint32_t>(p[2 * i + 2 + hi]) << 8 | p[2 * i + 2 + lo];
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    o = PutUtf8(o, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            o = PutUtf8(o, Replacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            o = PutUtf8(o, Replacement);
        } else {
            o = PutUtf8(o, unit);
        }
        ++i;
    }
    std::size_t taken = 2 * i;
    if (last && i == units && bytes.size() % 2 == 1) {
        o = PutUtf8(o, Replacement);
        taken = bytes.size();
    }
    out.Used(static_cast<std::size_t>(o - start));
    return taken;
}

}  // namespace

// ------------------------------------------------------------------ forms

std::string_view FormatName(Format format) {
    switch (format) {
        case Format::Plain:
            return "text";
        case Format::Gzip:
            return "gzip";
        case Format::Zstd:
            return "zstd";
        case Format::Bzip2:
            return "bzip2";
        case Format::Xz:
            return "xz";
    }
    return "text";
}

Format FormatOf(std::string_view head) {
    // gzip: its magic and the one method it has (deflate).
    if (StartsWith(head, {0x1F, 0x8B, 0x08})) return Format::Gzip;
    if (StartsWith(head, {0x28, 0xB5, 0x2F, 0xFD})) return Format::Zstd;
    if (StartsWith(head, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return Format::Xz;
    // bzip2: "BZh", the block size digit, then a block's magic or that of
    // the end of an empty stream (so that a text starting "BZh1" stays one).
    if (StartsWith(head, {'B', 'Z', 'h'}) && At(head, 3) >= '1' && At(head, 3) <= '9' && head.size() >= 10) {
        const std::string_view rest = head.substr(4);
        if (StartsWith(rest, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
            StartsWith(rest, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90}))
            return Format::Bzip2;
    }
    return Format::Plain;
}

Mark MarkOf(std::string_view head) {
    if (StartsWith(head, {0xEF, 0xBB, 0xBF})) return Mark::Utf8;
    if (StartsWith(head, {0xFF, 0xFE})) return Mark::Utf16Le;
    if (StartsWith(head, {0xFE, 0xFF})) return Mark::Utf16Be;
    return Mark::None;
}

// ------------------------------------------------------------------- text

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        start_ = std::exchange(other.start_, 0);
    }
    return *this;
}

Text::~Text() { std::free(data_); }

void Text::Reserve(std::size_t bytes) {
    if (bytes <= capacity_ || bytes == 0) return;
    void* grown = std::realloc(data_, bytes);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = bytes;
    Platform::LargeBlock(data_, capacity_);
}

char* Text::Room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) {
        if (bytes > SIZE_MAX / 2 - size_) throw std::bad_alloc();
        // Doubling: a large block grows in place on most hosts, without a copy.
        Reserve(std::max(size_ + bytes, std::max<std::size_t>(capacity_ * 2, 1 << 16)));
    }
    return data_ + size_;
}

void Text::Fit() {
    if (size_ == capacity_) return;
    if (size_ == 0) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = start_ = 0;
        return;
    }
    if (void* smaller = std::realloc(data_, size_)) {
        data_ = static_cast<char*>(smaller);
        capacity_ = size_;
    }
}

// ---------------------------------------------------------------- decoder

Decoder::Decoder(std::string_view input) : input_(input) {
    format_ = FormatOf(input.substr(0, 16));
    if (format_ != Format::Plain) {
        phase_ = Phase::Unpack;
        unpackShare_ = 1.0;
        unpacker_ = MakeUnpacker(format_, input);
        if (!unpacker_) {
            problem_ = {Trouble::CannotRead, format_, 0};
            phase_ = Phase::Finished;
            done_ = 1.0;
        }
        return;
    }
    switch (MarkOf(input.substr(0, 4))) {
        case Mark::None:
            break;
        case Mark::Utf8:
            skip_ = 3;
            break;
        case Mark::Utf16Le:
        case Mark::Utf16Be:
            phase_ = Phase::Convert;
            bigEndian_ = MarkOf(input) == Mark::Utf16Be;
            from_ = input.substr(2);
            break;
    }
    if (phase_ == Phase::Plain) done_ = 1.0;
}

Decoder::~Decoder() = default;

bool Decoder::Step() {
    switch (phase_) {
        case Phase::Plain:
        case Phase::Finished:
            return false;
        case Phase::Unpack:
            if (unpacker_->Step(raw_, problem_)) {
                done_ =
                    unpackShare_ * unpacker_->Consumed() / static_cast<double>(std::max<std::size_t>(input_.size(), 1));
                return true;
            }
            Unpacked();
            return phase_ != Phase::Finished;
        case Phase::Convert:
            ConvertPiece();
            return phase_ != Phase::Finished;
    }
    return false;
}

// The decompressed text is whole (or ends at a problem): its mark decides
// what comes next.
void Decoder::Unpacked() {
    unpacker_.reset();
    const Mark mark = MarkOf(raw_.View().substr(0, 4));
    if (mark == Mark::Utf16Le || mark == Mark::Utf16Be) {
        // A share of the work for the conversion, as for plain UTF-16.
        unpackShare_ = 0.7;
        done_ = unpackShare_;
        bigEndian_ = mark == Mark::Utf16Be;
        from_ = raw_.View().substr(2);
        phase_ = Phase::Convert;
        return;
    }
    if (mark == Mark::Utf8) raw_.DropFront(3);
    raw_.Fit();
    text_ = std::move(raw_);
    phase_ = Phase::Finished;
    done_ = 1.0;
}

void Decoder::ConvertPiece() {
    if (converted_ == 0) text_.Reserve(from_.size() / 2 + 16);  // about the size of ASCII text
    const std::size_t left = from_.size() - converted_;
    const bool last = left <= ConvertBytes;
    const std::size_t piece = last ? left : ConvertBytes;
    converted_ += Utf16ToUtf8(from_.substr(converted_, piece), bigEndian_, last, text_);
    const double share = static_cast<double>(converted_) / static_cast<double>(std::max<std::size_t>(from_.size(), 1));
    done_ = unpackShare_ + (1.0 - unpackShare_) * share;
    if (last) {
        raw_ = Text();  // the decompressed UTF-16 goes as soon as it is converted
        text_.Fit();
        phase_ = Phase::Finished;
        done_ = 1.0;
    }
}

Decoded DecodeAll(std::string_view input) {
    Decoder decoder(input);
    Decoded decoded;
    if (decoder.Plain()) {
        decoded.text = std::string(input.substr(decoder.Skip()));
        return decoded;
    }
    while (decoder.Step()) {}
    decoded.problem = decoder.Trouble();
    decoded.text = std::string(decoder.TakeText().View());
    return decoded;
}

}  // namespace Decode
