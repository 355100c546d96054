// Text helpers shared by every module: trimming, case, numbers read from the
// start of a text, and rounding halves to even.
//
// Texts are 8-bit, one byte a character. Trimming removes spaces only (not
// tabs or line breaks). Upper-casing touches the ASCII letters only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Text {

// The text without spaces at both ends.
std::string Trim(std::string_view text);

// The text with a-z turned into A-Z.
std::string Upper(std::string_view text);

// True when the two texts are equal without regard to the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// The number at the start of a text: blanks skipped, an optional sign, digits
// with an optional decimal point (always a full stop) and an optional
// exponent (E or e, optional sign, digits; also D/d as the family's older
// programs wrote it); reading stops at the first character that cannot
// continue the number. 0 when there is none.
double LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even one. Empty when the
// result does not fit in 32 bits (or the value is not finite).
std::optional<std::int32_t> RoundToInt32(double value);

// The decimal digits of a number, with a minus sign when negative.
std::string Decimal(std::int64_t value);

}  // namespace Text
