// The decompressors behind the Decoder, one per format. Internal to decode/.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "decode/decode.h"

namespace Decode {

// About how many bytes of text one step of a streaming decompressor makes.
constexpr std::size_t UnpackPiece = 4 << 20;

class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Appends the next piece of text to `out`; false at the end of the
    // input, or at a problem (then set in `problem`, with the bytes
    // decompressed before it). Throws std::bad_alloc when out of memory.
    virtual bool Step(Text& out, Problem& problem) = 0;
    // Bytes of the input worked through so far.
    virtual std::uint64_t Consumed() const = 0;
};

// The decompressor of a format, over the whole input; null for a format
// this build has no decoder for.
std::unique_ptr<Unpacker> MakeUnpacker(Format format, std::string_view input);

// True when every byte of `bytes` is zero (the padding some writers leave
// after the last member of a file), or there is none.
bool OnlyZeros(std::string_view bytes);

}  // namespace Decode
