// SPDX-License-Identifier: MIT
#include "option_values.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

namespace varnelle::plughost {
namespace {

// The value is optional because 0 is a valid digit and could not also mean failure. 'b' gives 'b'
// - 'a' + 10 = 11.
std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_color(std::string_view text) {
    // One '#' at most is dropped: "##12345" still has six characters afterwards, but its second
    // '#' fails as a digit.
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t rgb = 0;
    for (const char c : text) {
        const auto digit = hex_digit(c);
        if (!digit)
            return std::nullopt;
        rgb = rgb << 4 | static_cast<std::uint32_t>(*digit);
    }
    const std::uint32_t red = rgb >> 16 & 0xFF;
    const std::uint32_t green = rgb >> 8 & 0xFF;
    const std::uint32_t blue = rgb & 0xFF;
    // The ends swap places: "704214" is read as 0x704214 and returned as 0x144270.
    return red | green << 8 | blue << 16;
}

std::optional<double> parse_number(std::string_view text) {
    // strtod rather than from_chars: it also reads hexadecimal floats, "inf" and "nan".
    const std::string copy(text);
    // strtod would skip leading white space, while trailing white space is refused: refuse both.
    if (copy.empty() || std::isspace(static_cast<unsigned char>(copy.front())) != 0)
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" is refused here. "1e999" is read
    // in full and passes as infinity.
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return number;
}

std::optional<long> parse_whole_number(std::string_view text, long minimum, long maximum) {
    long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // An empty text or a number too large for long sets `error`; "12x" parses as 12 but leaves
    // `end` short of the text's end.
    if (error != std::errc{} || end != text.data() + text.size() || number < minimum ||
        number > maximum) {
        return std::nullopt;
    }
    return number;
}

}  // namespace varnelle::plughost
