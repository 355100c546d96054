// Time stamps at the start of log lines: the readers of each layout, the
// civil calendar and the time zones.
#include "stamp/stamp.h"

#include <chrono>
#include <utility>

namespace Stamp {

namespace {

// ------------------------------------------------------------------ bytes

// The value of the digit `c`, or 10 and more when it is none.
inline unsigned DigitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

inline bool IsDigit(char c) { return DigitValue(c) < 10; }

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    return p;
}

// The two digits at `p` (both in the text), or -1.
inline int Two(const char* p) {
    const unsigned a = DigitValue(p[0]), b = DigitValue(p[1]);
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
}

// The four digits at `p` (all in the text), or -1.
inline int Four(const char* p) {
    const int high = Two(p), low = Two(p + 2);
    return high < 0 || low < 0 ? -1 : high * 100 + low;
}

// A stamp ends at the end of the line or before a byte other than a digit.
inline bool EndsAt(const char* p, const char* end) { return p == end || !IsDigit(*p); }

// -------------------------------------------------------------- calendar

bool Leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The days of `month` in `year`; a year of 0 (unknown) has 29 February.
int DaysIn(int year, int month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year == 0 || Leap(year))) return 29;
    return Days[month - 1];
}

// The date and time of `parts` lie in their ranges; `year` is 0 when the
// layout has none, else 1..9999.
bool Valid(const Parts& parts) {
    if (parts.year < 0 || parts.year > 9999) return false;
    if (parts.month < 1 || parts.month > 12) return false;
    if (parts.day < 1 || parts.day > DaysIn(parts.year, parts.month)) return false;
    return parts.hour >= 0 && parts.hour <= 23 && parts.minute >= 0 && parts.minute <= 59 && parts.second >= 0 &&
           parts.second <= 60;
}

// The month of the English abbreviation at `p` (three bytes in the text,
// any case), or 0.
int MonthOf(const char* p) {
    // The three bytes in lower case, packed; a byte that is no letter
    // cannot make a month's key.
    const auto lower = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c) | 0x20); };
    const std::uint32_t key = lower(p[0]) << 16 | lower(p[1]) << 8 | lower(p[2]);
    static constexpr std::uint32_t Keys[] = {
        'j' << 16 | 'a' << 8 | 'n', 'f' << 16 | 'e' << 8 | 'b', 'm' << 16 | 'a' << 8 | 'r', 'a' << 16 | 'p' << 8 | 'r',
        'm' << 16 | 'a' << 8 | 'y', 'j' << 16 | 'u' << 8 | 'n', 'j' << 16 | 'u' << 8 | 'l', 'a' << 16 | 'u' << 8 | 'g',
        's' << 16 | 'e' << 8 | 'p', 'o' << 16 | 'c' << 8 | 't', 'n' << 16 | 'o' << 8 | 'v', 'd' << 16 | 'e' << 8 | 'c',
    };
    for (int m = 0; m < 12; ++m)
        if (Keys[m] == key) return m + 1;
    return 0;
}

// ------------------------------------------------------------ the pieces

// "hh:mm:ss" at `p` (eight bytes in the text) into `parts`.
bool TimeAt(const char* p, Parts& parts) {
    if (p[2] != ':' || p[5] != ':') return false;
    parts.hour = Two(p);
    parts.minute = Two(p + 3);
    parts.second = Two(p + 6);
    return parts.hour >= 0 && parts.minute >= 0 && parts.second >= 0;
}

