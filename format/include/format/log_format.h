// The log line format shared by every log of the system, and the date, time
// and fraction texts that the message files and status records reuse.
//
// A log line: date text, " ", time text, fraction text, "| ", message; the
// writer adds CR LF. Example: "03-12-2004 15:03:08.25| Waiting...".
//
// The clock value is the platform's seconds since local midnight, single
// precision; the fraction text is its fractional part, so it is a multiple
// of 1/256 s between 09:06:08 and 18:12:16 and of 1/128 s after.
#pragma once

#include <string>

namespace File {

// Separator between the time stamp and the message.
inline constexpr const char* LogSeparator = "| ";
// Line end of every line written.
inline constexpr const char* LineEnd = "\r\n";

// mm-dd-yyyy of the local date now.
std::string DateText();
// hh:mm:ss (24-hour) of the local time now.
std::string TimeText();

// The fraction text of a clock value: empty for a whole number, else a full
// stop and at most seven significant digits of the fractional part, trailing
// zeros dropped, no leading zero (.25, .0078125, .6015625).
// Rounding: the fractional part of a single-precision value is an exact
// binary fraction; when it needs more than seven significant digits it is
// rounded to seven on its exact value, halves to even (.30078125 gives
// .3007812). Fractions under one thousandth are written in plain decimal
// (.0001220703), never in exponent form, so stamps keep sorting as text. A
// fraction that would round up to 1 is written .9999999.
std::string FractionOf(float clockValue);

// The fraction text for the current moment (reads the clock once).
std::string FractionText();

// Fields 1 to 6 of a log line for the current moment: the fraction is
// worked out first, then the date and time are read.
std::string LogLine(const std::string& message);

}  // namespace File

namespace File {

// The start-up rotation shared by every log: with `keep`, an existing copy
// (the log's path followed by ".x") is deleted and the log renamed to it;
// without, the log is deleted. A step that fails is skipped. The caller sets
// its module's log flag afterwards, whatever happened here.
void RotateLogFile(const std::string& logPath, bool keep);

// Appends one line and CR LF to the file at the path (created when
// missing), with its own open and close. Returns the file number used, 0
// when the file could not be opened (the line is then lost).
int AppendLineTo(const std::string& path, const std::string& line);

}  // namespace File
