// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include <system_error>

#include "hostlib/module_loader.h"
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

std::string last_error() {
    const char* message = dlerror();
    return message != nullptr ? message : "unknown error";
}

}  // namespace system

std::filesystem::path executable_directory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : program.parent_path();
}

}  // namespace varnelle::host
