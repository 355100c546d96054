// The decoder: what it recognises, what each format gives back, and what
// it tells of damaged and cut-short data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressed.h"
#include "decode/decode.h"

namespace {

using Decode::Format;
using Decode::Trouble;

// The compressed formats every test below runs through; a format for which Decode::Builtin is
// false is only checked for being refused, never decoded.
const Format Compressed[] = {Format::Gzip, Format::Zstd, Format::Bzip2, Format::Xz};

// CR LF line ends, a continuation line, and UTF-8 of two-byte and four-byte characters, so that
// UTF-16 round trips must write surrogate pairs and the three-byte-per-unit room in the conversion
// is exercised.
const std::string Log =
    "03-12-2004 15:03:08.25| Waiting...\r\n"
    "03-12-2004 15:03:09.00| Done\r\n  a second line\r\n"
    "03-12-2004 15:03:10.50| \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n";

// FormatOf reads only the head. A gzip magic with method byte 07 instead of 08 stays plain. Two
// bytes fail the three-byte magic, because StartsWith needs the whole magic. "BZh1|" has a
// block-size digit but no block magic after it, so it stays text.
TEST(DecodeFormat, RecognisedByTheFirstBytesOnly) {
    struct Case {
        const char* name;
        std::string head;
        Format format;
    } cases[] = {
        {"gzip", Fixtures::Compress(Format::Gzip, "x"), Format::Gzip},
        {"gzip magic without deflate", std::string("\x1F\x8B\x07\x00", 4), Format::Plain},
        {"zstd", std::string("\x28\xB5\x2F\xFD\x00", 5), Format::Zstd},
        {"xz",
         std::string("\xFD"
                     "7zXZ\0\0",
                     7),
         Format::Xz},
        {"bzip2 block", std::string("BZh91AY&SY", 10), Format::Bzip2},
        {"bzip2 empty stream", std::string("BZh9\x17\x72\x45\x38\x50\x90", 10), Format::Bzip2},
        {"text that starts like bzip2", "BZh1| a log line\r\n", Format::Plain},
        {"text", Log, Format::Plain},
        {"too short", std::string("\x1F\x8B", 2), Format::Plain},
        {"nothing", "", Format::Plain},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode::FormatOf(c.head), c.format) << c.name;
}

TEST(DecodeText, PlainTextIsUsedAsItStandsLessAUtf8Mark) {
    Decode::Decoder plain(Log);
    // Plain input never enters a step: Step returns false at once, and DecodeAll copies the input
    // from Skip onward.
    EXPECT_TRUE(plain.Plain());
    EXPECT_EQ(plain.Skip(), 0u);
    EXPECT_FALSE(plain.Step());
    const std::string marked = "\xEF\xBB\xBF" + Log;
    Decode::Decoder withMark(marked);
    EXPECT_TRUE(withMark.Plain());
    EXPECT_EQ(withMark.Skip(), 3u);
    EXPECT_EQ(Decode::DecodeAll(marked).text, Log);
    // 8-bit text (a code page) stays as it is.
    const std::string latin1 = "10:00| caf\xE9\r\n";
    EXPECT_EQ(Decode::DecodeAll(latin1).text, latin1);
}

TEST(DecodeText, Utf16BothWaysIntoUtf8) {
    for (bool big : {false, true}) {
        // Conversion starts only after a UTF-16 mark. The mark's two bytes are left out of what is
        // converted, so the result must equal Log exactly.
        Decode::Decoded got = Decode::DecodeAll(Fixtures::Utf16(Log, big));
        EXPECT_EQ(got.text, Log) << big;
        EXPECT_EQ(got.problem.trouble, Trouble::None);
    }
}

// Traces: "two highs then a low" gives a replacement for the first D83D, which is followed by
// another high. The second pairs with DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
// F0 9F 98 80. With only the mark, nothing is left to convert and the text is empty.
TEST(DecodeText, UnpairedSurrogatesAndAnOddLastByteBecomeTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    for (bool big : {false, true}) {
        auto u = [big](unsigned unit) { return Fixtures::Unit(unit, big); };
        struct Case {
            const char* name;
            std::string utf16;
            std::string utf8;
        } cases[] = {
            {"high then text", u(0xFEFF) + u(0xD83D) + u('a'), fffd + "a"},
            {"high at the end", u(0xFEFF) + u('a') + u(0xD83D), "a" + fffd},
            {"low alone", u(0xFEFF) + u(0xDE00) + u('b'), fffd + "b"},
            {"two highs then a low", u(0xFEFF) + u(0xD83D) + u(0xD83D) + u(0xDE00), fffd + "\xF0\x9F\x98\x80"},
            {"odd byte at the end", u(0xFEFF) + u('c') + "x", "c" + fffd},
            {"only the mark", u(0xFEFF), ""},
        };
        for (const Case& c : cases) EXPECT_EQ(Decode::DecodeAll(c.utf16).text, c.utf8) << c.name << " big " << big;
    }
}

TEST(DecodeText, APairAcrossTwoPiecesStaysOneCharacter) {
    // The conversion takes 4 MB of UTF-16 a step: the pair's high half is
    // the last unit of the first piece.
    const std::size_t unitsPerPiece = (4u << 20) / 2;
    std::string text(unitsPerPiece - 1, 'a');
    text += "\xF0\x9F\x98\x80|end";
    for (bool big : {false, true}) EXPECT_EQ(Decode::DecodeAll(Fixtures::Utf16(text, big)).text, text) << big;
}

TEST(DecodeCompressed, EachFormatGivesItsTextBackAndSeveralInARowFollowEachOther) {
    for (Format format : Compressed) {
        const std::string name(Decode::FormatName(format));
        const std::string one = Fixtures::Compress(format, Log);
        Decode::Decoded got = Decode::DecodeAll(one);
        // A lacking format fails in the constructor, which finishes with CannotRead and leaves the
        // text empty.
        if (!Decode::Builtin(format)) {
            EXPECT_EQ(got.problem.trouble, Trouble::CannotRead) << name;
            EXPECT_EQ(got.text, "") << name;
            continue;
        }
        EXPECT_EQ(got.problem.trouble, Trouble::None) << name;
        EXPECT_EQ(got.text, Log) << name;
        const std::string second = "03-12-2004 15:04:00.00| later\r\n";
        // Two members back to back must decode to both texts in order.
        got = Decode::DecodeAll(one + Fixtures::Compress(format, second));
        EXPECT_EQ(got.problem.trouble, Trouble::None) << name;
        EXPECT_EQ(got.text, Log + second) << name;
        // Compressed UTF-16, and a compressed UTF-8 mark.
        EXPECT_EQ(Decode::DecodeAll(Fixtures::Compress(format, Fixtures::Utf16(Log, true))).text, Log) << name;
        EXPECT_EQ(Decode::DecodeAll(Fixtures::Compress(format, "\xEF\xBB\xBF" + Log)).text, Log) << name;
    }
}

TEST(DecodeCompressed, CutShortKeepsWhatCameBeforeAndSaysHowMuch) {
    // Large enough that the cut leaves text decoded before it.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "03-12-2004 15:03:" + std::to_string(10000 + i * 7919 % 90000) + "| line\r\n";
    for (Format format : Compressed) {
        if (!Decode::Builtin(format)) continue;
        const std::string name(Decode::FormatName(format));
        const std::string whole = Fixtures::Compress(format, text);
        // Three cuts: one byte short, the middle, and 12 bytes, which may leave no text at all;
        // after must still equal the text's size.
        for (std::size_t cut : {whole.size() - 1, whole.size() / 2, std::size_t{12}}) {
            Decode::Decoded got = Decode::DecodeAll(std::string_view(whole).substr(0, cut));
            EXPECT_EQ(got.problem.trouble, Trouble::CutShort) << name << " cut at " << cut;
            EXPECT_EQ(got.problem.format, format) << name;
            EXPECT_EQ(got.problem.after, got.text.size()) << name;
            // A cut in the trailer loses no text, but the check with it.
            if (cut < whole.size() - 8) {
                EXPECT_LT(got.text.size(), text.size()) << name;
            }
            EXPECT_EQ(got.text, text.substr(0, got.text.size())) << name << " cut at " << cut;
        }
        // Half of the input holds text: some of it came through.
        EXPECT_GT(Decode::DecodeAll(std::string_view(whole).substr(0, whole.size() / 2)).text.size(), 0u) << name;
    }
}

TEST(DecodeCompressed, DamageIsToldAfterTheGoodText) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "12:00:" + std::to_string(i) + "| entry\r\n";
    const std::string gzip = Fixtures::Compress(Format::Gzip, text);
    // A second member that is damaged in its middle: the first one's text
    // is whole.
    std::string second = Fixtures::Compress(Format::Gzip, text);
    // Flipping bits in the second member's middle damages it while the first member stays intact,
    // so after is at least the first text's size.
    second[second.size() / 2] = static_cast<char>(second[second.size() / 2] ^ 0x55);
    Decode::Decoded got = Decode::DecodeAll(gzip + second);
    EXPECT_EQ(got.problem.trouble, Trouble::Damaged);
    EXPECT_GE(got.problem.after, text.size());
    EXPECT_EQ(got.text.substr(0, text.size()), text);
    // The stored size of the text is checked too.
    std::string wrongSize = gzip;
    // The last byte of a gzip member is the top byte of its stored size, so XOR 1 makes the size
    // disagree with the text.
    wrongSize[wrongSize.size() - 1] = static_cast<char>(wrongSize.back() ^ 1);
    EXPECT_EQ(Decode::DecodeAll(wrongSize).problem.trouble, Trouble::Damaged);
    // Zeros after the last member are padding; anything else is damage.
    EXPECT_EQ(Decode::DecodeAll(gzip + std::string(512, '\0')).problem.trouble, Trouble::None);
    got = Decode::DecodeAll(gzip + "trailing text");
    EXPECT_EQ(got.problem.trouble, Trouble::Damaged);
    EXPECT_EQ(got.problem.after, text.size());
    EXPECT_EQ(got.text, text);
}

