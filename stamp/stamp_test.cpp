// Time stamps: what each layout reads and refuses, the order in which a
// line's layout is recognised, the civil calendar, the zones around a
// change of their offset, the times of the command line and the user's
// patterns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stamp/stamp.h"

namespace {

using Stamp::Kind;
using Stamp::Parts;
using Stamp::Pattern;
using Stamp::Ticks;
using Stamp::TicksPerSecond;

// An empty optional: the expected result of a line that holds no stamp, which Show prints as "no
// stamp".
const std::optional<Parts> NoStamp;

// Builds the Parts a reader should give, with zoned false and offset 0 as Parts defaults them; a
// year of 0 is how stamps without a year (syslog, a pattern without %Y) come back. It returns an
// optional so that expected and read values go through the same Show.
std::optional<Parts> At(int year, int month, int day, int hour, int minute, int second, std::uint32_t fraction = 0) {
    Parts parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    parts.fraction = fraction;
    return parts;
}

// Takes an optional that holds a value, as At's results always do, and marks it as carrying its
// own offset in seconds east of UTC, e.g. 7200 for "+02:00".
std::optional<Parts> Zoned(std::optional<Parts> parts, int offset) {
    parts->zoned = true;
    parts->offset = offset;
    return parts;
}

// All of a stamp in one line of text, so that a difference shows whole.
std::string Show(const std::optional<Parts>& parts) {
    // An empty optional is the one case with no fields to print.
    if (!parts) return "no stamp";
    char text[96];
    // The fraction is printed as seven digits, so 5'000'000 ticks shows as ".5000000", and an
    // unzoned stamp prints "local 0" whatever its offset field holds: two unzoned Parts that
    // differ only in offset compare equal. For example At(2026, 11, 28, 8, 0, 5, 5'000'000) shows
    // as "2026-11-28 08:00:05.5000000 local 0".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%07u %s%d", parts->year, parts->month, parts->day,
                  parts->hour, parts->minute, parts->second, static_cast<unsigned>(parts->fraction),
                  parts->zoned ? "offset " : "local ", parts->zoned ? parts->offset : 0);
    return text;
}

// Indexed by the enumerator's value, so the names must stay in the order Kind declares them; used
// so that a failed expectation names the kind instead of printing a number.
const char* KindName(Kind kind) {
    static const char* const Names[] = {"None", "Own", "Iso", "Slash", "Syslog", "Syslog5424", "Access", "Custom"};
    return Names[static_cast<int>(kind)];
}

// The view's bytes are read only up to its size, so a line needs no terminating null. On failure
// the Parts Read left behind are unspecified and are dropped in favour of an empty optional.
std::optional<Parts> ReadLine(Kind kind, std::string_view line, const Pattern* custom = nullptr) {
    Parts parts;
    if (!Stamp::Read(kind, line.data(), line.data() + line.size(), parts, custom)) return std::nullopt;
    return parts;
}

// ------------------------------------------------------------ the layouts

struct ReadCase {
    // The message printed with a failure, so that a row of the table can be found.
    const char* name;
    Kind kind;
    const char* line;
    // The expected stamp, or NoStamp when the reader must refuse the line.
    std::optional<Parts> want;
};

