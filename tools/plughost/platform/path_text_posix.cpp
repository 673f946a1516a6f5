// SPDX-License-Identifier: MIT
#include "platform/path_text.h"

namespace varnelle::plughost {

// A POSIX name is bytes, and so is the text: nothing is converted or lost.
std::filesystem::path path_from_utf8(std::string_view text) { return std::string(text); }

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

}  // namespace varnelle::plughost
