// Inputs in every form a user's logs take (a byte-order mark, UTF-16,
// compressed, standard input), merged through Run on the memory machine:
// one table, each case a small fixture and the bytes merged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compressed.h"
#include "decode/decode.h"
#include "merge/merge.h"
#include "platform/memory.h"

namespace {

using Decode::Format;

// The output sits in C:\Run, a directory that SetUp creates.
constexpr const char* Out = "C:\\Run\\Combined.txt";

struct Input {
    std::string name;  // in D:\Logs; "-": standard input
    std::string bytes;
};
// An empty `told` means the case expects no failure.
struct Case {
    const char* name;
    std::vector<Input> inputs;
    std::string merged;               // the output's bytes
    std::vector<std::string> told{};  // the failures' texts, in order
};

// A single gzip member holding `text`.
std::string Gz(const std::string& text) { return Fixtures::Compress(Format::Gzip, text); }

// What a build reads of `text` compressed in `format`: the case as
// given, or (a build without that format) its refusal.
Case Compressed(const char* name, Format format, const std::string& file, const std::string& bytes,
                const std::string& merged) {
    // When the format is built in, the case expects the merge as given. Otherwise only a.log's
    // entry reaches the output, and one failure names the file and the format.
    if (Decode::Builtin(format)) return {name, {{"a.log", "2|a\r\n"}, {file, bytes}}, merged};
    return {name,
            {{"a.log", "2|a\r\n"}, {file, bytes}},
            "2|a\r\n",
            {"plaitor: D:\\Logs\\" + file + ": compressed with " + std::string(Decode::FormatName(format)) +
             ", which this build cannot read"}};
}

std::vector<Case> Cases() {
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string utf16Log = "1|first " + emoji + "\r\n  second line\r\n3|third\r\n";
    const std::string utf16Merged = "1|first " + emoji + "\r\n  second line\r\n2|a\r\n3|third\r\n";
    // Two frames joined, with the smaller key in the second one, so the merge needs both frames to
    // put "1|z1" first.
    const std::string zstdTwo =
        Fixtures::Compress(Format::Zstd, "3|z3\r\n") + Fixtures::Compress(Format::Zstd, "1|z1\r\n");
    // A byte-order mark, then text in little-endian units with a lone high surrogate between "1|x"
    // and "y"; the expected bytes show the decoding putting a three-byte sequence where the
    // surrogate was.
    const std::string unpaired = Fixtures::Unit(0xFEFF, false) + Fixtures::Utf16("1|x", false, false) +
                                 Fixtures::Unit(0xD83D, false) + Fixtures::Utf16("y\r\n", false, false);
    // Dropping a gzip member's last 8 bytes removes its trailer, the CRC-32 and size, but leaves
    // the compressed data. All of "1|whole\r\n" still decodes, and the failure says "cut short
    // after 9 bytes" because that text is 9 bytes long.
    std::string trailerLost = Gz("1|whole\r\n");
    trailerLost.resize(trailerLost.size() - 8);
    // A damaged input still gives up what it decoded: after "1|d\r\n", 5 bytes, the junk is
    // reported as damage after 5 bytes. A file named .gz with plain bytes is read as text, and
    // standard input is decoded like a file.
    return {
        {"a UTF-8 mark among plain files: its first entry in its place",
         {{"a.log", "2|a\r\n4|a\r\n"},
          {"b.log",
           "\xEF\xBB\xBF"
           "1|b\r\n3|b\r\n"}},
         "1|b\r\n2|a\r\n3|b\r\n4|a\r\n"},
        {"UTF-16 little endian", {{"a.log", "2|a\r\n"}, {"w.log", Fixtures::Utf16(utf16Log, false)}}, utf16Merged},
        {"UTF-16 big endian", {{"a.log", "2|a\r\n"}, {"w.log", Fixtures::Utf16(utf16Log, true)}}, utf16Merged},
        {"an unpaired surrogate", {{"w.log", unpaired}}, "1|x\xEF\xBF\xBDy\r\n"},
        {"gzip of two members",
         {{"a.log", "2|a\r\n"}, {"r.log.1.gz", Gz("3|g3\r\n") + Gz("1|g1\r\n")}},
         "1|g1\r\n2|a\r\n3|g3\r\n"},
        Compressed("zstd of two frames", Format::Zstd, "r.log.zst", zstdTwo, "1|z1\r\n2|a\r\n3|z3\r\n"),
        Compressed("bzip2", Format::Bzip2, "r.log.bz2", Fixtures::Compress(Format::Bzip2, "1|b\r\n  more\r\n"),
                   "1|b\r\n  more\r\n2|a\r\n"),
        Compressed("xz", Format::Xz, "r.log.xz", Fixtures::Compress(Format::Xz, "3|x\r\n"), "2|a\r\n3|x\r\n"),
        {"gzip of UTF-16", {{"a.log", "2|a\r\n"}, {"w.log.gz", Gz(Fixtures::Utf16(utf16Log, true))}}, utf16Merged},
        {"gzip that lost its end: what came before, and a failure",
         {{"a.log", "2|a\r\n"}, {"cut.log.gz", trailerLost}},
         "1|whole\r\n2|a\r\n",
         {"plaitor: D:\\Logs\\cut.log.gz: gzip data cut short after 9 bytes"}},
        {"a plain file named .gz is text", {{"a.log", "2|a\r\n"}, {"plain.log.gz", "1|p\r\n"}}, "1|p\r\n2|a\r\n"},
        {"standard input, compressed, among files",
         {{"a.log", "2|a\r\n"}, {"-", Gz("3|s\r\n1|s\r\n")}},
         "1|s\r\n2|a\r\n3|s\r\n"},
        {"a damaged gzip after a good one",
         {{"a.log", "2|a\r\n"}, {"d.gz", Gz("1|d\r\n") + "not a member"}},
         "1|d\r\n2|a\r\n",
         {"plaitor: D:\\Logs\\d.gz: gzip data damaged after 5 bytes"}},
    };
}

// Each test gets a fresh memory backend with the output and log directories already there.
class MergeDecoded : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::InstallBackend(&machine);
        machine.AddDirectory("C:\\Run");
        machine.AddDirectory("D:\\Logs");
    }
    // Merges the inputs into Out; the failures' texts come back in `told`.
    Merge::Result Merge(const std::vector<Input>& inputs, std::vector<std::string>& told) {
        // Inputs named like Merge::StandardInput go to the backend's standard input, and every
        // other input becomes a file in D:\Logs.
        Merge::Request request;
        for (const Input& input : inputs) {
            if (input.name == Merge::StandardInput) {
                machine.SetStandardInput(input.bytes);
                request.inputs.emplace_back(Merge::StandardInput);
                continue;
            }
            machine.PutFile("D:\\Logs\\" + input.name, input.bytes);
            request.inputs.push_back("D:\\Logs\\" + input.name);
        }
        request.output = {Merge::OutputKind::File, Out};
        Merge::Result result = Merge::Run(request);
        // Only failures are collected, each worded with its own message's path.
        for (const Merge::Message& message : result.messages)
            if (Merge::IsFailure(message)) told.push_back(Merge::MessageText(message, message.path));
        return result;
    }
    Platform::MemoryBackend machine;
};

