// SPDX-License-Identifier: MIT
#include <windows.h>

#include <string>

#include "hostlib/module_loader.h"
#include "hostlib/system_library.h"
#include "hostlib/wide_text.h"

namespace varnelle::host {

namespace system {

const char* const kModuleFile = "varnelle.dll";

// The wide API, with the path's own UTF-16: a name in any script.
void* open_library(const std::filesystem::path& path) { return LoadLibraryW(path.c_str()); }

void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

const bool kHasOrdinals = true;

void* find_ordinal(void* handle, unsigned ordinal) {
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle), MAKEINTRESOURCEA(ordinal)));
}

std::string last_error() { return windows_error_text(GetLastError()); }

}  // namespace system

std::filesystem::path executable_directory(std::string_view /*program_name*/) {
    // Long paths: grow the buffer until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) == buffer.size()) {
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

}  // namespace varnelle::host
