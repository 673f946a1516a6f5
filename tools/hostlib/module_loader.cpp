// SPDX-License-Identifier: MIT
#include "hostlib/module_loader.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

#include "hostlib/wide_text.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace varnelle::host {
namespace {

#if defined(_WIN32)
constexpr const char* kModuleFile = "varnelle.dll";

// Paths are UTF-8 throughout; the wide API takes a name in any script.
std::string last_error() { return windows_error_text(GetLastError()); }
void* open_library(const std::string& path) { return LoadLibraryW(wide_from_utf8(path).c_str()); }
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
constexpr const char* kModuleFile = "varnelle.so";

std::string last_error() {
    const char* message = dlerror();
    return message != nullptr ? message : "unknown error";
}
// RTLD_LOCAL: two modules with the same export names must not see each other's.
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void close_library(void* handle) { dlclose(handle); }
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
#endif

template <typename Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn& out) {
    void* symbol = find_symbol(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(path + ": no export " + name);
    }
    out = reinterpret_cast<Fn>(symbol);
}

// A bare file name would send the system loader through its search path, possibly to another
// file of that name; a module path always means that file.
std::string explicit_path(const std::string& path) {
    return path.find_first_of("/\\") == std::string::npos ? "./" + path : path;
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
    handle_ = open_library(explicit_path(path));
    if (handle_ == nullptr) {
        throw std::runtime_error(path + ": cannot load module: " + last_error());
    }
    try {
        resolve(handle_, path, "GetPluginName", exports_.get_plugin_name);
        resolve(handle_, path, "GetPluginID", exports_.get_plugin_id);
        resolve(handle_, path, "GetCategory", exports_.get_category);
        resolve(handle_, path, "Create_Plugin", exports_.create);
        resolve(handle_, path, "Release_Plugin", exports_.release);
    } catch (...) {
        close_library(handle_);
        throw;
    }
}

LoadedModule::~LoadedModule() { close_library(handle_); }

std::string executable_directory() {
#if defined(_WIN32)
    // Long paths: grow the buffer until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) == buffer.size()) {
        buffer.resize(buffer.size() * 2);
    }
    const std::string path = utf8_from_wide(std::wstring_view(buffer.data(), length));
    return path.substr(0, path.find_last_of("\\/") + 1);
#else
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0) {
        return "./";
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.find_last_of('/') + 1);
#endif
}

std::string default_module_path() { return executable_directory() + kModuleFile; }

}  // namespace varnelle::host
