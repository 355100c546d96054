// The entries of growing inputs as their bytes arrive: cut into lines and
// entries as the first merge cuts them, complete once the next entry starts
// or nothing has come for the settle time, ordered among those that arrive
// within it, and an entry older than what was written written at once.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "follow_queue.h"

namespace {

using Merge::FollowedEntry;
using Merge::FollowQueue;
using Merge::Order;

std::vector<std::string> Texts(const std::vector<FollowedEntry>& entries) {
    std::vector<std::string> texts;
    for (const FollowedEntry& entry : entries) texts.push_back(entry.text);
    return texts;
}

struct Arrival {
    double at;
    std::size_t input;
    std::string bytes;  // empty: Due is asked at `at`; "<restart>": the input starts afresh
};

struct Case {
    const char* name;
    Order order;
    std::vector<Arrival> arrivals;
    std::vector<std::vector<std::string>> due;  // what each Due gave (a Due after every arrival)
    std::vector<std::string> drained;
    std::uint64_t late = 0;
    Merge::TimeOptions time{};
};

class Follow : public ::testing::TestWithParam<Case> {};

TEST_P(Follow, WritesCompleteEntriesInOrderAfterTheSettleTime) {
    const Case& c = GetParam();
    Merge::TimeOptions time = c.time;
    if (!time.utcOffset) time.utcOffset = 0;
    FollowQueue queue(c.order, time, {"D:\\Logs\\a.log", "D:\\Logs\\b.log"}, 1.0, 2026, 12);
    std::vector<std::vector<std::string>> due;
    for (const Arrival& arrival : c.arrivals) {
        if (arrival.bytes == "<restart>")
            queue.Restart(arrival.input);
        else
            queue.Add(arrival.input, arrival.bytes, arrival.at);
        due.push_back(Texts(queue.Due(arrival.at)));
    }
    EXPECT_EQ(due, c.due);
    EXPECT_EQ(Texts(queue.Drain()), c.drained);
    EXPECT_EQ(queue.Late(), c.late);
    std::uint64_t written = c.drained.size();
    for (const auto& each : c.due) written += each.size();
    EXPECT_EQ(queue.Written(), written);
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Entries, Follow,
    ::testing::Values(
        // Two inputs within the settle time: written in key order once the
        // first has waited it; the second's later entry waits on.
        Case{"OrderedAmongThemselves",
             Order::ExchangeLoop,
             {{0.0, 0, "03| a3\r\n"},
              {0.1, 1, "01| b1\r\n02| b2\r\n"},
              {0.5, 0, "05| a5\r\n"},
              {1.05, 1, ""},
              {1.2, 1, ""},
              {1.6, 0, ""}},
             {{}, {}, {}, {}, {"01| b1\r\n", "02| b2\r\n", "03| a3\r\n"}, {"05| a5\r\n"}},
             {}},
        // A line without its line end is never written in part, and an
        // entry is not complete while the line after it is under way; an
        // entry's later lines join it; a line with "|  " continues an entry;
        // a lone CR ends a line (and gets its LF), a lone LF does not.
        Case{"LinesAndTheirEnds",
             Order::ExchangeLoop,
             {{0.0, 0, "10| one\rmore\nstill|  table\r\n11| tw"},
              {2.0, 0, ""},
              {2.1, 0, "o\r"},
              {2.2, 0, "\n"},
              {2.3, 1, "12| ends with a CR\r"}},
             {{}, {}, {}, {"10| one\r\nmore\nstill|  table\r\n"}, {}},
             {"11| two\r\n", "12| ends with a CR\r\n"}},
        // An entry older than what was written is written at once (here
        // at the end), and counted; lines that continue an entry written
        // before come in its place.
        Case{"LateAndContinued",
             Order::ExchangeLoop,
             {{0.0, 0, "20| late? no\r\n"}, {1.5, 0, ""}, {1.6, 1, "15| late\r\n"}, {1.7, 0, "  continued\r\n"}},
             {{}, {"20| late? no\r\n"}, {}, {}},
             {"15| late\r\n", "  continued\r\n"},
             1},
        // A restart gives up the line under way; what came before stays.
        Case{"RestartDropsTheLineUnderWay",
             Order::ExchangeLoop,
             {{0.0, 0, "30| kept\r\n31| cut sh"}, {0.1, 0, "<restart>"}, {0.2, 0, "32| new\r\n"}},
             {{}, {}, {}},
             {"30| kept\r\n", "32| new\r\n"}},
        // Time order: CR, LF and CR LF end lines (a CR LF split between two
        // arrivals is one); entries by time; a syslog stamp takes this year.
        Case{"TimeOrder",
             Order::Time,
             {{0.0, 0, "2026-12-13T10:00:02Z a\n  more\r"},
              {0.1, 1, "Dec 13 10:00:01 b\r\n"},
              {0.2, 0, "\n2026-12-13T10:00:03Z c\n"}},
             {{}, {}, {}},
             {"Dec 13 10:00:01 b\r\n", "2026-12-13T10:00:02Z a\r\n  more\r\n", "2026-12-13T10:00:03Z c\r\n"}},
        Case{"TimeOrderWithLabelsAndLf",
             Order::Time,
             {{0.0, 1, "2026-12-13 10:00:02 b\nb2\n"}, {0.1, 0, "2026-12-13 10:00:01 a\n"}, {1.2, 0, ""}},
             {{}, {}, {"[a.log] 2026-12-13 10:00:01 a\n", "[b.log] 2026-12-13 10:00:02 b\nb2\n"}},
             {},
             0,
             Merge::TimeOptions{"", 0, {}, {}, true, true}}),
    [](const auto& param) { return std::string(param.param.name); });

// When the queue may next have something to give.
TEST(FollowQueue, NextDueIsTheSettleTimeAfterTheLastArrival) {
    Merge::TimeOptions time;
    FollowQueue queue(Order::ExchangeLoop, time, {"a", "b"}, 0.5, 2026, 12);
    EXPECT_EQ(queue.NextDue(), std::numeric_limits<double>::infinity());
    queue.Add(0, "1| x\r\n", 10.0);
    EXPECT_DOUBLE_EQ(queue.NextDue(), 10.5);
    queue.Add(1, "2| y\r\n3| z\r\n", 10.25);
    EXPECT_DOUBLE_EQ(queue.NextDue(), 10.5);
    EXPECT_EQ(Texts(queue.Due(10.49)), V{});
    EXPECT_EQ(Texts(queue.Due(10.5)), (V{"1| x\r\n"}));
    EXPECT_DOUBLE_EQ(queue.NextDue(), 10.75);
    EXPECT_EQ(Texts(queue.Due(10.75)), (V{"2| y\r\n", "3| z\r\n"}));
    queue.Add(0, "4| partial", 11.0);
    EXPECT_EQ(queue.NextDue(), std::numeric_limits<double>::infinity()) << "a line under way waits for its end";
}

// Each entry tells its input and the line it starts on in the file it was
// read from: counted on from the lines the first merge read, and from 1
// again once the input starts afresh.
TEST(FollowQueue, EntriesTellTheirInputAndFirstLine) {
    struct Expect {
        std::string text;
        std::size_t input;
        std::uint64_t line;
    };
    auto check = [](const std::vector<FollowedEntry>& got, const std::vector<Expect>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].text, want[i].text) << i;
            EXPECT_EQ(got[i].input, want[i].input) << got[i].text;
            EXPECT_EQ(got[i].line, want[i].line) << got[i].text;
        }
    };
    Merge::TimeOptions time;
    time.utcOffset = 0;
    FollowQueue classic(Order::ExchangeLoop, time, {"a", "b"}, 0.5, 2026, 12);
    classic.CountLinesFrom(1, 41);
    classic.Add(1, "5| e\r\n  more\r\n6| f\r", 0.0);
    classic.Add(1, "\n", 0.1);
    classic.Add(0, "1| a\r2| b\r\n", 0.2);
    check(classic.Due(1.0),
          {{"1| a\r\n", 0, 1}, {"2| b\r\n", 0, 2}, {"5| e\r\n  more\r\n", 1, 42}, {"6| f\r\n", 1, 44}});
    classic.Restart(1);
    classic.Add(1, "7| g\r\n", 2.0);
    check(classic.Drain(), {{"7| g\r\n", 1, 1}});

    FollowQueue timed(Order::Time, time, {"a"}, 0.5, 2026, 12);
    timed.CountLinesFrom(0, 9);
    timed.Add(0, "more of an entry written\n2026-12-13 10:00:00 x\r\n  y\n2026-12-13 10:00:01 z\n", 0.0);
    check(timed.Drain(), {{"more of an entry written\r\n", 0, 10},
                          {"2026-12-13 10:00:00 x\r\n  y\r\n", 0, 11},
                          {"2026-12-13 10:00:01 z\r\n", 0, 13}});
}

}  // namespace
