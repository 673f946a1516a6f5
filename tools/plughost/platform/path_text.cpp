// SPDX-License-Identifier: MIT
#include "platform/path_text.h"

namespace varnelle::plughost {

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t elements make path read these bytes as UTF-8, whatever the narrow encoding.
    return std::u8string(text.begin(), text.end());
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    // A u8string doesn't convert to std::string, so its bytes are copied one by one.
    return std::string(text.begin(), text.end());
}

}  // namespace varnelle::plughost
