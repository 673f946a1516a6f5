// SPDX-License-Identifier: MIT
#include "platform/open_file.h"

namespace varnelle::plughost {

// Passes the path's native bytes straight to fopen, with no conversion in between.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace varnelle::plughost
