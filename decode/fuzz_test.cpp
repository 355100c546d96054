// A short seeded fuzz run of the decoder's entry point: valid compressed
// and UTF-16 inputs, cut short, with bytes changed or put in. The decoder
// must never crash (the sanitizer builds run it), tell each problem with
// the bytes it decoded, and give back the exact text whenever it reports
// none for a format that carries a check.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compressed.h"
#include "decode/decode.h"

namespace {

using Decode::Format;
using Decode::Trouble;

struct Seed {
    const char* name;
    std::string bytes;
    std::string text;            // what the bytes hold
    bool checked;                // a change of any byte of the data is detected
    bool utf16;                  // a cut may end in half a character (U+FFFD)
    std::size_t lastMember = 0;  // text of the last of two members or frames
};

std::vector<Seed> Seeds() {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "03-12-2004 15:03:" + std::to_string(10 + i) + "| entry " + std::to_string(i * 37) + "\r\n";
    const std::string half = text.substr(0, text.size() / 2);
    std::vector<Seed> seeds = {
        {"gzip, two members", Fixtures::Compress(Format::Gzip, half) + Fixtures::Compress(Format::Gzip, text),
         half + text, true, false, text.size()},
        {"gzip of UTF-16", Fixtures::Compress(Format::Gzip, Fixtures::Utf16(text + "\xF0\x9F\x98\x80", false)),
         text + "\xF0\x9F\x98\x80", true, true},
        {"UTF-16 big endian", Fixtures::Utf16(text, true), text, false, true},
    };
    if (Decode::Builtin(Format::Zstd))
        seeds.push_back({"zstd, two frames",
                         Fixtures::Compress(Format::Zstd, half) + Fixtures::Compress(Format::Zstd, text), half + text,
                         false, false, text.size()});
    if (Decode::Builtin(Format::Bzip2))
        seeds.push_back({"bzip2", Fixtures::Compress(Format::Bzip2, text), text, true, false});
    if (Decode::Builtin(Format::Xz)) seeds.push_back({"xz", Fixtures::Compress(Format::Xz, text), text, true, false});
    return seeds;
}

TEST(DecodeFuzz, MutatedInputsNeverCrashAndTellWhatTheyDecoded) {
    std::mt19937 random(20240517);
    const std::vector<Seed> seeds = Seeds();
    int cut = 0, changed = 0, told = 0;
    for (int round = 0; round < 3000; ++round) {
        const Seed& seed = seeds[round % seeds.size()];
        std::string bytes = seed.bytes;
        const int kind = static_cast<int>(random() % 3);
        auto at = [&] { return static_cast<std::size_t>(random() % bytes.size()); };
        if (kind == 0) {
            bytes.resize(at());
        } else if (kind == 1) {
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) bytes[at()] = static_cast<char>(random());
        } else {
            bytes.insert(at(), 1 + random() % 8, static_cast<char>(random()));
        }
        const Format format = Decode::FormatOf(bytes);
        Decode::Decoded got = Decode::DecodeAll(bytes);
        SCOPED_TRACE(std::string(seed.name) + ", round " + std::to_string(round));
        if (format == Format::Plain && Decode::FormatOf(seed.bytes) != Format::Plain) {
            // The magic itself was hit: text as it stands.
            EXPECT_EQ(got.text, bytes);
            continue;
        }
        if (got.problem.trouble != Trouble::None) {
            ++told;
            EXPECT_EQ(got.problem.format, format);
            // Text decoded before the problem: never more than the input holds.
            EXPECT_LE(got.text.size(), seed.text.size() + 64 * bytes.size());
        }
        if (kind == 0) {
            ++cut;
            // A cut keeps a beginning of the text; UTF-16 cut inside a
            // character ends with U+FFFD.
            const std::string fffd = "\xEF\xBF\xBD";
            if (seed.utf16 && got.text.size() >= 3 && got.text.compare(got.text.size() - 3, 3, fffd) == 0 &&
                seed.text.compare(0, got.text.size(), got.text) != 0)
                got.text.resize(got.text.size() - 3);
            EXPECT_EQ(got.text, seed.text.substr(0, got.text.size()));
            // A cut inside the compressed data is told (one between two
            // members cannot be).
            const bool betweenMembers = got.text.size() == seed.text.size() - seed.lastMember;
            if (format != Format::Plain && got.text.size() + 8 < seed.text.size() && !betweenMembers) {
                EXPECT_NE(got.problem.trouble, Trouble::None);
            }
        } else if (seed.checked && got.problem.trouble == Trouble::None) {
            ++changed;
            EXPECT_EQ(got.text, seed.text);
        }
    }
    EXPECT_GT(cut, 500);
    EXPECT_GT(told, 1000);
}

}  // namespace
