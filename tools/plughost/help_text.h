// SPDX-License-Identifier: MIT
// plughost --help, made from the table of commands and options.
#ifndef VARNELLE_PLUGHOST_HELP_TEXT_H
#define VARNELLE_PLUGHOST_HELP_TEXT_H

#include <string>

namespace varnelle::plughost {

std::string usage_text();

}  // namespace varnelle::plughost

#endif