// Each row names a reader, a line and the stamp it must give. Fractions keep their first seven
// digits scaled to 100 ns units: ".5" gives 5 × 1'000'000 = 5'000'000, ".0703125" gives 703'125,
// ".123456789" keeps 1234567, syslog's ".123456" gives 123456 × 10 = 1'234'560, and RFC 5424's
// ".003" gives 30'000.
const ReadCase ReadCases[] = {
    // This system's own layout.
    {"own", Kind::Own, "11-28-2026 08:00:05| Waiting...", At(2026, 11, 28, 8, 0, 5)},
    {"own, the whole line", Kind::Own, "11-28-2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
    {"own, blanks and a tab in front", Kind::Own, "  \t11-28-2026 08:00:05 x", At(2026, 11, 28, 8, 0, 5)},
    {"own, fraction of 1 digit", Kind::Own, "11-28-2026 08:00:05.5|", At(2026, 11, 28, 8, 0, 5, 5'000'000)},
    {"own, fraction of 7 digits", Kind::Own, "11-28-2026 08:00:05.0703125|", At(2026, 11, 28, 8, 0, 5, 703'125)},
    {"own, fraction of 9 digits", Kind::Own, "11-28-2026 08:00:05.123456789|", At(2026, 11, 28, 8, 0, 5, 1'234'567)},
    {"own, a dot without digits ends the stamp", Kind::Own, "11-28-2026 08:00:05.|", At(2026, 11, 28, 8, 0, 5)},
    {"own, 29 February of a leap year", Kind::Own, "02-29-2024 00:00:00", At(2024, 2, 29, 0, 0, 0)},
    {"own, 29 February of 2000", Kind::Own, "02-29-2000 00:00:00", At(2000, 2, 29, 0, 0, 0)},
    {"own, leap second", Kind::Own, "12-31-2016 23:59:60", At(2016, 12, 31, 23, 59, 60)},
    {"own, 29 February of 2026", Kind::Own, "02-29-2026 00:00:00", NoStamp},
    {"own, 29 February of 1900", Kind::Own, "02-29-1900 00:00:00", NoStamp},
    {"own, 30 February", Kind::Own, "02-30-2024 00:00:00", NoStamp},
    {"own, 31 April", Kind::Own, "04-31-2026 00:00:00", NoStamp},
    {"own, day 0", Kind::Own, "04-00-2026 00:00:00", NoStamp},
    {"own, month 13", Kind::Own, "13-01-2026 00:00:00", NoStamp},
    {"own, month 0", Kind::Own, "00-01-2026 00:00:00", NoStamp},
    {"own, year 0", Kind::Own, "01-01-0000 00:00:00", NoStamp},
    {"own, hour 24", Kind::Own, "11-28-2026 24:00:00", NoStamp},
    {"own, minute 60", Kind::Own, "11-28-2026 08:60:00", NoStamp},
    {"own, second 61", Kind::Own, "11-28-2026 08:00:61", NoStamp},
    {"own, a digit after the stamp", Kind::Own, "11-28-2026 08:00:051", NoStamp},
    {"own, only the start of a stamp", Kind::Own, "11-28-2026 08:00", NoStamp},
    {"own, a day of one digit", Kind::Own, "11-2-2026 08:00:05", NoStamp},
    {"own, a letter for a digit", Kind::Own, "11-28-2026 08:0x:05", NoStamp},
    {"own, an ISO stamp", Kind::Own, "2026-11-28 08:00:05", NoStamp},
    {"own, empty line", Kind::Own, "", NoStamp},
    {"own, only blanks", Kind::Own, "   ", NoStamp},

    // ISO 8601.
    {"iso", Kind::Iso, "2026-11-28T08:00:05 x", At(2026, 11, 28, 8, 0, 5)},
    {"iso, lower-case t", Kind::Iso, "2026-11-28t08:00:05", At(2026, 11, 28, 8, 0, 5)},
    {"iso, a blank for T", Kind::Iso, "\t2026-11-28 08:00:05 x", At(2026, 11, 28, 8, 0, 5)},
    {"iso, fraction after a dot", Kind::Iso, "2026-11-28T08:00:05.5 x", At(2026, 11, 28, 8, 0, 5, 5'000'000)},
    {"iso, fraction after a comma", Kind::Iso, "2026-11-28T08:00:05,25 x", At(2026, 11, 28, 8, 0, 5, 2'500'000)},
    {"iso, Z", Kind::Iso, "2026-11-28T08:00:05Z x", Zoned(At(2026, 11, 28, 8, 0, 5), 0)},
    {"iso, z", Kind::Iso, "2026-11-28T08:00:05z", Zoned(At(2026, 11, 28, 8, 0, 5), 0)},
    {"iso, +02:00", Kind::Iso, "2026-11-28T08:00:05+02:00 x", Zoned(At(2026, 11, 28, 8, 0, 5), 7200)},
    {"iso, -0530", Kind::Iso, "2026-11-28T08:00:05-0530 x", Zoned(At(2026, 11, 28, 8, 0, 5), -19800)},
    {"iso, +02", Kind::Iso, "2026-11-28T08:00:05+02 x", Zoned(At(2026, 11, 28, 8, 0, 5), 7200)},
    {"iso, fraction of 9 digits and Z", Kind::Iso, "2026-11-28T08:00:05.123456789Z",
     Zoned(At(2026, 11, 28, 8, 0, 5, 1'234'567), 0)},
    {"iso, fraction and offset", Kind::Iso, "2026-11-28 08:00:05.0703125-07:00",
     Zoned(At(2026, 11, 28, 8, 0, 5, 703'125), -25200)},
    {"iso, a dash of the text after it", Kind::Iso, "2026-11-28T08:00:05-worker", At(2026, 11, 28, 8, 0, 5)},
    {"iso, offset hour 24", Kind::Iso, "2026-11-28T08:00:05+24:00", NoStamp},
    {"iso, offset minute 60", Kind::Iso, "2026-11-28T08:00:05+01:60", NoStamp},
    {"iso, offset of one digit", Kind::Iso, "2026-11-28T08:00:05+1 x", NoStamp},
    {"iso, offset cut after its colon", Kind::Iso, "2026-11-28T08:00:05+01: x", NoStamp},
    {"iso, offset of three digits", Kind::Iso, "2026-11-28T08:00:05+013 x", NoStamp},
    {"iso, a digit after the offset", Kind::Iso, "2026-11-28T08:00:05+01:001", NoStamp},
    {"iso, a digit after Z", Kind::Iso, "2026-11-28T08:00:05Z1", NoStamp},
    {"iso, two blanks for T", Kind::Iso, "2026-11-28  08:00:05", NoStamp},
    {"iso, 30 February", Kind::Iso, "2026-02-30T08:00:05", NoStamp},
    {"iso, a date alone", Kind::Iso, "2026-11-28 x", NoStamp},

    // Year first with slashes.
    {"slash", Kind::Slash, "2026/11/28 08:00:05 x", At(2026, 11, 28, 8, 0, 5)},
    {"slash, fraction and zone", Kind::Slash, "2026/11/28 08:00:05.25+01:00 x",
     Zoned(At(2026, 11, 28, 8, 0, 5, 2'500'000), 3600)},
    {"slash, T", Kind::Slash, "2026/11/28T08:00:05", NoStamp},
    {"slash, dashes and slashes", Kind::Slash, "2026/11-28 08:00:05", NoStamp},
    {"slash, month 13", Kind::Slash, "2026/13/28 08:00:05", NoStamp},

    // Syslog without a year.
    {"syslog", Kind::Syslog, "Nov 28 08:00:05 host app[12]: x", At(0, 11, 28, 8, 0, 5)},
    {"syslog, day padded with a blank", Kind::Syslog, "Nov  5 08:00:05 host", At(0, 11, 5, 8, 0, 5)},
    {"syslog, day padded with a zero", Kind::Syslog, "Nov 05 08:00:05 host", At(0, 11, 5, 8, 0, 5)},
    {"syslog, day of one digit", Kind::Syslog, "Nov 5 08:00:05 host", At(0, 11, 5, 8, 0, 5)},
    {"syslog, any case", Kind::Syslog, "  sEP 30 23:59:59", At(0, 9, 30, 23, 59, 59)},
    {"syslog, fraction", Kind::Syslog, "Jan 01 00:00:00.123456 host", At(0, 1, 1, 0, 0, 0, 1'234'560)},
    {"syslog, 29 February without a year", Kind::Syslog, "Feb 29 12:00:00 host", At(0, 2, 29, 12, 0, 0)},
    {"syslog, 30 February", Kind::Syslog, "Feb 30 12:00:00 host", NoStamp},
    {"syslog, 31 June", Kind::Syslog, "Jun 31 12:00:00 host", NoStamp},
    {"syslog, day 0", Kind::Syslog, "Jun  0 12:00:00 host", NoStamp},
    {"syslog, two digits after a blank", Kind::Syslog, "Jun  12 12:00:00 host", NoStamp},
    {"syslog, no month", Kind::Syslog, "Jux 12 12:00:00 host", NoStamp},
    {"syslog, a digit after the stamp", Kind::Syslog, "Jun 12 12:00:001 host", NoStamp},
    {"syslog, only the start of a stamp", Kind::Syslog, "Jun 12 12:00", NoStamp},

    // RFC 5424.
    {"5424", Kind::Syslog5424, "<34>1 2026-11-28T08:00:05.003Z host app - - x",
     Zoned(At(2026, 11, 28, 8, 0, 5, 30'000), 0)},
    {"5424, offset", Kind::Syslog5424, "<165>1 2026-11-28T08:00:05.5-07:00 host",
     Zoned(At(2026, 11, 28, 8, 0, 5, 5'000'000), -25200)},
    {"5424, no zone", Kind::Syslog5424, "<0>1 2026-11-28T08:00:05 host", At(2026, 11, 28, 8, 0, 5)},
    {"5424, no time", Kind::Syslog5424, "<34>1 - host app - - x", NoStamp},
    {"5424, a blank for T", Kind::Syslog5424, "<34>1 2026-11-28 08:00:05Z host", NoStamp},
    {"5424, no version", Kind::Syslog5424, "<34> 2026-11-28T08:00:05Z host", NoStamp},
    {"5424, version 2", Kind::Syslog5424, "<34>2 2026-11-28T08:00:05Z host", NoStamp},
    {"5424, priority of four digits", Kind::Syslog5424, "<1234>1 2026-11-28T08:00:05Z host", NoStamp},
    {"5424, no priority", Kind::Syslog5424, "<>1 2026-11-28T08:00:05Z host", NoStamp},

    // Web-server access logs.
    {"access", Kind::Access, "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326",
     Zoned(At(2000, 10, 10, 13, 55, 36), -25200)},
    {"access, blanks in front", Kind::Access, "  ::1 - - [28/nov/2026:08:00:05 +0100] \"GET /\"",
     Zoned(At(2026, 11, 28, 8, 0, 5), 3600)},
    {"access, fraction", Kind::Access, "h i u [28/Nov/2026:08:00:05.25 +0000] x",
     Zoned(At(2026, 11, 28, 8, 0, 5, 2'500'000), 0)},
    {"access, no zone", Kind::Access, "h i u [28/Nov/2026:08:00:05] x", NoStamp},
    {"access, zone with a colon", Kind::Access, "h i u [28/Nov/2026:08:00:05 +01:00] x", NoStamp},
    {"access, zone hour 24", Kind::Access, "h i u [28/Nov/2026:08:00:05 +2400] x", NoStamp},
    {"access, two fields", Kind::Access, "h u [28/Nov/2026:08:00:05 +0100] x", NoStamp},
    {"access, two blanks between fields", Kind::Access, "h  i u [28/Nov/2026:08:00:05 +0100] x", NoStamp},
    {"access, no month", Kind::Access, "h i u [28/Nox/2026:08:00:05 +0100] x", NoStamp},
    {"access, 31 November", Kind::Access, "h i u [31/Nov/2026:08:00:05 +0100] x", NoStamp},
    {"access, without its bracket", Kind::Access, "h i u [28/Nov/2026:08:00:05 +0100 x", NoStamp},
};

TEST(StampRead, EachLayoutReadsItsStampsAndRefusesTheRest) {
    // Comparing the Show texts rather than the Parts makes a mismatch print both stamps whole,
    // next to the case's name.
    for (const ReadCase& c : ReadCases) EXPECT_EQ(Show(ReadLine(c.kind, c.line)), Show(c.want)) << c.name;
}

TEST(StampRead, NoKindAndACustomKindWithoutAPatternReadNothing) {
    // Kind::None falls out of Read's switch as no stamp, whatever the line.
    EXPECT_FALSE(ReadLine(Kind::None, "11-28-2026 08:00:05"));
    // With a null pattern, the custom reader refuses every line.
    EXPECT_FALSE(ReadLine(Kind::Custom, "11-28-2026 08:00:05"));
}

// Every reader, on every line of every layout cut at every length: a cut
// line is copied into a buffer of exactly its length, so that the address
// sanitizer stops a read past its end. A line shorter than its shortest
// stamp is no stamp; a longer cut line read gives the date and time of the
// whole line.
TEST(StampRead, ACutLineIsNeverReadPastItsEnd) {
    // A pattern whose fraction and zone can be cut short, so that the Custom row exercises %f and
    // %z at every length.
    const std::optional<Pattern> custom = Pattern::Make("%d %b %Y %H:%M:%S.%f %z");
    // The checks below take the pattern's address, so an empty optional must stop the test here.
    ASSERT_TRUE(custom);
    const struct {
        Kind kind;
        std::string_view line;
        // The shortest prefix of `line` that its own reader can take. For Access this includes the
        // closing "]"; for Custom it ends at "+01", since %z accepts "+hh" and a cut "+0" is a bad
        // zone.
        std::string_view shortest;
    } lines[] = {
        {Kind::Own, " 11-28-2026 08:00:05.0703125| x", " 11-28-2026 08:00:05"},
        {Kind::Iso, "2026-11-28T08:00:05,123456789+05:30 x", "2026-11-28T08:00:05"},
        {Kind::Slash, "2026/11/28 08:00:05.25-0700 x", "2026/11/28 08:00:05"},
        {Kind::Syslog, "Nov  5 08:00:05.5 host app: x", "Nov  5 08:00:05"},
        {Kind::Syslog5424, "<165>1 2026-11-28T08:00:05.003Z host", "<165>1 2026-11-28T08:00:05"},
        {Kind::Access, "::1 - frank [28/Nov/2026:08:00:05.25 +0100] \"GET /\" 200",
         "::1 - frank [28/Nov/2026:08:00:05.25 +0100]"},
        {Kind::Custom, "28 November 2026 08:00:05.5 +01:00 x", "28 November 2026 08:00:05.5 +01"},
    };
    // None is run too, and every reader is run on every line, so that each reader's bounds checks
    // meet each layout's bytes.
    const Kind kinds[] = {Kind::Own,        Kind::Iso,    Kind::Slash,  Kind::Syslog,
                          Kind::Syslog5424, Kind::Access, Kind::Custom, Kind::None};
    for (const auto& l : lines) {
        // The full line must read, or the comparisons below would have nothing to compare with.
        const std::optional<Parts> whole = ReadLine(l.kind, l.line, &*custom);
        ASSERT_TRUE(whole) << l.line;
        // k runs from 0 to the full length inclusive, so the empty line and the whole line are
        // both tried.
        for (std::size_t k = 0; k <= l.line.size(); ++k) {
            // A buffer of exactly k bytes with no terminator, so any read at or past `end` falls
            // outside the allocation.
            const std::unique_ptr<char[]> cut(new char[k]);
            std::memcpy(cut.get(), l.line.data(), k);
            const char* const end = cut.get() + k;
            for (Kind kind : kinds) {
                Parts parts;
                const bool read = Stamp::Read(kind, cut.get(), end, parts, &*custom);
                // Readers of other kinds run only for their reads to be watched; their answers on
                // a foreign line are not checked.
                if (kind != l.kind) continue;
                // A prefix shorter than the shortest stamp must be refused.
                if (k < l.shortest.size()) {
                    EXPECT_FALSE(read) << l.line << " cut at " << k;
                } else if (read) {
                    parts.fraction = whole->fraction;
                    parts.zoned = whole->zoned;
                    parts.offset = whole->offset;
                    EXPECT_EQ(Show(parts), Show(whole)) << l.line << " cut at " << k;
                }
            }
            Parts parts;
            const Kind recognised = Stamp::Recognise(cut.get(), end, parts, &*custom);
            if (k < l.shortest.size()) {
                // A short prefix is only required not to be taken as the line's own kind; another
                // reader or the pattern may still claim it.
                EXPECT_STRNE(KindName(recognised), KindName(l.kind)) << l.line << " cut at " << k;
            }
        }
    }
}

// ------------------------------------------------------------ recognising

TEST(StampRecognise, TheUsersPatternFirstThenTheBuiltInLayoutsInTheirOrder) {
    // The pattern reads this system's own stamps too.
    const std::optional<Pattern> custom = Pattern::Make("%m-%d-%Y %H:%M:%S");
    // Each case passes the pattern's address, so it must exist.
    ASSERT_TRUE(custom);
    // Two cases where two readers both match the line show the order Recognise uses. An ISO stamp
    // followed by " - - [" also reads as an access line (the stamp as host), and ISO wins because
    // a digit starts the line. "Nov 28 08:00:05 [" reads as access with host "Nov", identity "28"
    // and user "08:00:05", and access is tried before syslog.
    const struct {
        const char* name;
        const char* line;
        // Whether the user's pattern %m-%d-%Y %H:%M:%S is handed to Recognise; with it, a stamp of
        // this system's own layout is read as Custom, stopping before ".5" since a dot is no
        // digit.
        bool withPattern;
        Kind kind;
    } cases[] = {
        {"own", "11-28-2026 08:00:05.5| x", false, Kind::Own},
        {"own, the pattern before it", "11-28-2026 08:00:05.5| x", true, Kind::Custom},
        {"iso", "2026-11-28T08:00:05Z x", false, Kind::Iso},
        {"iso, the pattern not matching", "2026-11-28T08:00:05Z x", true, Kind::Iso},
        {"slash", "2026/11/28 08:00:05 x", true, Kind::Slash},
        {"5424", "<34>1 2026-11-28T08:00:05Z host", true, Kind::Syslog5424},
        {"access", "h i u [28/Nov/2026:08:00:05 +0100] x", true, Kind::Access},
        {"syslog", "Nov 28 08:00:05 host", true, Kind::Syslog},
        {"iso that is an access line's host too", "2026-11-28T08:00:05 - - [28/Nov/2026:09:00:05 +0100] x", false,
         Kind::Iso},
        {"access that starts like syslog", "Nov 28 08:00:05 [28/Nov/2026:09:00:05 +0100] x", false, Kind::Access},
        {"a continuation line", "    at Main.run(Main.java:12)", true, Kind::None},
        {"an ISO stamp cut short", "2026-11-28T08:00", true, Kind::None},
        {"only blanks", " \t ", true, Kind::None},
        {"empty", "", true, Kind::None},
    };
    for (const auto& c : cases) {
        const std::string_view line = c.line;
        Parts parts;
        const Kind kind =
            Stamp::Recognise(line.data(), line.data() + line.size(), parts, c.withPattern ? &*custom : nullptr);
        EXPECT_STREQ(KindName(kind), KindName(c.kind)) << c.name;
        // The parts are those of the kind recognised.
        if (kind != Kind::None) {
            // The pattern is passed whatever the kind; the built-in readers ignore it, and for
            // Custom it is the pattern Recognise used, so the parts must be exactly those of a
            // direct Read.
            EXPECT_EQ(Show(parts), Show(ReadLine(kind, line, &*custom))) << c.name;
        }
    }
}

// ---------------------------------------------------------- civil times

bool Leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The time as if in UTC, in ticks; the fraction is in 100 ns units.
Ticks Civil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, std::uint32_t fraction = 0) {
    return Stamp::CivilTicks(*At(year, month, day, hour, minute, second, fraction));
}

TEST(StampCivil, KnownInstants) {
    const struct {
        const char* name;
        Ticks got;
        std::int64_t seconds;
        Ticks fraction;
    } cases[] = {
        {"the epoch", Civil(1970, 1, 1), 0, 0},
        {"a second before the epoch", Civil(1969, 12, 31, 23, 59, 59), -1, 0},
        {"2000", Civil(2000, 1, 1), 946'684'800, 0},
        {"the last tick of 2026", Civil(2026, 12, 31, 23, 59, 59, 9'999'999), 1'798'761'599, 9'999'999},
        {"a leap second is the next minute's first", Civil(2016, 12, 31, 23, 59, 60), 1'483'228'800, 0},
        {"year 1", Civil(1, 1, 1), -62'135'596'800, 0},
        {"the last tick of 9999", Civil(9999, 12, 31, 23, 59, 59, 9'999'999), 253'402'300'799, 9'999'999},
    };
    // The expected ticks are built from whole seconds and a tick count. For example 2000-01-01 is
    // 10957 days after the epoch, and 10957 × 86400 = 946'684'800. Second 60 counts as the first
    // second of the next minute: 2016-12-31 23:59:60 gives 2017-01-01 00:00:00, 1'483'228'800.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.seconds * TicksPerSecond + c.fraction) << c.name;
    // The last tick of a year and the first of the next are one tick apart.
    EXPECT_EQ(Civil(2027, 1, 1) - Civil(2026, 12, 31, 23, 59, 59, 9'999'999), 1);
}

TEST(StampCivil, YearsOneTo9999FollowEachOtherByTheirLengths) {
    // One day in ticks, 864'000'000'000.
    constexpr Ticks Day = 86'400 * TicksPerSecond;
    // Year 1 lies before the epoch, so the first values are negative.
    EXPECT_LT(Civil(1, 1, 1), 0);
    Ticks previous = Civil(1, 1, 1);
    for (int year = 2; year <= 9999; ++year) {
        const Ticks start = Civil(year, 1, 1);
        // The start of each year follows the previous start by that earlier year's length, e.g.
        // from 2024 to 2025 by 366 days and from 2025 to 2026 by 365.
        ASSERT_EQ(start - previous, (Leap(year - 1) ? 366 : 365) * Day) << year;
        // Within the year: the end of February and of December.
        ASSERT_EQ(Civil(year, 3, 1) - Civil(year, 2, Leap(year) ? 29 : 28), Day) << year;
        // A coarse bound: the last tick of a year falls before the start of that year plus 366
        // days.
        ASSERT_LT(Civil(year, 12, 31, 23, 59, 59, 9'999'999), start + 366 * Day) << year;
        previous = start;
    }
    // Year 9999 starts after the epoch, so the sign change was crossed.
    EXPECT_GT(previous, 0);
}

// ----------------------------------------------------------------- zones

constexpr int Hour = 3600;

// A made-up zone given as the host's: +1 h, +2 h from 2026-03-29 01:00 UTC,
// +1 h again from 2026-10-25 01:00 UTC; it counts the questions asked.
class StampZone : public ::testing::Test {
protected:
    static constexpr std::int64_t Forward = 1'774'746'000;  // 2026-03-29 01:00:00 UTC
    static constexpr std::int64_t Back = 1'792'890'000;     // 2026-10-25 01:00:00 UTC

    // The lambda counts every call, so the cache tests can see when the zone asks the host. asked_
    // is declared after zone_ and so is initialised after it, which holds because the lambda only
    // runs at a later look-up.
    Stamp::Zone zone_ = Stamp::Zone::Local([this](std::int64_t utc) {
        ++asked_;
        // The offset at a UTC second: +2 h from Forward up to Back, +1 h before and after.
        return utc >= Forward && utc < Back ? 2 * Hour : Hour;
    });
    int asked_ = 0;

    // The offset the zone should give the civil time of the second `local`:
    // the clocks go from 02:00 to 03:00 in spring (the hour that does not
    // occur keeps +1 h), and from 03:00 back to 02:00 in autumn (the hour
    // that occurs twice is taken at its first pass, +2 h).
    static int Expected(std::int64_t local) {
        // Civil time is UTC plus the offset. Forward, 01:00 UTC at +1 h, is civil 02:00, and civil
        // 02:00 to 02:59 do not occur, so they keep +1 h up to Forward + 2 h, civil 03:00.
        if (local < Forward + 2 * Hour) return Hour;
        // Back, 01:00 UTC at +2 h, is civil 03:00, after which civil 02:00 to 02:59 come again.
        // Their first pass is still at +2 h, so +1 h begins at Back + 2 h, civil 03:00.
        if (local < Back + 2 * Hour) return 2 * Hour;
        return Hour;
    }

    // The absolute time of a civil time of 2026, in seconds.
    std::int64_t Utc(int month, int day, int hour, int minute, int second = 0) {
        // At gives a fraction of 0 and offsets are whole seconds, so the ticks must divide into
        // whole seconds.
        const Ticks ticks = zone_.Absolute(*At(2026, month, day, hour, minute, second));
        EXPECT_EQ(ticks % TicksPerSecond, 0);
        return ticks / TicksPerSecond;
    }
    static std::int64_t Seconds(int month, int day, int hour, int minute, int second = 0) {
        // The civil time read as UTC: the expected absolute time is written as a civil time of
        // UTC.
        return Civil(2026, month, day, hour, minute, second) / TicksPerSecond;
    }
};

TEST_F(StampZone, PlainTimesTakeTheOffsetInForce) {
    // January is at +1 h, so 12:00 there is 11:00 UTC.
    EXPECT_EQ(Utc(1, 15, 12, 0), Seconds(1, 15, 11, 0));
    // July is at +2 h, so 12:00 is 10:00 UTC.
    EXPECT_EQ(Utc(7, 1, 12, 0), Seconds(7, 1, 10, 0));
    EXPECT_EQ(Utc(12, 24, 18, 30, 15), Seconds(12, 24, 17, 30, 15));
}

TEST_F(StampZone, TheSkippedHourKeepsTheOffsetBefore) {
    EXPECT_EQ(Utc(3, 29, 1, 59, 59), Seconds(3, 29, 0, 59, 59));
    // 02:00 does not occur and keeps +1 h, giving 01:00 UTC, the instant of the change.
    EXPECT_EQ(Utc(3, 29, 2, 0), Seconds(3, 29, 1, 0));
    EXPECT_EQ(Utc(3, 29, 2, 30), Seconds(3, 29, 1, 30));
    EXPECT_EQ(Utc(3, 29, 2, 59, 59), Seconds(3, 29, 1, 59, 59));
    // 03:00 at +2 h is 01:00 UTC too, so civil 02:00 and 03:00 give the same instant.
    EXPECT_EQ(Utc(3, 29, 3, 0), Seconds(3, 29, 1, 0));
}

TEST_F(StampZone, TheDoubledHourIsTakenAtItsFirstPass) {
    // One second before the doubled hour, at +2 h, lands on the previous day in UTC.
    EXPECT_EQ(Utc(10, 25, 1, 59, 59), Seconds(10, 24, 23, 59, 59));
    // The doubled hour is taken at its first pass, at +2 h.
    EXPECT_EQ(Utc(10, 25, 2, 0), Seconds(10, 25, 0, 0));
    EXPECT_EQ(Utc(10, 25, 2, 30), Seconds(10, 25, 0, 30));
    EXPECT_EQ(Utc(10, 25, 2, 59, 59), Seconds(10, 25, 0, 59, 59));
    // After the doubled hour +1 h applies, so 02:59:59 and 03:00 are an hour and a second apart in
    // UTC: the UTC hour of the second pass is never produced.
    EXPECT_EQ(Utc(10, 25, 3, 0), Seconds(10, 25, 2, 0));
}

// The zone keeps the offset of the last civil minute converted: every
// second two hours either side of each change, forwards and backwards, gets
// the offset of a zone asked afresh.
TEST_F(StampZone, TheCacheGivesEverySecondAroundAChangeItsOwnOffset) {
    // From an hour before each change to four hours after it, in civil seconds, covering the
    // skipped or doubled hour and the hours around it.
    for (const std::int64_t change : {Forward, Back}) {
        const std::int64_t first = change - Hour, last = change + 4 * Hour;
        // Forwards, each minute's cache entry is made at its first second and then answers the
        // other 59.
        for (std::int64_t local = first; local <= last; ++local)
            ASSERT_EQ(zone_.OffsetAtCivil(local * TicksPerSecond), Expected(local)) << local - change;
        // Backwards, each minute is entered at its last tick instead, one tick short of the next
        // second, which still lies in the same minute; a cache that gave a minute the wrong offset
        // would show from one side or the other.
        for (std::int64_t local = last; local >= first; --local)
            ASSERT_EQ(zone_.OffsetAtCivil(local * TicksPerSecond + TicksPerSecond - 1), Expected(local))
                << local - change;
    }
}

TEST_F(StampZone, ALookUpInTheMinuteOfTheLastAsksTheHostNoMore) {
    // In July, at +2 h.
    const Ticks noon = Civil(2026, 7, 1, 12, 0);
    EXPECT_EQ(zone_.OffsetAtCivil(noon), 2 * Hour);
    const int asked = asked_;
    // The first look-up must ask the host; the later counts are measured from here.
    EXPECT_GT(asked, 0);
    // The last tick of the same civil minute is answered from the cache, with no call to the host.
    EXPECT_EQ(zone_.OffsetAtCivil(noon + 59 * TicksPerSecond + 9'999'999), 2 * Hour);
    EXPECT_EQ(asked_, asked);
    // The next minute is a new cache key, so the host is asked again.
    EXPECT_EQ(zone_.OffsetAtCivil(noon + 60 * TicksPerSecond), 2 * Hour);
    EXPECT_GT(asked_, asked);
}

TEST_F(StampZone, AStampWithItsOwnOffsetKeepsIt) {
    // The stamp falls inside the skipped hour but carries -5 h, which alone decides its time.
    const std::optional<Parts> zoned = Zoned(At(2026, 3, 29, 2, 30, 0), -5 * Hour);
    // 02:30 at -5 h is 07:30 UTC, and the host is never asked, since a zoned stamp bypasses the
    // zone's look-up.
    EXPECT_EQ(zone_.Absolute(*zoned), (Seconds(3, 29, 7, 30)) * TicksPerSecond);
    EXPECT_EQ(asked_, 0);
    // A fixed zone gives the same instant: its offset is ignored as well.
    EXPECT_EQ(Stamp::Zone::Fixed(Hour).Absolute(*zoned), Seconds(3, 29, 7, 30) * TicksPerSecond);
}

// A zone that went from +1 h to UTC at 1969-12-31 23:00 UTC: the minute
// before 1970's first has the earlier offset, although its seconds are
// negative.
TEST(StampZoneBefore1970, TheMinuteOfANegativeTimeIsTheOneBeforeIt) {
    // From +1 h to UTC at UTC second -3600, so civil seconds -3600 to -1 occur twice and their
    // first pass is at +1 h. From civil 0 on the offset is 0. For example civil -1 at +1 h is UTC
    // -3601, where +1 h still holds.
    auto zone = Stamp::Zone::Local([](std::int64_t utc) { return utc < -Hour ? Hour : 0; });
    // Dividing ticks by the minute with truncation would put civil -1 s in minute 0 together with
    // civil 0; floor division puts it in minute -1. The loops cross civil 0 in both directions, so
    // a wrong minute key would carry one side's cached offset to the other.
    for (std::int64_t local = -2 * Hour; local <= 2 * Hour; ++local)
        ASSERT_EQ(zone.OffsetAtCivil(local * TicksPerSecond), local < 0 ? Hour : 0) << local;
    for (std::int64_t local = 2 * Hour; local >= -2 * Hour; --local)
        ASSERT_EQ(zone.OffsetAtCivil(local * TicksPerSecond), local < 0 ? Hour : 0) << local;
}

TEST(StampZoneFixed, EveryCivilTimeTakesTheOneOffset) {
    // The offsets include one of minus five and a half hours, -19800 s.
    for (const int offset : {0, 2 * Hour, -(5 * Hour + 1800)}) {
        Stamp::Zone zone = Stamp::Zone::Fixed(offset);
        // The times at the test zone's two changes and year 1 all get the one offset: a fixed zone
        // never consults the calendar.
        for (const Ticks civil : {Civil(2026, 3, 29, 2, 30), Civil(2026, 10, 25, 2, 30), Civil(1, 1, 1)}) {
            EXPECT_EQ(zone.OffsetAtCivil(civil), offset);
        }
        // Five ticks of fraction pass through unchanged.
        EXPECT_EQ(zone.Absolute(*At(2026, 11, 28, 8, 0, 5, 5)),
                  Civil(2026, 11, 28, 8, 0, 5, 5) - static_cast<Ticks>(offset) * TicksPerSecond);
    }
}

// ------------------------------------------------------ the command line

TEST(StampArgument, IsoOrOwnLayoutAndNothingElse) {
    const struct {
        const char* text;
        // The expected stamp, or NoStamp when the text must be refused. A date needs no time, but
        // a separator must be followed by "hh:mm". A comma fraction is taken only after an ISO
        // date: in this system's own layout the comma is left over, so the text is not read to its
        // end. "11-28-26" is shorter than the ten bytes of a date.
        std::optional<Parts> want;
    } cases[] = {
        {"2026-11-28", At(2026, 11, 28, 0, 0, 0)},
        {"2026-11-28T08:00", At(2026, 11, 28, 8, 0, 0)},
        {"2026-11-28t08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"2026-11-28 08:00:05.25+01:00", Zoned(At(2026, 11, 28, 8, 0, 5, 2'500'000), 3600)},
        {"2026-11-28T08:00:05,5", At(2026, 11, 28, 8, 0, 5, 5'000'000)},
        {"2026-11-28T08:00Z", Zoned(At(2026, 11, 28, 8, 0, 0), 0)},
        {"2026-11-28T08:00:05-0530", Zoned(At(2026, 11, 28, 8, 0, 5), -19800)},
        {"11-28-2026", At(2026, 11, 28, 0, 0, 0)},
        {"11-28-2026 08:00", At(2026, 11, 28, 8, 0, 0)},
        {"11-28-2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"11-28-2026 08:00:05.123456789", At(2026, 11, 28, 8, 0, 5, 1'234'567)},
        {"11-28-2026 08:00:05+02", Zoned(At(2026, 11, 28, 8, 0, 5), 7200)},
        {"02-29-2024", At(2024, 2, 29, 0, 0, 0)},
        {"", NoStamp},
        {"yesterday", NoStamp},
        {" 2026-11-28", NoStamp},
        {"2026-11-28 ", NoStamp},
        {"2026-11-28T", NoStamp},
        {"2026-11-28T08", NoStamp},
        {"2026-11-28T08:0", NoStamp},
        {"2026-11-28T08:00:", NoStamp},
        {"2026-11-28T08:00:05.", NoStamp},
        {"2026-11-28T08:00:05 x", NoStamp},
        {"2026-11-28T08:00:05+01:", NoStamp},
        {"2026-11-28T24:00", NoStamp},
        {"2026-11-28T08:00+24:00", NoStamp},
        {"2026-02-29", NoStamp},
        {"2026-13-01", NoStamp},
        {"2026/11/28", NoStamp},
        {"11-28-2026T08:00", NoStamp},
        {"11-28-2026 08:00:05,5", NoStamp},
        {"11-28-26", NoStamp},
    };
    // The text is quoted in the message so that leading and trailing blanks show.
    for (const auto& c : cases) EXPECT_EQ(Show(Stamp::ReadArgument(c.text)), Show(c.want)) << '"' << c.text << '"';
}

// ---------------------------------------------------------------- patterns

TEST(StampPattern, APatternThatCannotBeReadSaysWhy) {
    const struct {
        const char* format;
        // The start of the reason Make must give; a longer reason, such as the note on hour,
        // minute and second after "no %S", still matches.
        const char* problem;
    } cases[] = {
        {"%Y-%m-%d %H:%M:%Q", "unknown field %Q"},
        {"%d/%m/%d %H:%M:%S", "field %d given twice"},
        {"%d %e/%m %H:%M:%S", "fields %d and %e give the same value"},
        {"%b/%m/%Y %H:%M:%S", "fields %b and %m give the same value"},
        {"%y %Y-%m-%d %H:%M:%S", "fields %y and %Y give the same value"},
        {"%d/%m/%Y %H:%M", "no %S"},
        {"%d/%m/%Y %M:%S", "no %H"},
        {"%d/%m/%Y %H:%S", "no %M"},
        {"%m/%Y %H:%M:%S", "no day (%d or %e)"},
        {"%d/%Y %H:%M:%S", "no month (%m or %b)"},
        {"%d/%m %H:%M:%S %", "a % at the end of the pattern"},
        {"", "no %H"},
    };
    // The empty format fails on %H, the first of the checks on required fields.
    for (const auto& c : cases) {
        std::string problem;
        // Make must refuse the format.
        EXPECT_FALSE(Pattern::Make(c.format, &problem)) << c.format;
        // The reason must start with the expected text.
        EXPECT_EQ(problem.find(c.problem), 0u) << c.format << ": " << problem;
    }
    // The reason is optional.
    EXPECT_FALSE(Pattern::Make("%Q"));
}

TEST(StampPattern, ReadsItsFieldsAndMatchesTheRestByteForByte) {
    const struct {
        const char* format;
        const char* line;
        // The expected stamp, or NoStamp. Formats without %Y give year 0, so "29.02." is read as a
        // date of unknown year. "Sept" and "Novemb" are refused: the month name reads only its
        // first three letters, and the next byte then fails to match the blank that follows %b.
        std::optional<Parts> want;
    } cases[] = {
        {"%d/%m/%Y %H:%M:%S", "28/11/2026 08:00:05 x", At(2026, 11, 28, 8, 0, 5)},
        {"%d/%m/%Y %H:%M:%S", "  5/3/2026 8:0:5", At(2026, 3, 5, 8, 0, 5)},
        {"%Y%m%d %H%M%S", "20261128 080005", At(2026, 11, 28, 8, 0, 5)},
        {"%y-%m-%d %H:%M:%S", "26-11-28 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"%e.%m. %H:%M:%S", "28.11. 08:00:05", At(0, 11, 28, 8, 0, 5)},
        {"%d.%m. %H:%M:%S", "29.02. 08:00:05", At(0, 2, 29, 8, 0, 5)},
        // Blanks: one in the pattern matches a run of blanks and tabs, and
        // a day may be padded with one.
        {"%b %e %H:%M:%S", "Nov  5 08:00:05", At(0, 11, 5, 8, 0, 5)},
        {"%b-%e %H:%M:%S", "Nov- 5 08:00:05", At(0, 11, 5, 8, 0, 5)},
        {"%d %b %Y %H:%M:%S", "28 \t Nov\t2026   08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"%d %b %Y %H:%M:%S", "28Nov 2026 08:00:05", NoStamp},
        {"  %d/%m/%Y   %H:%M:%S", "28/11/2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        // Month names.
        {"%d %b %Y %H:%M:%S", "28 November 2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"%d %b %Y %H:%M:%S", "28 NOV 2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"%d %b %Y %H:%M:%S", "28 may 2026 08:00:05", At(2026, 5, 28, 8, 0, 5)},
        {"%d %b %Y %H:%M:%S", "28 Sept 2026 08:00:05", NoStamp},
        {"%d %b %Y %H:%M:%S", "28 Novemb 2026 08:00:05", NoStamp},
        // Zones and fractions.
        {"%Y-%m-%d %H:%M:%S %z", "2026-11-28 08:00:05 +0100", Zoned(At(2026, 11, 28, 8, 0, 5), 3600)},
        {"%Y-%m-%d %H:%M:%S%z", "2026-11-28 08:00:05Z", Zoned(At(2026, 11, 28, 8, 0, 5), 0)},
        {"%Y-%m-%d %H:%M:%S %z", "2026-11-28 08:00:05 -05:30", Zoned(At(2026, 11, 28, 8, 0, 5), -19800)},
        {"%Y-%m-%d %H:%M:%S %z", "2026-11-28 08:00:05 +02", Zoned(At(2026, 11, 28, 8, 0, 5), 7200)},
        {"%Y-%m-%d %H:%M:%S %z", "2026-11-28 08:00:05 CET", NoStamp},
        {"%Y-%m-%d %H:%M:%S.%f", "2026-11-28 08:00:05.123456789", At(2026, 11, 28, 8, 0, 5, 1'234'567)},
        {"%Y-%m-%d %H:%M:%S.%f", "2026-11-28 08:00:05.5", At(2026, 11, 28, 8, 0, 5, 5'000'000)},
        {"%Y-%m-%d %H:%M:%S.%f", "2026-11-28 08:00:05.", NoStamp},
        {"%Y-%m-%d %H:%M:%S.%f", "2026-11-28 08:00:05", NoStamp},
        {"[%d/%b/%Y:%H:%M:%S %z]", "[10/Oct/2000:13:55:36 -0700] \"GET /\"",
         Zoned(At(2000, 10, 10, 13, 55, 36), -25200)},
        {"100%% %d/%m/%Y %H:%M:%S", "100% 28/11/2026 08:00:05", At(2026, 11, 28, 8, 0, 5)},
        {"100%% %d/%m/%Y %H:%M:%S", "100 28/11/2026 08:00:05", NoStamp},
        // Ranges and the end of the stamp.
        {"%d/%m/%Y %H:%M:%S", "31/04/2026 08:00:05", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "29/02/2026 08:00:05", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "29/02/2024 08:00:05", At(2024, 2, 29, 8, 0, 5)},
        {"%d/%m/%Y %H:%M:%S", "28/11/2026 24:00:05", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "28/11/0000 08:00:05", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "28/11/2026 08:00:056", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "28/11/2026 08:00", NoStamp},
        {"%d/%m/%Y %H:%M:%S", "", NoStamp},
    };
    // Each format is made afresh.
    for (const auto& c : cases) {
        const std::optional<Pattern> pattern = Pattern::Make(c.format);
        // A format that Make refuses can only belong to a case that wants no stamp.
        if (!pattern) {
            EXPECT_FALSE(c.want) << c.format;
            continue;
        }
        // Read through Stamp::Read with Kind::Custom, so that leading blanks are skipped as they
        // are for every kind.
        EXPECT_EQ(Show(ReadLine(Kind::Custom, c.line, &*pattern)), Show(c.want)) << c.format << " on " << c.line;
    }
}

TEST(StampPattern, ReadMovesPastTheStampOrLeavesThePlaceAlone) {
    // Each blank of this format matches a run of blanks or tabs.
    const std::optional<Pattern> pattern = Pattern::Make("%d/%m/%Y %H:%M:%S");
    ASSERT_TRUE(pattern);
    const std::string_view good = "  28/11/2026 08:00:05| x";
    const char* at = good.data();
    Parts parts;
    ASSERT_TRUE(pattern->Read(at, good.data() + good.size(), parts));
    // On success `at` moves past the leading blanks and the stamp, stopping at the first byte
    // after the seconds, which is no digit.
    EXPECT_EQ(std::string_view(at), "| x");
    EXPECT_EQ(Show(parts), Show(At(2026, 11, 28, 8, 0, 5)));

    const std::string_view bad = "  28/11/2026 08:00| x";
    at = bad.data();
    // The stamp is cut before its seconds, so the read fails.
    EXPECT_FALSE(pattern->Read(at, bad.data() + bad.size(), parts));
    // A failed read leaves `at` where it was, even though blanks and the date were matched before
    // the failure.
    EXPECT_EQ(at, bad.data());
}

}  // namespace
