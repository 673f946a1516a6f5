// SPDX-License-Identifier: MIT
// plughost info: everything a module says about itself through its exports and operations.
#ifndef VARNELLE_PLUGHOST_INFO_COMMAND_H
#define VARNELLE_PLUGHOST_INFO_COMMAND_H

#include <ostream>

#include "hostlib/module_loader.h"

namespace varnelle::plughost {

void print_info(std::ostream& out, const host::LoadedModule& module);

}  // namespace varnelle::plughost

#endif
