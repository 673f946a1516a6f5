// SPDX-License-Identifier: MIT
// Opening a file by its path with the C library, whatever script its name is in.
#ifndef VARNELLE_PLUGHOST_PLATFORM_OPEN_FILE_H
#define VARNELLE_PLUGHOST_PLATFORM_OPEN_FILE_H

#include <cstdio>
#include <filesystem>

namespace varnelle::plughost {

// fopen's modes and answers: null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace varnelle::plughost

#endif
