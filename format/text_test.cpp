// Shared text helpers: trimming, case and leading numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "format/text.h"

namespace {

// Only spaces go: a tab on either side and a trailing CR LF are kept.
TEST(Trim, RemovesSpacesOnly) {
    EXPECT_EQ(Text::Trim("  a b  "), "a b");
    EXPECT_EQ(Text::Trim("   "), "");
    EXPECT_EQ(Text::Trim("\ta\t"), "\ta\t");
    EXPECT_EQ(Text::Trim("a\r\n "), "a\r\n");
}

TEST(EqualNoCase, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(Text::EqualNoCase("Window State", "WINDOW state"));
    // A trailing space makes the lengths differ, which is never a match.
    EXPECT_FALSE(Text::EqualNoCase("a", "a "));
    EXPECT_FALSE(Text::EqualNoCase("[", "{"));  // 0x5B and 0x7B are not letters
    EXPECT_EQ(Text::Upper("abc[z]~"), "ABC[Z]~");
}

// Reading stops at the first byte that cannot continue the number: "1.5.5" stops at its second
// point and "1,5" at the comma. A sign followed by a space gives 0, and an 'e' with no digits
// after it is ignored.
TEST(LeadingNumber, TableOfTexts) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},        {"abc", 0},       {"12", 12}, {"  12abc", 12}, {"-5", -5}, {"+7", 7},  {"1500.5", 1500.5},
        {".5", 0.5},    {"1.5e3x", 1500}, {"2e", 2},  {"2e+", 2},      {"-", 0},   {"- 3", 0}, {"3.", 3},
        {"1.5.5", 1.5}, {"1,5", 1},       {"\t4", 4},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Text::LeadingNumber(c.text), c.value) << '"' << c.text << '"';
}

// Ties go to the even neighbour in the default rounding mode, so both 0.5 and 2.5 go down while
// 3.5 goes up. Values outside the int32 range and NaN give no value, and -2147483648.0, which is
// exactly INT32_MIN, is kept.
TEST(RoundToInt32, HalvesGoToEven) {
    struct Case {
        double value;
        std::int32_t rounded;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {3.5, 4}, {1500.5, 1500}, {2.4, 2}, {-0.6, -1}};
    for (const Case& c : cases) EXPECT_EQ(Text::RoundToInt32(c.value), c.rounded) << c.value;
    EXPECT_FALSE(Text::RoundToInt32(3e9).has_value());
    EXPECT_FALSE(Text::RoundToInt32(-2147483649.0).has_value());
    EXPECT_FALSE(Text::RoundToInt32(NAN).has_value());
    EXPECT_EQ(Text::RoundToInt32(-2147483648.0), INT32_MIN);
}

}  // namespace
