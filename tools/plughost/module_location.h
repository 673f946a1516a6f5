// SPDX-License-Identifier: MIT
// Where plughost finds its module when none is named.
#ifndef VARNELLE_PLUGHOST_MODULE_LOCATION_H
#define VARNELLE_PLUGHOST_MODULE_LOCATION_H

#include <filesystem>
#include <string>

namespace varnelle::plughost {

// The module beside the program (a build tree, the Windows archive) if it is there, else the one
// in the installed layout (bin/plughost finding lib/varnelle/), else the one beside the program,
// so that the load error names a place the user knows.
std::filesystem::path default_module();

// That installed folder relative to the program's, with a trailing slash ("../lib/varnelle/"), or
// empty where the installed module is the one beside the program.
std::string installed_module_folder();

}  // namespace varnelle::plughost

#endif
