// Fixtures for the tests of decoding: text compressed by the libraries
// themselves, and UTF-16 bytes made by hand.
#pragma once

#include <string>
#include <string_view>

#include "decode/decode.h"

namespace Fixtures {

// `text` compressed in `format` as one gzip member, zstd frame, bzip2 or xz
// stream. Where the build cannot decompress the format, the format's magic
// number followed by bytes of no meaning (what such a build is to refuse).
std::string Compress(Decode::Format format, std::string_view text);

// UTF-8 text as UTF-16 with its byte-order mark (unless `mark` is false).
// Code points beyond U+FFFF become surrogate pairs.
std::string Utf16(std::string_view utf8, bool bigEndian, bool mark = true);

// One UTF-16 code unit, in the byte order given (for unpaired surrogates).
std::string Unit(unsigned unit, bool bigEndian);

}  // namespace Fixtures
