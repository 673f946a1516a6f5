// SPDX-License-Identifier: MIT
// The whole of plughost once the system has handed over its arguments.
#ifndef VARNELLE_PLUGHOST_PROGRAM_H
#define VARNELLE_PLUGHOST_PROGRAM_H

#include <span>
#include <string_view>

namespace varnelle::plughost {

// `program_name` is the name the program was started by (argv[0]), where it may be found when the
// system cannot say; args excludes it. File names in them are UTF-8 on every system. Returns the
// exit status.
int run_program(std::string_view program_name, std::span<const std::string_view> args);

}  // namespace varnelle::plughost

#endif
