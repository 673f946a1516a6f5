// SPDX-License-Identifier: MIT
#include "module_location.h"

#include <system_error>

#include "hostlib/module_loader.h"
#include "platform/path_text.h"

namespace varnelle::plughost {

std::filesystem::path default_module(std::string_view program_name) {
    const std::filesystem::path beside = host::module_beside_program(program_name);
    std::error_code error;
    // With the error code, a failed lookup counts as no module here instead of throwing.
    if (std::filesystem::exists(beside, error))
        return beside;
    // The install rules give the module's folder relative to the program's.
    const std::filesystem::path installed =
        beside.parent_path() / path_from_utf8(PLUGHOST_INSTALLED_MODULE_DIR) / beside.filename();
    // A hit is returned with ".." folded away by text alone: bin/../lib/varnelle becomes
    // lib/varnelle.
    if (std::filesystem::exists(installed, error))
        return installed.lexically_normal();
    return beside;
}

std::string installed_module_folder() {
    const std::string folder = PLUGHOST_INSTALLED_MODULE_DIR;
    // Both spellings mean the program's own folder; without this test "." would come out as "./".
    if (folder.empty() || folder == ".")
        return "";
    return folder + "/";
}

}  // namespace varnelle::plughost
