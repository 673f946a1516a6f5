// SPDX-License-Identifier: MIT
// Runs the built plughost program as a user would, capturing what it prints.
#ifndef VARNELLE_TESTS_PLUGHOST_RUN_PLUGHOST_H
#define VARNELLE_TESTS_PLUGHOST_RUN_PLUGHOST_H

#include <filesystem>
#include <string>
#include <vector>

namespace varnelle::test {

struct RunResult {
    int exit_code = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs plughost with these arguments; its output goes through files in `scratch`.
RunResult run_plughost(const std::vector<std::string>& args, const std::filesystem::path& scratch);

// The same with another copy of the program.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch);

// The program's path, for tests that start it themselves.
const char* plughost_program();

}  // namespace varnelle::test

#endif
