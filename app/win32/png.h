// A picture written as a PNG file (uncompressed deflate blocks: no library
// needed). For the screenshots of the window's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PlaitorWin32 {

// `pixels` holds width * height pixels, rows from the top, each pixel as
// blue, green, red and one unused byte (a 32-bit DIB). False when the file
// cannot be written.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& pixels);

}  // namespace PlaitorWin32