// Checks, for each case, the output's bytes, the failure texts in order, and that each reported
// input path is in the order the inputs were given.
TEST_F(MergeDecoded, EveryFormOfInputIsMergedAsTheTextItHolds) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> told;
        Merge::Result result = Merge(c.inputs, told);
        // value_or gives a missing output a readable mismatch instead of an exception.
        EXPECT_EQ(machine.FileBytes(Out).value_or("<missing>"), c.merged);
        EXPECT_EQ(told, c.told);
        ASSERT_EQ(result.inputs.size(), c.inputs.size());
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            const std::string expected = c.inputs[i].name == "-" ? "-" : "D:\\Logs\\" + c.inputs[i].name;
            EXPECT_EQ(result.inputs[i].path, expected);
        }
    }
}

// Keys 100000 + (i * 7919) % 90000 are six digits in scattered order, and a.log's 150000 falls
// among them. Only the first half of the compressed bytes is given, so decoding stops somewhere
// inside the text.
TEST_F(MergeDecoded, ACutInTheMiddleMergesTheTextBeforeIt) {
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += std::to_string(100000 + (i * 7919) % 90000) + "| entry " + std::to_string(i) + "\r\n";
    const std::string whole = Gz(text);
    std::vector<std::string> told;
    Merge({{"a.log", "150000| a\r\n"}, {"cut.gz", whole.substr(0, whole.size() / 2)}}, told);
    ASSERT_EQ(told.size(), 1u);
    const std::string head = "plaitor: D:\\Logs\\cut.gz: gzip data cut short after ";
    ASSERT_EQ(told[0].substr(0, head.size()), head);
    // stoul reads the byte count and stops at the " bytes" that follows it.
    const std::size_t decoded = std::stoul(told[0].substr(head.size()));
    EXPECT_GT(decoded, 0u);
    EXPECT_LT(decoded, text.size());
    const std::string partial = machine.FileBytes(Out).value_or("<missing>");
    // The same as a merge of the text decoded before the cut.
    std::vector<std::string> none;
    // Merging exactly the decoded bytes as plain text must give the same output, which shows the
    // cut input kept every decoded byte and nothing after them.
    Merge({{"a.log", "150000| a\r\n"}, {"part.log", text.substr(0, decoded)}}, none);
    EXPECT_EQ(partial, machine.FileBytes(Out).value_or("<missing>"));
    EXPECT_TRUE(none.empty());
}

