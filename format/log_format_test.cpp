// The log line format: date, time, fraction and layout.
#include <gtest/gtest.h>

#include "format/log_format.h"
#include "platform/memory.h"

namespace {

class LogFormat : public ::testing::Test {
protected:
    void SetUp() override { Platform::InstallBackend(&machine); }
    // Sets a fixed day, so each test only picks the time of day and the nanoseconds.
    void At(int hour, int minute, int second, std::int32_t nanosecond) {
        machine.SetNow({2004, 3, 12, hour, minute, second, nanosecond});
    }
    Platform::MemoryBackend machine;
};

// Clock values are floats, and each expected fraction is the decimal of the float's exact binary
// value, rounded to seven significant digits. Near 70000 a float steps by 1/128, so 70000.6f holds
// 77/128 past the second, which is .6015625. The two ".30…" cases sit exactly on a half in the
// eighth digit and round to the even neighbour.
TEST(FractionOf, TableOfClockValues) {
    struct Case {
        const char* name;
        float clock;
        const char* fraction;
    } cases[] = {
        {"whole second", 54188.0f, ""},
        {"quarter", 54188.25f, ".25"},
        {"half", 3.5f, ".5"},
        {"1/128", 0.0078125f, ".0078125"},
        {"127/128", 70000.9921875f, ".9921875"},
        {"six tenths after 18:12:16", 70000.6f, ".6015625"},
        {"eighth digit 5 rounds to even", 0.30078125f, ".3007812"},
        {"eighth digit 5 rounds to even, up", 0.30859375f, ".3085938"},
        {"under a thousandth stays plain", 0.0001220703125f, ".0001220703"},
        {"midnight", 0.0f, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(File::FractionOf(c.clock), c.fraction) << c.name;
}

// The whole seconds are an int, but adding 40.6f turns the sum into a float before FractionOf sees
// it.
TEST(FractionOf, IsSinglePrecision) {
    // 19:26:40.6 as a single-precision clock value is 70000.6015625.
    float clock = 19 * 3600 + 26 * 60 + 40.6f;
    EXPECT_EQ(File::FractionOf(clock), ".6015625");
}

// 250000000 nanoseconds is a quarter second, so ".25" sits between the seconds and the bar.
TEST_F(LogFormat, LineHasDateTimeFractionBarAndMessage) {
    At(15, 3, 8, 250000000);
    EXPECT_EQ(File::LogLine("Waiting..."), "03-12-2004 15:03:08.25| Waiting...");
    EXPECT_EQ(File::DateText(), "03-12-2004");
    EXPECT_EQ(File::TimeText(), "15:03:08");
}

// With zero nanoseconds there is no fraction at all, not even a dot.
TEST_F(LogFormat, EmptyMessageEndsWithBarAndSpace) {
    At(15, 3, 8, 0);
    EXPECT_EQ(File::LogLine(""), "03-12-2004 15:03:08| ");
}

TEST_F(LogFormat, MessageWithLineBreakIsUnchanged) {
    At(23, 59, 59, 0);
    EXPECT_EQ(File::LogLine("a\r\nb"), "03-12-2004 23:59:59| a\r\nb");
}

TEST_F(LogFormat, SingleDigitFieldsArePadded) {
    machine.SetNow({2026, 1, 2, 3, 4, 5, 0});
    EXPECT_EQ(File::LogLine("x"), "01-02-2026 03:04:05| x");
}

}  // namespace
