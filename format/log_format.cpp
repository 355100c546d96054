/*
 * Builds log lines from the platform clock: a zero-padded month-day-year date, an
 * hour:minute:second time, the fraction of the current second as at most seven significant digits,
 * then LogSeparator and the message. DateOf and TimeOf format one LocalTime reading, and DateText
 * and TimeText each take a reading of their own. RotateLogFile moves a log aside to a copy with
 * ".x" added, and AppendLineTo writes one line to a file opened for appending.
 */
#include "format/log_format.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"

namespace File {
namespace {

// Pads to at least two digits, so 5 gives "05" and 123 stays "123".
std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

// Date and time texts of one reading of the clock.
std::string DateOf(const Platform::LocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buffer;
}

std::string TimeOf(const Platform::LocalTime& t) {
    return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

}  // namespace

std::string DateText() { return DateOf(Platform::Now()); }
std::string TimeText() { return TimeOf(Platform::Now()); }

// Returns "." and the fraction's digits with trailing zeros dropped, or an empty string for a
// whole value; an infinite or NaN clock gives a NaN fraction, which also returns empty.
std::string FractionOf(float clockValue) {
    float whole = std::floor(clockValue);
    float fraction = clockValue - whole;  // exact in single precision
    if (fraction == 0.0f || !std::isfinite(fraction)) return {};
    // Seven significant digits of the exact value; printf rounds halves to
    // even on the exact binary value.
    char buffer[64];
    // Example: 54188.25 leaves 0.25, printed "2.500000e-01", so the mantissa is "2500000" and the
    // exponent -1; no zeros are prefixed, trimming leaves "25" and the result is ".25".
    std::snprintf(buffer, sizeof buffer, "%.6e", static_cast<double>(fraction));
    // buffer: d.dddddde-XX
    std::string mantissa;
    mantissa += buffer[0];
    mantissa.append(buffer + 2, 6);
    // Index 8 holds the 'e', so the sign and exponent digits start at index 9 and atoi reads "-01"
    // as -1.
    int exponent = std::atoi(buffer + 9);
    // A fraction just under one can print as 1.000000e+00, and this keeps the result below a whole
    // second.
    if (exponent >= 0) return ".9999999";  // rounded up to 1
    // Exponent -3 (0.0078125 printed "7.812500e-03") needs two zeros before the mantissa, giving
    // ".0078125".
    std::string digits = std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return "." + digits;
}

std::string FractionText() { return FractionOf(Platform::SecondsSinceMidnight()); }

std::string LogLine(const std::string& message) {
    // The fraction is taken from its own clock reading, before the reading that gives the date and
    // time.
    std::string fraction = FractionText();
    Platform::LocalTime now = Platform::Now();
    return DateOf(now) + " " + TimeOf(now) + fraction + LogSeparator + message;
}

}  // namespace File

namespace File {

// With keep, any old copy is deleted before the log is renamed onto its path, and the rename's
// result is ignored; without keep only the log itself is deleted.
void RotateLogFile(const std::string& logPath, bool keep) {
    std::string copy = logPath + ".x";
    if (keep) {
        if (Platform::FileExists(copy)) Platform::DeleteFile(copy);
        if (Platform::FileExists(logPath)) (void)Platform::RenameFile(logPath, copy);
    } else if (Platform::FileExists(logPath)) {
        Platform::DeleteFile(logPath);
    }
}

// Returns 0 when the open fails, otherwise the number the open gave, with the file already closed.
int AppendLineTo(const std::string& path, const std::string& line) {
    int file = Platform::Open(path, Platform::OpenMode::Append);
    if (file == 0) return 0;
    (void)Platform::WriteLine(file, line);
    Platform::CloseQuietly(file);
    return file;
}

}  // namespace File
