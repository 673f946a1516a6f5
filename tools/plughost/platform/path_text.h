// SPDX-License-Identifier: MIT
// File names as the program carries them, UTF-8 text, to and from std::filesystem::path. The
// path's own string() would use the ANSI code page on Windows and lose any other script.
#ifndef VARNELLE_PLUGHOST_PLATFORM_PATH_TEXT_H
#define VARNELLE_PLUGHOST_PLATFORM_PATH_TEXT_H

#include <filesystem>
#include <string>
#include <string_view>

namespace varnelle::plughost {

// Neither throws: a POSIX name is bytes, taken as they are, and on Windows malformed text becomes
// U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