TEST(DecodeCompressed, AFirstMemberLargerThanTheLastOneRecords) {
    // The room for the text comes from the size the last member records:
    // a first member ten times larger must still come through whole.
    std::string large;
    // The unsigned multiply wraps, giving varied digits; the 200,000 lines make this member much
    // larger than the next.
    for (int i = 0; i < 200000; ++i) large += std::to_string(i * 2654435761u) + "| x\r\n";
    const std::string small = "1| y\r\n";
    Decode::Decoded got =
        Decode::DecodeAll(Fixtures::Compress(Format::Gzip, large) + Fixtures::Compress(Format::Gzip, small));
    EXPECT_EQ(got.problem.trouble, Trouble::None);
    EXPECT_EQ(got.text.size(), large.size() + small.size());
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing megabytes of text.
    EXPECT_TRUE(got.text == large + small);
}

TEST(DecodeCompressed, FormatsThisBuildLacksAreRefusedWithNothingDecoded) {
    for (Format format : Compressed) {
        if (Decode::Builtin(format)) continue;
        Decode::Decoder decoder(Fixtures::Compress(format, Log));
        EXPECT_FALSE(decoder.Plain());
        // The constructor already set the phase to Finished, so no step runs; the problem names
        // the format that was refused.
        EXPECT_FALSE(decoder.Step());
        EXPECT_EQ(decoder.Trouble().trouble, Trouble::CannotRead);
        EXPECT_EQ(decoder.Trouble().format, format);
    }
    // gzip is always read.
    EXPECT_TRUE(Decode::Builtin(Format::Gzip));
}

}  // namespace
