// SPDX-License-Identifier: MIT
#include "run_plughost.h"

#include "hostlib/module_loader.h"
#include "image_fixtures.h"

namespace varnelle::test {

std::filesystem::path plughost_program() { return host::executable_directory() / PLUGHOST_PROGRAM; }

RunResult run_plughost(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    const auto out_file = scratch / "stdout.txt";
    const auto err_file = scratch / "stderr.txt";
    RunResult result;
    result.exit_code = run_program(plughost_program(), args, out_file, err_file);
    result.out = file_bytes(out_file);
    result.err = file_bytes(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
}

}  // namespace varnelle::test
