/*
 * Text helpers that work on plain ASCII: trimming spaces, changing and ignoring the case of a to z
 * only, reading the number at the start of a text, rounding a double to a 32-bit integer with
 * halves to even, and writing an integer in decimal. Each function works only on its arguments and
 * keeps no state.
 */
#include "format/text.h"

#include <cmath>
#include <cstdlib>

namespace Text {

// Only the space character is trimmed, so tabs and line ends stay; an empty or all-space text
// gives an empty string.
std::string Trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

std::string Upper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Texts of different lengths never match; bytes outside a to z, including non-ASCII ones, must
// match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads optional spaces or tabs, a sign, digits, an optional point and more digits, and copies
// only those bytes, so strtod never sees the rest of the text. An exponent marked E, e, D or d
// counts only when digits follow it, and it is rewritten with 'e' so that strtod accepts the D
// forms.
double LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) number += text[i++], ++digits;
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        while (i < text.size() && IsDigit(text[i])) number += text[i++], ++digits;
    }
    // A sign or point with no digit, such as "-" or ".", gives 0.
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
        std::size_t expDigits = 0;
        while (j < text.size() && IsDigit(text[j])) exponent += text[j++], ++expDigits;
        // In "2e+" no exponent digit follows, so the number stays "2" and the 'e' is left out.
        if (expDigits > 0) number += exponent;
    }
    double value = std::strtod(number.c_str(), nullptr);
    // An overflowing exponent such as "1e999" makes strtod return infinity, which is turned into
    // 0.
    return std::isfinite(value) ? value : 0.0;
}

std::optional<std::int32_t> RoundToInt32(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
    // The range check comes after rounding, so 2147483647.4 still fits, and -2147483648.5 rounds
    // to the even -2147483648.
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

std::string Decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace Text
