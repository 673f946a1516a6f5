// SPDX-License-Identifier: MIT
#include "hostlib/wide_text.h"
#include "platform/path_text.h"

namespace varnelle::plughost {

// The system's conversions: where the path's own would throw, malformed text (a list's stray byte,
// a name with half a surrogate pair, which NTFS holds) becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text) { return host::wide_from_utf8(text); }

std::string utf8_of(const std::filesystem::path& path) {
    return host::utf8_from_wide(path.native());
}

}  // namespace varnelle::plughost