// Keys 1000000 + i * 5 + f are distinct across the five files and interleave them. Each line is 7
// key digits, "| file ", one digit and CR LF, 17 bytes in all. So f3's 40000 lines decode to
// 680000 bytes before the appended junk is reported. f2 stays plain, and the files have no
// extensions.
TEST_F(MergeDecoded, ManyCompressedInputsDecodedTogetherKeepTheirOrderAndTheirTroubles) {
    // Large enough to be decoded by two threads; one input damaged, one
    // plain between them.
    std::vector<Input> inputs;
    std::string expected;
    std::vector<std::string> lines;
    for (int f = 0; f < 5; ++f) {
        std::string text;
        for (int i = 0; i < 40000; ++i) {
            std::string line = std::to_string(1000000 + i * 5 + f) + "| file " + std::to_string(f) + "\r\n";
            text += line;
            lines.push_back(line);
        }
        inputs.push_back({"f" + std::to_string(f), f == 2 ? text : Gz(text)});
    }
    inputs[3].bytes += "junk";
    // All keys have seven digits and start their lines, so sorting the lines as strings puts them
    // in key order.
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) expected += line;
    std::vector<std::string> told;
    Merge(inputs, told);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(machine.FileBytes(Out).value_or("<missing>") == expected);
    EXPECT_EQ(told, std::vector<std::string>{"plaitor: D:\\Logs\\f3: gzip data damaged after 680000 bytes"});
}

// Two large gzip inputs and an existing output. The clock step lets time pass on the memory
// machine, so a Yield is told while decoding.
TEST_F(MergeDecoded, AStopWhileDecodingReadsAndWritesNothing) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += std::to_string(i) + "| entry\r\n";
    machine.PutFile("D:\\Logs\\big.gz", Gz(text));
    machine.PutFile("D:\\Logs\\big2.gz", Gz(text));
    machine.PutFile(Out, "previous");
    machine.SetClockStep(0.03);
    Merge::Request request;
    request.inputs = {"D:\\Logs\\big.gz", "D:\\Logs\\big2.gz"};
    request.output = {Merge::OutputKind::File, Out};
    int yields = 0, read = 0;
    // Counts InputRead events and returns false only at the first Yield. The merge must then stop
    // before any input counts as read, with the old output untouched.
    request.progress = [&](const Merge::Progress& progress) {
        read += progress.event == Merge::Event::InputRead;
        return !(progress.event == Merge::Event::Yield && ++yields == 1);
    };
    Merge::Result result = Merge::Run(request);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(yields, 1);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(machine.FileBytes(Out).value_or("<missing>"), "previous");
}

}  // namespace
