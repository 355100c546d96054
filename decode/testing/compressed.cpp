// Fixtures for the tests of decoding.
#include "compressed.h"

#include <stdexcept>
#include <vector>

#include <zlib.h>
#if defined(PLAITOR_DECODE_ZSTD)
#include <zstd.h>
#endif
#if defined(PLAITOR_DECODE_BZIP2)
#include <bzlib.h>
#endif
#if defined(PLAITOR_DECODE_XZ)
#include <lzma.h>
#endif

namespace Fixtures {

namespace {

// Compresses the whole text with a single deflate call, which works only because the output buffer
// is sized to hold everything up front.
std::string Gzip(std::string_view text) {
    z_stream z{};
    // A window of 15 plus 16 makes zlib write a gzip header and trailer rather than a zlib
    // wrapper; level 6 and memory level 8 are zlib's usual settings.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // deflateBound plus a margin lets one Z_FINISH call end the stream, so a result other than
    // Z_STREAM_END below counts as failure.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Checked after deflateEnd so that the stream is released on both paths.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// The format's magic followed by eight fixed bytes, so FormatOf recognises it even though a
// decoder cannot use it.
[[maybe_unused]] std::string Meaningless(std::string magic) {
    return magic + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
}

}  // namespace

std::string Compress(Decode::Format format, std::string_view text) {
    switch (format) {
        case Decode::Format::Plain:
            return std::string(text);
        case Decode::Format::Gzip:
            return Gzip(text);
        case Decode::Format::Zstd: {
#if defined(PLAITOR_DECODE_ZSTD)
            std::string out(ZSTD_compressBound(text.size()), '\0');
            const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
            if (ZSTD_isError(size)) throw std::runtime_error("zstd");
            out.resize(size);
            return out;
#else
            return Meaningless("\x28\xB5\x2F\xFD");
#endif
        }
        case Decode::Format::Bzip2: {
#if defined(PLAITOR_DECODE_BZIP2)
            // Room of the text's size plus 1% plus 700 bytes; block size 1 (100k), no verbose
            // output, default work factor.
            std::string out(text.size() + text.size() / 100 + 700, '\0');
            unsigned int size = static_cast<unsigned int>(out.size());
            if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                         static_cast<unsigned int>(text.size()), 1, 0, 0) != BZ_OK)
                throw std::runtime_error("bzip2");
            out.resize(size);
            return out;
#else
            // The stream header with block size 9, then a block magic, so the input passes as
            // bzip2 by its first bytes.
            return "BZh9" + Meaningless("\x31\x41\x59\x26\x53\x59");
#endif
        }
        case Decode::Format::Xz: {
#if defined(PLAITOR_DECODE_XZ)
            // Preset 1 with a CRC64 check, so a changed byte in the data fails that check.
            std::string out(lzma_stream_buffer_bound(text.size()), '\0');
            std::size_t size = 0;
            if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), reinterpret_cast<uint8_t*>(out.data()), &size,
                                        out.size()) != LZMA_OK)
                throw std::runtime_error("xz");
            out.resize(size);
            return out;
#else
            // The literal is split so that 7 is not read into the \xFD escape; its length of 6
            // keeps the final NUL of the magic.
            return Meaningless(
                std::string("\xFD"
                            "7zXZ\0",
                            6));
#endif
        }
    }
    return std::string(text);
}

// For example, 0xFEFF gives FE FF in big endian and FF FE in little endian.
std::string Unit(unsigned unit, bool bigEndian) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    return bigEndian ? std::string{high, low} : std::string{low, high};
}

// Expects valid UTF-8: the lead byte alone sets the length, and continuation bytes are read
// without checks.
std::string Utf16(std::string_view utf8, bool bigEndian, bool mark) {
    std::string out = mark ? Unit(0xFEFF, bigEndian) : std::string();
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        unsigned c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (int k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        // For example, U+1F600 becomes 0xF600 after subtracting 0x10000, which splits into D83D
        // and DE00.
        if (c >= 0x10000) {
            out += Unit(0xD800 + ((c - 0x10000) >> 10), bigEndian);
            out += Unit(0xDC00 + ((c - 0x10000) & 0x3FF), bigEndian);
        } else {
            out += Unit(c, bigEndian);
        }
    }
    return out;
}

}  // namespace Fixtures
