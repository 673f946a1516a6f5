// SPDX-License-Identifier: MIT
// Where the running program's file is when the system will not say (Linux without /proc, as in a
// bare chroot): found from the name it was started by, argv[0], as the shell found it. POSIX
// systems only; on Windows the system always says.
#ifndef VARNELLE_HOSTLIB_PROGRAM_PATH_H
#define VARNELLE_HOSTLIB_PROGRAM_PATH_H

#include <filesystem>
#include <string_view>

namespace varnelle::host {

// A name with a slash is a path, absolute or from the working folder; a bare name is the first
// executable file of that name in the folders of `search_path` (PATH's value: folders separated
// by ':', an empty one being the working folder). The file found, its links resolved, or empty
// when there is none.
std::filesystem::path program_from_name(std::string_view name, std::string_view search_path);

}  // namespace varnelle::host

#endif
