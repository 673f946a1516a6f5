// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "platform/terminal.h"

namespace varnelle::plughost {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace varnelle::plughost