// The digits at `p` (at least one) as a fraction of a second in 100 ns
// units: the first seven count, the rest are passed over.
std::uint32_t ReadFraction(const char*& p, const char* end) {
    static constexpr std::uint32_t Scale[] = {0, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
    std::uint32_t value = 0;
    int digits = 0;
    for (; p < end && IsDigit(*p); ++p)
        if (digits < 7) {
            value = value * 10 + DigitValue(*p);
            ++digits;
        }
    return value * Scale[digits];
}

// A fraction after "." (or "," when `comma`), when a digit follows it; a
// separator without a digit is left to the text after the stamp.
void OptionalFraction(const char*& p, const char* end, bool comma, Parts& parts) {
    if (end - p >= 2 && (p[0] == '.' || (comma && p[0] == ',')) && IsDigit(p[1])) {
        ++p;
        parts.fraction = ReadFraction(p, end);
    }
}

enum class ZoneIs { Absent, Read, Bad };

// The zone at `p`: "Z", "+hh:mm", "+hhmm" or "+hh" (or "-"). A sign not
// followed by a digit is no zone; one followed by a digit must start a
// whole zone in range (hours to 23, minutes to 59).
ZoneIs ReadZone(const char*& p, const char* end, Parts& parts) {
    if (p == end) return ZoneIs::Absent;
    if (*p == 'Z' || *p == 'z') {
        ++p;
        parts.zoned = true;
        parts.offset = 0;
        return ZoneIs::Read;
    }
    if ((*p != '+' && *p != '-') || end - p < 2 || !IsDigit(p[1])) return ZoneIs::Absent;
    const bool east = *p == '+';
    const char* q = p + 1;
    if (end - q < 2) return ZoneIs::Bad;
    const int hours = Two(q);
    q += 2;
    int minutes = 0;
    if (q < end && (*q == ':' || IsDigit(*q))) {
        if (*q == ':') ++q;
        if (end - q < 2) return ZoneIs::Bad;
        minutes = Two(q);
        q += 2;
    }
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return ZoneIs::Bad;
    parts.zoned = true;
    parts.offset = (east ? 1 : -1) * (hours * 3600 + minutes * 60);
    p = q;
    return ZoneIs::Read;
}

// The end of a stamp of the ISO family after its seconds: a fraction after
// "." or ",", a zone, and no digit after them.
bool ZonedEnd(const char*& p, const char* end, Parts& parts) {
    OptionalFraction(p, end, true, parts);
    if (ReadZone(p, end, parts) == ZoneIs::Bad) return false;
    return EndsAt(p, end);
}

// "yyyy?mm?dd?hh:mm:ss" at `p` with `dateSeparator` for the "?" of the date
// (nineteen bytes in the text); the byte between date and time is the
// caller's to check.
bool YearFirstAt(const char* p, char dateSeparator, Parts& parts) {
    if (p[4] != dateSeparator || p[7] != dateSeparator) return false;
    parts.year = Four(p);
    parts.month = Two(p + 5);
    parts.day = Two(p + 8);
    return parts.year > 0 && TimeAt(p + 11, parts) && Valid(parts);
}

// ------------------------------------------------------------ the layouts
// Each reader starts after the leading blanks and sets all of `parts`.

// "mm-dd-yyyy hh:mm:ss" with an optional ".digits".
bool ReadOwn(const char* p, const char* end, Parts& parts) {
    parts = Parts{};
    if (end - p < 19 || p[2] != '-' || p[5] != '-' || p[10] != ' ') return false;
    parts.month = Two(p);
    parts.day = Two(p + 3);
    parts.year = Four(p + 6);
    if (parts.year <= 0 || !TimeAt(p + 11, parts) || !Valid(parts)) return false;
    p += 19;
    OptionalFraction(p, end, false, parts);
    return EndsAt(p, end);
}

// "yyyy-mm-ddThh:mm:ss" (or "t"; or a blank, unless `onlyT`), a fraction
// and a zone.
bool ReadIso(const char* p, const char* end, Parts& parts, bool onlyT) {
    parts = Parts{};
    if (end - p < 19) return false;
    const char t = p[10];
    if (t != 'T' && t != 't' && (onlyT || t != ' ')) return false;
    if (!YearFirstAt(p, '-', parts)) return false;
    p += 19;
    return ZonedEnd(p, end, parts);
}

// "yyyy/mm/dd hh:mm:ss", a fraction and a zone.
bool ReadSlash(const char* p, const char* end, Parts& parts) {
    parts = Parts{};
    if (end - p < 19 || p[10] != ' ' || !YearFirstAt(p, '/', parts)) return false;
    p += 19;
    return ZonedEnd(p, end, parts);
}

// "Mmm dd hh:mm:ss" (the day also " d" or "d") with an optional fraction.
bool ReadSyslog(const char* p, const char* end, Parts& parts) {
    parts = Parts{};
    // The shortest: "Mmm d hh:mm:ss".
    if (end - p < 14 || p[3] != ' ') return false;
    parts.month = MonthOf(p);
    if (parts.month == 0) return false;
    const char* q = p + 4;
    if (*q == ' ') ++q;  // a day padded with a blank is one digit
    if (!IsDigit(*q)) return false;
    parts.day = static_cast<int>(DigitValue(*q++));
    if (q == p + 5 && IsDigit(*q)) parts.day = parts.day * 10 + static_cast<int>(DigitValue(*q++));
    if (end - q < 9 || *q != ' ' || !TimeAt(q + 1, parts) || !Valid(parts)) return false;
    q += 9;
    OptionalFraction(q, end, false, parts);
    return EndsAt(q, end);
}

// "<pri>1 " and an ISO stamp with "T"; "-" (no time) is no stamp.
bool ReadSyslog5424(const char* p, const char* end, Parts& parts) {
    if (p == end || *p != '<') return false;
    const char* q = p + 1;
    const char* const digits = q;
    while (q < end && q - digits < 3 && IsDigit(*q)) ++q;
    if (q == digits || end - q < 3 || q[0] != '>' || q[1] != '1' || q[2] != ' ') return false;
    return ReadIso(q + 3, end, parts, true);
}

// Host, identity and user, each followed by one blank, then
// "[dd/Mmm/yyyy:hh:mm:ss +hhmm]" (a fraction allowed after the seconds).
bool ReadAccess(const char* p, const char* end, Parts& parts) {
    parts = Parts{};
    for (int field = 0; field < 3; ++field) {
        const char* const start = p;
        while (p < end && !IsBlank(*p)) ++p;
        if (p == start || p == end || *p != ' ') return false;
        ++p;
    }
    // "[dd/Mmm/yyyy:hh:mm:ss"
    if (end - p < 21 || p[0] != '[' || p[3] != '/' || p[7] != '/' || p[12] != ':') return false;
    parts.day = Two(p + 1);
    parts.month = MonthOf(p + 4);
    parts.year = Four(p + 8);
    if (parts.year <= 0 || !TimeAt(p + 13, parts) || !Valid(parts)) return false;
    p += 21;
    OptionalFraction(p, end, false, parts);
    // " +hhmm]"
    if (end - p < 7 || p[0] != ' ' || (p[1] != '+' && p[1] != '-') || p[6] != ']') return false;
    const int hours = Two(p + 2), minutes = Two(p + 4);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
    parts.zoned = true;
    parts.offset = (p[1] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    return EndsAt(p + 7, end);
}

bool ReadCustom(const char* p, const char* end, Parts& parts, const Pattern* custom) {
    return custom != nullptr && custom->Read(p, end, parts);
}

// One or two digits (a day, month, hour, minute or second of a pattern).
bool OneOrTwo(const char*& p, const char* end, int& value) {
    if (p == end || !IsDigit(*p)) return false;
    value = static_cast<int>(DigitValue(*p++));
    if (p < end && IsDigit(*p)) value = value * 10 + static_cast<int>(DigitValue(*p++));
    return true;
}

// An English month name at `p`, three letters or in full, any case.
bool MonthName(const char*& p, const char* end, int& month) {
    static constexpr const char* Full[] = {"january", "february", "march",     "april",   "may",      "june",
                                           "july",    "august",   "september", "october", "november", "december"};
    if (end - p < 3 || (month = MonthOf(p)) == 0) return false;
    p += 3;
    // The rest of the full name, when it is there.
    const char* rest = Full[month - 1] + 3;
    const char* q = p;
    while (*rest != 0 && q < end && (static_cast<unsigned char>(*q) | 0x20) == static_cast<unsigned char>(*rest)) {
        ++q;
        ++rest;
    }
    if (*rest == 0) p = q;
    return true;
}

// Which of the values of a stamp a field of a pattern gives; 0 for none.
char Slot(char field) {
    switch (field) {
        case 'Y':
        case 'y':
            return 'Y';
        case 'm':
        case 'b':
            return 'm';
        case 'd':
        case 'e':
            return 'd';
        case 'H':
        case 'M':
        case 'S':
        case 'z':
        case 'f':
            return field;
        default:
            return 0;
    }
}

}  // namespace

// --------------------------------------------------------------- patterns

std::optional<Pattern> Pattern::Make(std::string_view format, std::string* problem) {
    const auto fail = [problem](std::string reason) -> std::optional<Pattern> {
        if (problem != nullptr) *problem = std::move(reason);
        return std::nullopt;
    };
    Pattern pattern;
    // The values given so far (see Slot), and the field that gave each.
    std::string slots, given;
    // Blanks in front of a stamp are passed over before the pattern is read.
    std::size_t i = 0;
    while (i < format.size() && IsBlank(format[i])) ++i;
    for (; i < format.size(); ++i) {
        const char c = format[i];
        char literal = c;
        if (c == '%') {
            if (i + 1 == format.size()) return fail("a % at the end of the pattern");
            const char field = format[++i];
            if (field != '%') {
                const char slot = Slot(field);
                if (slot == 0) return fail(std::string("unknown field %") + field);
                const std::size_t at = slots.find(slot);
                if (at != std::string::npos) {
                    if (given[at] == field) return fail(std::string("field %") + field + " given twice");
                    return fail(std::string("fields %") + given[at] + " and %" + field + " give the same value");
                }
                slots += slot;
                given += field;
                pattern.fields_.push_back(Field{field, {}});
                continue;
            }
        } else if (IsBlank(c)) {
            // A run of blanks is one blank: it matches one or more.
            while (i + 1 < format.size() && IsBlank(format[i + 1])) ++i;
            literal = ' ';
        }
        if (pattern.fields_.empty() || pattern.fields_.back().kind != 0) pattern.fields_.push_back(Field{0, {}});
        pattern.fields_.back().text += literal;
    }
    for (const char* need : {"%H", "%M", "%S"})
        if (slots.find(need[1]) == std::string::npos)
            return fail(std::string("no ") + need + " (hour, minute and second are needed)");
    if (slots.find('d') == std::string::npos) return fail("no day (%d or %e)");
    if (slots.find('m') == std::string::npos) return fail("no month (%m or %b)");
    return pattern;
}

bool Pattern::Read(const char*& at, const char* end, Parts& parts) const {
    const char* p = SkipBlanks(at, end);
    Parts got;
    for (const Field& field : fields_) {
        switch (field.kind) {
            case 0:
                for (const char c : field.text) {
                    if (c == ' ') {
                        if (p == end || !IsBlank(*p)) return false;
                        p = SkipBlanks(p, end);
                    } else {
                        if (p == end || *p != c) return false;
                        ++p;
                    }
                }
                break;
            case 'Y':
                if (end - p < 4 || (got.year = Four(p)) <= 0) return false;
                p += 4;
                break;
            case 'y': {
                const int yy = end - p < 2 ? -1 : Two(p);
                if (yy < 0) return false;
                got.year = 2000 + yy;
                p += 2;
                break;
            }
            case 'm':
                if (!OneOrTwo(p, end, got.month)) return false;
                break;
            case 'd':
            case 'e':
                if (end - p >= 2 && p[0] == ' ' && IsDigit(p[1])) ++p;
                if (!OneOrTwo(p, end, got.day)) return false;
                break;
            case 'H':
                if (!OneOrTwo(p, end, got.hour)) return false;
                break;
            case 'M':
                if (!OneOrTwo(p, end, got.minute)) return false;
                break;
            case 'S':
                if (!OneOrTwo(p, end, got.second)) return false;
                break;
            case 'b':
                if (!MonthName(p, end, got.month)) return false;
                break;
            case 'z':
                if (ReadZone(p, end, got) != ZoneIs::Read) return false;
                break;
            case 'f':
                if (p == end || !IsDigit(*p)) return false;
                got.fraction = ReadFraction(p, end);
                break;
            default:
                return false;
        }
    }
    if (!Valid(got) || !EndsAt(p, end)) return false;
    at = p;
    parts = got;
    return true;
}

// ------------------------------------------------------------ the readers

bool Read(Kind kind, const char* line, const char* end, Parts& parts, const Pattern* custom) {
    const char* p = SkipBlanks(line, end);
    switch (kind) {
        case Kind::Own:
            return ReadOwn(p, end, parts);
        case Kind::Iso:
            return ReadIso(p, end, parts, false);
        case Kind::Slash:
            return ReadSlash(p, end, parts);
        case Kind::Syslog:
            return ReadSyslog(p, end, parts);
        case Kind::Syslog5424:
            return ReadSyslog5424(p, end, parts);
        case Kind::Access:
            return ReadAccess(p, end, parts);
        case Kind::Custom:
            return ReadCustom(p, end, parts, custom);
        case Kind::None:
            break;
    }
    return false;
}

Kind Recognise(const char* line, const char* end, Parts& parts, const Pattern* custom) {
    const char* p = SkipBlanks(line, end);
    if (ReadCustom(p, end, parts, custom)) return Kind::Custom;
    if (p == end) return Kind::None;
    // The first byte rules out most layouts: the numeric ones start with a
    // digit, RFC 5424 with "<", syslog with a letter.
    const char first = *p;
    if (IsDigit(first)) {
        if (ReadOwn(p, end, parts)) return Kind::Own;
        if (ReadIso(p, end, parts, false)) return Kind::Iso;
        if (ReadSlash(p, end, parts)) return Kind::Slash;
    } else if (first == '<') {
        if (ReadSyslog5424(p, end, parts)) return Kind::Syslog5424;
    }
    if (ReadAccess(p, end, parts)) return Kind::Access;
    const char letter = static_cast<char>(first | 0x20);
    if (letter >= 'a' && letter <= 'z' && ReadSyslog(p, end, parts)) return Kind::Syslog;
    return Kind::None;
}

// ------------------------------------------------------------------ times

Ticks CivilTicks(const Parts& parts) {
    using namespace std::chrono;
    const sys_days date{year_month_day{year{parts.year}, month{static_cast<unsigned>(parts.month)},
                                       day{static_cast<unsigned>(parts.day)}}};
    const std::int64_t seconds = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                                 parts.hour * 3600 + parts.minute * 60 + parts.second;
    return seconds * TicksPerSecond + parts.fraction;
}

Zone Zone::Fixed(int offsetSeconds) {
    Zone zone;
    zone.fixed_ = offsetSeconds;
    return zone;
}

Zone Zone::Local(std::function<int(std::int64_t utcSeconds)> offsetAt) {
    Zone zone;
    zone.offsetAt_ = std::move(offsetAt);
    return zone;
}

Ticks Zone::Absolute(const Parts& parts) {
    const Ticks civil = CivilTicks(parts);
    const int offset = parts.zoned ? parts.offset : OffsetAtCivil(civil);
    return civil - static_cast<Ticks>(offset) * TicksPerSecond;
}

int Zone::OffsetAtCivil(Ticks civil) {
    if (!offsetAt_) return fixed_;
    // Floor division: the minute of a civil time before 1970 is the one
    // that starts at or before it.
    const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); };
    const std::int64_t minute = floorDiv(civil, TicksPerSecond * 60);
    if (minute == cachedMinute_) return cachedOffset_;
    // The offset is worked out for the start of the minute, so the cache
    // answers as a fresh look-up would. Zones change their offset on whole
    // minutes by whole minutes, so every second of a civil minute has the
    // offset of its start.
    const std::int64_t local = minute * 60;
    const int before = offsetAt_(local - 86400), after = offsetAt_(local + 86400);
    int offset = before;
    if (before != after) {
        // Taken with the offset before a change, the civil time is a real
        // one when that offset holds at the instant it gives: before a
        // change, and in the first pass of an hour the clocks go back over.
        // Otherwise it is one after the change, or, when neither offset
        // gives it (the clocks went forward over it), it keeps the offset
        // before.
        if (offsetAt_(local - before) != before && offsetAt_(local - after) == after) offset = after;
    }
    cachedMinute_ = minute;
    cachedOffset_ = offset;
    return offset;
}

