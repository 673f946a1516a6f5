// SPDX-License-Identifier: MIT
// The system's own calls for loading a library, one file per system: module_loader_posix.cpp,
// module_loader_windows.cpp.
#ifndef VARNELLE_HOSTLIB_SYSTEM_LIBRARY_H
#define VARNELLE_HOSTLIB_SYSTEM_LIBRARY_H

#include <filesystem>
#include <string>

namespace varnelle::host::system {

// varnelle.so or varnelle.dll.
extern const char* const kModuleFile;

// Null on failure; last_error() then tells why.
void* open_library(const std::filesystem::path& path);
void close_library(void* handle);
void* find_symbol(void* handle, const char* name);
// Whether this system's export tables number their entries (Windows's ordinals), and the entry of
// one number; null where there is none, or no numbers at all.
extern const bool kHasOrdinals;
void* find_ordinal(void* handle, unsigned ordinal);
// The reason for the last failed call above, in UTF-8.
std::string last_error();

}  // namespace varnelle::host::system

#endif
