// SPDX-License-Identifier: MIT
#include "hostlib/module_loader.h"

#include <stdexcept>
#include <string>

#include "hostlib/system_library.h"

namespace varnelle::host {
namespace {

// Messages carry file names in UTF-8 on every system.
std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

template <typename Fn>
void resolve(void* handle, const std::filesystem::path& path, const char* name, Fn& out) {
    void* symbol = system::find_symbol(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(utf8_of(path) + ": no export " + name);
    }
    out = reinterpret_cast<Fn>(symbol);
}

// A bare file name would send the system loader through its search path, possibly to another
// file of that name; a module path always means that file.
std::filesystem::path explicit_path(const std::filesystem::path& path) {
    return path.has_parent_path() ? path : std::filesystem::path(".") / path;
}

}  // namespace

LoadedModule::LoadedModule(const std::filesystem::path& path) : path_(path) {
    handle_ = system::open_library(explicit_path(path));
    if (handle_ == nullptr) {
        // Taken first: building the message could change the system's last error.
        const std::string reason = system::last_error();
        throw std::runtime_error(utf8_of(path) + ": cannot load module: " + reason);
    }
    try {
        resolve(handle_, path, "GetPluginName", exports_.get_plugin_name);
        resolve(handle_, path, "GetPluginID", exports_.get_plugin_id);
        resolve(handle_, path, "GetCategory", exports_.get_category);
        resolve(handle_, path, "Create_Plugin", exports_.create);
        resolve(handle_, path, "Release_Plugin", exports_.release);
    } catch (...) {
        system::close_library(handle_);
        throw;
    }
}

LoadedModule::~LoadedModule() { system::close_library(handle_); }

std::filesystem::path module_beside_program(std::string_view program_name) {
    return executable_directory(program_name) / system::kModuleFile;
}

}  // namespace varnelle::host
