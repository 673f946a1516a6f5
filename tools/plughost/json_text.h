// SPDX-License-Identifier: MIT
// Text as a JSON string, for output that programs read.
#ifndef VARNELLE_PLUGHOST_JSON_TEXT_H
#define VARNELLE_PLUGHOST_JSON_TEXT_H

#include <string>
#include <string_view>

namespace varnelle::plughost {

// In quotes, with quotes, backslashes and control characters escaped; bytes that are not UTF-8
// (a file name on POSIX may hold any) become U+FFFD, so the result is always valid JSON.
std::string json_string(std::string_view text);

}  // namespace varnelle::plughost

#endif
