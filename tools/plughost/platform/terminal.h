// SPDX-License-Identifier: MIT
// Whether the progress line has a terminal to be drawn on.
#ifndef VARNELLE_PLUGHOST_PLATFORM_TERMINAL_H
#define VARNELLE_PLUGHOST_PLATFORM_TERMINAL_H

namespace varnelle::plughost {

// True when stderr, where the line goes, is a terminal that takes its escape sequences
// (a carriage return, then erasing to the end of the line).
bool stderr_is_terminal();

}  // namespace varnelle::plughost

#endif
