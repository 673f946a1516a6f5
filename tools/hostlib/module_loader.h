// SPDX-License-Identifier: MIT
// Loads a plug-in module at run time and resolves its five exports by name, as any host must.
#ifndef VARNELLE_HOSTLIB_MODULE_LOADER_H
#define VARNELLE_HOSTLIB_MODULE_LOADER_H

#include <filesystem>
#include <string_view>

#include "varnelle/exports.h"

namespace varnelle::host {

// The exports of a loaded module. Objects made by create must be released before the module is
// unloaded: their operation table lives in it.
struct ModuleExports {
    GetPluginNameFn get_plugin_name = nullptr;
    GetPluginIDFn get_plugin_id = nullptr;
    GetCategoryFn get_category = nullptr;
    Create_PluginFn create = nullptr;
    Release_PluginFn release = nullptr;
};

// Owns one load of a module; unloads it on destruction.
class LoadedModule {
public:
    // Throws std::runtime_error naming the path (in UTF-8) and the system's reason when the module
    // can't be loaded or lacks one of the five exports.
    explicit LoadedModule(const std::filesystem::path& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const ModuleExports& exports() const { return exports_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
    ModuleExports exports_;
};

// The folder of the running program. Where the system cannot say (Linux without /proc), the one
// that `program_name`, the name the program was started by (argv[0]), leads to as program_path.h
// finds it; "." when that leads nowhere either.
std::filesystem::path executable_directory(std::string_view program_name = {});

// The module file of this system (varnelle.so, varnelle.dll) in the running program's folder,
// whether or not it is there.
std::filesystem::path module_beside_program(std::string_view program_name = {});

}  // namespace varnelle::host

#endif
