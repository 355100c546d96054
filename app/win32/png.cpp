/*
 * Writes a 32-bit top-down DIB picture as a PNG file without a compression library. WritePng turns
 * the pixels into filtered RGB rows and wraps them in a zlib stream of stored deflate blocks
 * (Stored). Chunk frames the header, data and end chunks, each followed by a CRC computed by Crc.
 */
#include "win32/png.h"

#include <filesystem>
#include <fstream>

namespace PlaitorWin32 {
namespace {

std::uint32_t Crc(const std::string& bytes) {
    static std::uint32_t table[256] = {};
    // An unbuilt table has table[1] zero, so the table is filled on the first call and reused
    // afterwards.
    if (table[1] == 0) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts only the data, while the CRC covers the four type letters and the data
// together.
void Chunk(std::string& out, const char* type, const std::string& data) {
    Put32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    Put32(out, Crc(typed));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string Stored(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    // The do-while emits one empty last block for empty input. For 70000 bytes it writes blocks of
    // 65535 and 4465, with only the second marked last.
    do {
        std::size_t size = std::min<std::size_t>(raw.size() - at, 65535);
        bool last = at + size == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        // Each block's length is stored little-endian, followed by its one's complement.
        out += static_cast<char>(size & 0xFF);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(~size & 0xFF);
        out += static_cast<char>((~size >> 8) & 0xFF);
        out.append(raw, at, size);
        at += size;
    } while (at < raw.size());
    // The zlib trailer is a checksum of the uncompressed bytes, written big-endian with b in the
    // high half.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(out, (b << 16) | a);
    return out;
}

}  // namespace

bool WritePng(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& pixels) {
    // Fewer than width * height * 4 bytes is refused, as is a non-positive size.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return false;
    std::string raw;
    // Each row is one filter byte plus three bytes a pixel; width 2 and height 1 gives 7 bytes.
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // The DIB order is blue, green, red; PNG wants red, green, blue, and the fourth byte
            // is dropped.
            raw += static_cast<char>(p[2]);
            raw += static_cast<char>(p[1]);
            raw += static_cast<char>(p[0]);
        }
    }
    std::string header;
    Put32(header, static_cast<std::uint32_t>(width));
    Put32(header, static_cast<std::uint32_t>(height));
    // The header is 13 bytes: width, height, then these five.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string file = "\x89PNG\r\n\x1a\n";
    Chunk(file, "IHDR", header);
    Chunk(file, "IDAT", Stored(raw));
    Chunk(file, "IEND", "");
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // False when opening or writing failed; a file that failed mid-write may be left truncated.
    return static_cast<bool>(out);
}

}  // namespace PlaitorWin32
