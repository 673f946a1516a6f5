// SPDX-License-Identifier: MIT
// Where plughost finds its module when none is named.
#ifndef VARNELLE_PLUGHOST_MODULE_LOCATION_H
#define VARNELLE_PLUGHOST_MODULE_LOCATION_H

#include <filesystem>
#include <string>
#include <string_view>

namespace varnelle::plughost {

// The module beside the program (a build tree, the Windows archive) if it is there, else the one
// in the installed layout (bin/plughost finding lib/varnelle/), else the one beside the program,
// so that the load error names a place the user knows. `program_name` (argv[0]) finds the program
// where the system cannot say where it is.
std::filesystem::path default_module(std::string_view program_name = {});

// That installed folder relative to the program's, with a trailing slash ("../lib/varnelle/"), or
// empty where the installed module is the one beside the program.
std::string installed_module_folder();

}  // namespace varnelle::plughost

#endif
