// Time stamps at the start of log lines: recognised, read digit by digit,
// and turned into absolute times.
//
// The readers are hand-written on purpose: a line is read at every entry
// of a merge of millions, and a fixed layout read digit by digit costs a
// few nanoseconds where a general parser (strptime, a regular expression)
// costs a microsecond. The calendar arithmetic is the standard library's
// (std::chrono's civil dates); the time zone rules are the platform's,
// handed in as a function (Zone::Local).
//
// Pure functions of their arguments, safe on any thread; a Zone keeps a
// small cache and belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Stamp {

// An absolute time: 100 ns units since 1970-01-01 00:00:00 UTC.
using Ticks = std::int64_t;
constexpr Ticks TicksPerSecond = 10'000'000;
// No time known (a file in which no stamp is recognised): before all others.
constexpr Ticks NoTime = std::numeric_limits<Ticks>::min();

// The layouts recognised without configuration, and the user's own.
enum class Kind : std::uint8_t {
    None,
    Own,     // this system's: "11-28-2026 08:00:05.5" (mm-dd-yyyy hh:mm:ss, fraction of any length)
    Iso,     // ISO 8601 / RFC 3339: "2026-11-28T08:00:05.5+01:00", blank for T, "," or "." fraction, Z, +hh:mm, +hhmm
    Slash,   // "2026/11/28 08:00:05" (fraction allowed)
    Syslog,  // RFC 3164: "Nov 28 08:00:05" (no year; day padded with a blank or a zero)
    Syslog5424,  // RFC 5424: "<34>1 2026-11-28T08:00:05.003Z ..."
    Access,      // web-server access log: 'host ident user [28/Nov/2026:08:00:05 +0100] "GET ..."'
    Custom,      // a Pattern given by the user
};

// A stamp as written.
struct Parts {
    int year = 0;  // 0: the stamp holds none (syslog, a pattern without %Y)
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0;  // in 100 ns units; digits past the seventh are dropped
    bool zoned = false;          // the stamp carries Z or an offset
    int offset = 0;              // seconds east of UTC, when zoned
};

// A layout given by the user with strftime-like fields: %Y (four digits),
// %y (two digits, 2000 on), %m, %d, %e, %H, %M, %S (one or two digits; %d
// and %e may be padded with a blank), %b (an English month name, three
// letters or in full, any case), %z (Z, +hh:mm, +hhmm or +hh), %f (a
// fraction of any number of digits, at least one), %% (a "%"). A blank
// matches one or more blanks or tabs; any other byte matches itself.
class Pattern {
public:
    // The pattern of `format`; empty, with the reason in `problem`, when it
    // is not one (an unknown field, a field given twice, no %H, %M and %S,
    // no day and month).
    static std::optional<Pattern> Make(std::string_view format, std::string* problem = nullptr);
    // Reads the pattern at `at` (after any leading blanks); on success sets
    // `parts` and moves `at` past the stamp. False, `at` unchanged, when the
    // text does not match.
    bool Read(const char*& at, const char* end, Parts& parts) const;

private:
    struct Field {
        char kind;         // a field letter, or 0 for literal bytes
        std::string text;  // the literal bytes
    };
    std::vector<Field> fields_;
};

// Reads a stamp of `kind` at the start of the line [line, end) (the line
// without its line end). Blanks and tabs in front of it are allowed, and
// for Access the host, identity and user fields before its "[". A stamp is
// not followed by a digit. Values out of their range (month 13, day 32,
// hour 24, minute 60, second 61, day 31 in a month of 30) are no stamp.
// `custom` is the pattern for Kind::Custom. False when the line does not
// start with such a stamp; `parts` is then unspecified.
bool Read(Kind kind, const char* line, const char* end, Parts& parts, const Pattern* custom = nullptr);

// Tries `custom` first (when given), then every built-in kind; returns the
// first kind that reads the line (None when none does).
Kind Recognise(const char* line, const char* end, Parts& parts, const Pattern* custom = nullptr);

// The ticks of the civil time of `parts` as if it were UTC (its offset and
// zone not applied). `year` must be set (1..9999).
Ticks CivilTicks(const Parts& parts);

// The time zone that stamps without an offset are in.
class Zone {
public:
    // A fixed offset, in seconds east of UTC.
    static Zone Fixed(int offsetSeconds);
    // The host's zone: `offsetAt(utcSeconds)` gives its offset (seconds
    // east of UTC) at an instant, daylight saving included.
    static Zone Local(std::function<int(std::int64_t utcSeconds)> offsetAt);

    // The absolute time of `parts`: its own offset when zoned, else this
    // zone's at that civil time (a civil time that occurs twice, when the
    // clocks go back, is taken at its first occurrence; one that does not
    // occur, when they go forward, with the offset before the change).
    Ticks Absolute(const Parts& parts);
    // The offset of this zone at the civil time `civil` (as CivilTicks gives).
    int OffsetAtCivil(Ticks civil);

private:
    int fixed_ = 0;
    std::function<int(std::int64_t)> offsetAt_;
    // The last civil minute converted and its offset.
    std::int64_t cachedMinute_ = std::numeric_limits<std::int64_t>::min();
    int cachedOffset_ = 0;
};

// Parses a time given on the command line (--since, --until): ISO 8601
// ("2026-11-28", "2026-11-28T08:00", "2026-11-28 08:00:05.25+01:00") or
// this system's own layout ("11-28-2026 08:00:05", "11-28-2026"), the
// whole text and nothing else; a date alone is its midnight. Empty when
// the text is neither.
std::optional<Parts> ReadArgument(std::string_view text);

}  // namespace Stamp
