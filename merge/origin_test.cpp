// Where each row of a merge came from: its input and the line its entry
// starts on, in both orders, and the line counting under it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lines.h"
#include "merge/merge.h"
#include "platform/memory.h"

namespace {

// Line ends counted one byte at a time: the oracle of CountLineEnds.
std::uint64_t SlowLineEnds(const std::string& bytes, std::size_t from, std::size_t to) {
    std::uint64_t ends = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] == '\r') ++ends;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++ends;
    }
    return ends;
}

TEST(LineNumbers, CountsEveryKindOfLineEndFromAnyPlaceToAnyPlace) {
    // Dense line ends of every kind, so that the words read eight bytes at
    // a time hold pairs that straddle them and both edges.
    std::mt19937 random(7);
    const char alphabet[] = {'\r', '\n', 'a', '|'};
    std::string bytes(300, 'x');
    for (char& c : bytes) c = alphabet[random() % 4];
    for (std::size_t from = 0; from <= 40; ++from)
        for (std::size_t to = from; to <= bytes.size(); ++to)
            ASSERT_EQ(Merge::CountLineEnds(bytes.data(), bytes.size(), from, to), SlowLineEnds(bytes, from, to))
                << from << ".." << to;
    // Any split of a range adds up to the whole.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
        ASSERT_EQ(Merge::CountLineEnds(bytes.data(), bytes.size(), 0, cut) +
                      Merge::CountLineEnds(bytes.data(), bytes.size(), cut, bytes.size()),
                  SlowLineEnds(bytes, 0, bytes.size()));
}

TEST(LineNumbers, LinesPastManyStretchesAndACrLfAcrossTheirEdge) {
    // A CR LF whose LF is the first byte of the second stretch counts once.
    std::string bytes(Merge::LineNumbers::Stretch - 1, 'a');
    bytes += "\r\nb\rc\nd";
    bytes += std::string(2 * Merge::LineNumbers::Stretch, 'e');
    bytes += "\nlast";
    const Merge::LineNumbers lines(bytes.data(), bytes.size());
    EXPECT_EQ(lines.LineAt(bytes.size() - 1), 5u);  // asked first: all stretches counted on the way
    EXPECT_EQ(lines.LineAt(0), 1u);
    EXPECT_EQ(lines.LineAt(Merge::LineNumbers::Stretch - 1), 1u);  // the CR
    EXPECT_EQ(lines.LineAt(Merge::LineNumbers::Stretch + 1), 2u);  // "b"
    EXPECT_EQ(lines.LineAt(Merge::LineNumbers::Stretch + 3), 3u);  // "c"
    EXPECT_EQ(lines.LineAt(Merge::LineNumbers::Stretch + 5), 4u);  // "d" and the e's
    EXPECT_EQ(lines.LineAt(bytes.size()), 5u);
}

// The lines of a file as the merge reads them: CR, CR LF and LF each end one.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += bytes[i];
        }
    }
    return lines;
}

struct OriginCase {
    const char* name;
    Merge::Order order;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes; no bytes: cannot be read
    // Each row's input and line, in merged order.
    std::vector<std::pair<std::size_t, std::uint64_t>> expected;
};

class RowOrigins : public ::testing::TestWithParam<OriginCase> {};

TEST_P(RowOrigins, EachRowTellsItsInputAndTheLineItsEntryStartsOn) {
    const OriginCase& c = GetParam();
    Platform::MemoryBackend machine;
    Platform::InstallBackend(&machine);
    machine.SetRunDirectory("C:\\Run");
    machine.AddDirectory("C:\\Run");
    machine.AddDirectory("D:\\Logs");
    Merge::Request request;
    for (const auto& [name, bytes] : c.files) {
        request.inputs.push_back("D:\\Logs\\" + name);
        if (!bytes.empty()) machine.PutFile(request.inputs.back(), bytes);
    }
    request.output = {Merge::OutputKind::File, "C:\\Run\\Combined.txt"};
    request.order = c.order;
    request.time.utcOffset = 0;
    const Merge::Result result = Merge::Run(request);
    ASSERT_EQ(result.rows.Count(), c.expected.size());
    for (std::uint64_t row = 0; row < result.rows.Count(); ++row) {
        const std::size_t input = result.rows.InputOf(row);
        const std::uint64_t line = result.rows.LineOf(row);
        EXPECT_EQ(std::make_pair(input, line), c.expected[row]) << "row " << row;
        // That line of that file is where the row's text begins.
        ASSERT_LT(input, c.files.size());
        const std::vector<std::string> lines = LinesOf(c.files[input].second);
        ASSERT_LE(line, lines.size());
        ASSERT_GE(line, 1u);
        EXPECT_EQ(result.rows.Row(row).substr(0, lines[line - 1].size()), lines[line - 1]) << "row " << row;
    }
    EXPECT_EQ(result.rows.InputOf(result.rows.Count()), Merge::Rows::NoInput);
    EXPECT_EQ(result.rows.LineOf(result.rows.Count()), 0u);
    Platform::InstallBackend(nullptr);
}

using Merge::Order;
INSTANTIATE_TEST_SUITE_P(
    BothOrders, RowOrigins,
    ::testing::Values(OriginCase{"Classic",
                                 Order::ExchangeLoop,
                                 {{"a.log", "b| a1\nmore\r\nd| a2\r\n"}, {"b.log", "head\r\nc| b1\r\na| b2\r\n"}},
                                 {{1, 3}, {0, 1}, {1, 2}, {0, 3}}},
                      OriginCase{"ClassicWithAnUnreadableInputAndLoneCrs",
                                 Order::ExchangeLoop,
                                 {{"gone.log", ""}, {"a.log", "x\ry\rb| 1\rc| 2"}, {"b.log", "a| 0\r\n"}},
                                 {{2, 1}, {1, 3}, {1, 4}}},
                      OriginCase{"Time",
                                 Order::Time,
                                 {{"a.log", "2026-01-01 00:00:02 a1\r\n  more\r\n2026-01-01 00:00:04 a2\r\n"},
                                  {"b.log", "before\n2026-01-01 00:00:01 b1\n2026-01-01 00:00:03 b2\n"}},
                                 {{1, 1}, {0, 1}, {1, 3}, {0, 3}}},
                      OriginCase{"TimeWithAnUnreadableInput",
                                 Order::Time,
                                 {{"a.log", "2026-01-01 00:00:02 a\r2026-01-01 00:00:00 z\r"},
                                  {"gone.log", ""},
                                  {"c.log", "2026-01-01 00:00:01 c\n"}},
                                 {{0, 2}, {2, 1}, {0, 1}}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
