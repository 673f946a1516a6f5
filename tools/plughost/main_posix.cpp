// SPDX-License-Identifier: MIT
// plughost's entry point on POSIX systems, where arguments arrive as the bytes of file names.
#include <string_view>
#include <vector>

#include "program.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return varnelle::plughost::run_program(argc > 0 ? argv[0] : "", args);
}
