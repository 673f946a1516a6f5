// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "hostlib/module_loader.h"
#include "hostlib/program_path.h"
#include "hostlib/system_library.h"

namespace varnelle::host {

namespace system {

const char* const kModuleFile = "varnelle.so";

// RTLD_LOCAL: two modules with the same export names must not see each other's.
void* open_library(const std::filesystem::path& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void close_library(void* handle) { dlclose(handle); }

void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }

const bool kHasOrdinals = false;

void* find_ordinal(void* /*handle*/, unsigned /*ordinal*/) { return nullptr; }

std::string last_error() {
    const char* message = dlerror();
    return message != nullptr ? message : "unknown error";
}

}  // namespace system

std::filesystem::path executable_directory(std::string_view program_name) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return program.parent_path();
    // With PATH unset, the folders execvp searches.
    const char* const search_path = std::getenv("PATH");
    const std::filesystem::path found =
        program_from_name(program_name, search_path != nullptr ? search_path : "/bin:/usr/bin");
    return found.empty() ? std::filesystem::path(".") : found.parent_path();
}

}  // namespace varnelle::host
