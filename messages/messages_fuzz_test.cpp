// A seeded run of the message file readers on random bytes: ReadTopEntry and
// a removal must agree with the format's rules, computed here on the bytes
// themselves, whatever the file holds (stray CR and LF, NUL bytes, lines of
// dashes, no line end at the end). Runs in a few seconds, also under the
// sanitizers.
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "messages_fixture.h"

namespace {

using MessagesTest::Inbox;

// The lines of a file by the readers' rules: a line ends at CR or at a CR LF
// pair; a LF alone is part of the line; a line end at the very end makes no
// further line.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            line += bytes[i];
            continue;
        }
        lines.push_back(line);
        line.clear();
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool Separator(const std::string& line) { return line.size() >= 3 && line.compare(0, 3, "---") == 0; }

// What ReadTopEntry gives and what a removal leaves, by the format's rules.
struct Expected {
    std::string top;
    std::string remaining;
};

Expected Model(const std::string& bytes) {
    Expected expected;
    int separators = 0;
    for (const std::string& line : Lines(bytes)) {
        if (Separator(line)) ++separators;
        if (separators >= 2)
            expected.remaining += line + "\r\n";
        else if (!Separator(line))
            expected.top += line + "\r\n";
    }
    return expected;
}

// Random file content drawn mostly from the characters that matter.
std::string RandomBytes(std::mt19937& random) {
    static const std::string pieces[] = {"\r",   "\n",
                                         "\r\n", "-",
                                         "---",  "--- h\r\n",
                                         "a",    "b c",
                                         " ",    std::string(1, '\0'),
                                         "\xff", "SET SOURCE = x\r\n"};
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string bytes;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        if (random() % 8 == 0)
            bytes += static_cast<char>(anyByte(random));
        else
            bytes += pieces[pick(random)];
    }
    return bytes;
}

class MessagesFuzz : public MessagesTest::Fixture {};

TEST_F(MessagesFuzz, ReadersFollowTheFormatOnRandomBytes) {
    File::InterfaceLogEnabled = false;  // the log would grow with every case
    std::mt19937 random(20040312);
    int withRemainder = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string bytes = RandomBytes(random);
        SCOPED_TRACE("round " + std::to_string(round));
        machine.PutFile(Inbox, bytes);
        const Expected expected = Model(bytes);
        const std::string top = File::ReadTopEntry("inbox.txt");
        // An empty file reads as nothing; otherwise the model's lines.
        ASSERT_EQ(top, bytes.empty() ? "" : expected.top) << testing::PrintToString(bytes);
        EXPECT_EQ(machine.FileBytes(Inbox), bytes);  // reading changes nothing

        const std::string taken = File::TakeTopEntry("inbox.txt");
        ASSERT_FALSE(File::TakeFailure());
        EXPECT_EQ(taken, top);
        ASSERT_EQ(machine.FileBytes(Inbox), bytes.empty() ? "" : expected.remaining) << testing::PrintToString(bytes);
        withRemainder += !expected.remaining.empty();
    }
    // The draw reaches files with more than one entry often enough.
    EXPECT_GT(withRemainder, 400);
}

}  // namespace
