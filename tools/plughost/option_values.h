// SPDX-License-Identifier: MIT
// The text of an option's value as what it means, or nothing for text that means nothing.
#ifndef VARNELLE_PLUGHOST_OPTION_VALUES_H
#define VARNELLE_PLUGHOST_OPTION_VALUES_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnelle::plughost {

// "#RRGGBB" or "RRGGBB", red first, to the packed form 0x00BBGGRR.
std::optional<std::uint32_t> parse_color(std::string_view text);

// Any number strtod-style text spells in full, NaN and infinities included.
std::optional<double> parse_number(std::string_view text);

// Decimal digits, a '-' before them at most, for a number from minimum to maximum.
std::optional<long> parse_whole_number(std::string_view text, long minimum, long maximum);

}  // namespace varnelle::plughost

#endif
