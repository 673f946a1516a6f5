// SPDX-License-Identifier: MIT
#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace varnelle::plughost {

std::string number_text(double value) {
    std::array<char, 32> buffer;
    // The shortest form of a double has at most 24 characters, so the buffer suffices. No NUL is
    // written; result.ptr marks the end.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string packed_color_text(double value) {
    // Range first: converting a double outside the integer's range is undefined.
    if (!(value >= 0.0 && value <= 16777215.0) || std::trunc(value) != value) {
        // NaN fails the negated range test and lands here, as do -1 and 0.5.
        return number_text(value);
    }
    const auto packed = static_cast<std::uint32_t>(value);
    std::array<char, 48> buffer;
    // The lowest byte is red: 0x144270 gives 70, 42, 14.
    std::snprintf(buffer.data(), buffer.size(), "%u (0x%06X, #%02X%02X%02X)", packed, packed,
                  packed & 0xFF, packed >> 8 & 0xFF, packed >> 16 & 0xFF);
    return buffer.data();
}

}  // namespace varnelle::plughost
