// SPDX-License-Identifier: MIT
#include "module_location.h"

#include <filesystem>
#include <system_error>

#include "hostlib/module_loader.h"

namespace varnelle::plughost {

std::string default_module() {
    const std::filesystem::path beside = host::default_module_path();
    std::error_code error;
    if (std::filesystem::exists(beside, error))
        return beside.string();
    // The install rules give the module's folder relative to the program's.
    const std::filesystem::path installed = std::filesystem::path(host::executable_directory()) /
                                            PLUGHOST_INSTALLED_MODULE_DIR / beside.filename();
    if (std::filesystem::exists(installed, error))
        return installed.lexically_normal().string();
    return beside.string();
}

}  // namespace varnelle::plughost