// -------------------------------------------------------------- arguments

std::optional<Parts> ReadArgument(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    Parts parts;
    if (end - p < 10) return std::nullopt;
    const bool own = p[2] == '-' && p[5] == '-';
    if (own) {
        parts.month = Two(p);
        parts.day = Two(p + 3);
        parts.year = Four(p + 6);
    } else if (p[4] == '-' && p[7] == '-') {
        parts.year = Four(p);
        parts.month = Two(p + 5);
        parts.day = Two(p + 8);
    } else {
        return std::nullopt;
    }
    if (parts.year <= 0 || !Valid(parts)) return std::nullopt;
    p += 10;
    if (p == end) return parts;
    // The time: "hh:mm", then ":ss" and a fraction, then a zone.
    if (*p != ' ' && (own || (*p != 'T' && *p != 't'))) return std::nullopt;
    ++p;
    if (end - p < 5 || p[2] != ':' || (parts.hour = Two(p)) < 0 || (parts.minute = Two(p + 3)) < 0) return std::nullopt;
    p += 5;
    if (p < end && *p == ':') {
        if (end - p < 3 || (parts.second = Two(p + 1)) < 0) return std::nullopt;
        p += 3;
        OptionalFraction(p, end, !own, parts);
    }
    if (!Valid(parts) || ReadZone(p, end, parts) == ZoneIs::Bad || p != end) return std::nullopt;
    return parts;
}

}  // namespace Stamp
