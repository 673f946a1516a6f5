// SPDX-License-Identifier: MIT
// plughost apply: filters image files with a loaded module, several files side by side.
#ifndef VARNELLE_PLUGHOST_APPLY_COMMAND_H
#define VARNELLE_PLUGHOST_APPLY_COMMAND_H

#include "command_line.h"
#include "hostlib/module_loader.h"

namespace varnelle::plughost {

// Reports each failed file as one line on stderr, in the order of the inputs, and goes on with the
// rest. Returns kExitOk when every file was filtered, kExitFailed otherwise.
int run_apply(const Options& options, const host::LoadedModule& module);

}  // namespace varnelle::plughost

#endif
