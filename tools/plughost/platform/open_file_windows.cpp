// SPDX-License-Identifier: MIT
#include <string>

#include "platform/extended_path_windows.h"
#include "platform/open_file.h"

namespace varnelle::plughost {

// fopen takes ANSI code page names; _wfopen takes any.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(extended_path(path).c_str(), wide_mode.c_str());
}

}  // namespace varnelle::plughost
