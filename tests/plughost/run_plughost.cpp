// SPDX-License-Identifier: MIT
#include "run_plughost.h"

#include <sys/wait.h>

#include <cstdlib>

#include "image_fixtures.h"

namespace varnelle::test {
namespace {

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

const char* plughost_program() { return PLUGHOST_PROGRAM; }

RunResult run_plughost(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    return run_program(plughost_program(), args, scratch);
}

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& scratch) {
    const auto out_file = scratch / "stdout.txt";
    const auto err_file = scratch / "stderr.txt";
    std::string command = shell_quoted(program.string());
    for (const std::string& arg : args)
        command += " " + shell_quoted(arg);
    command += " >" + shell_quoted(out_file.string()) + " 2>" + shell_quoted(err_file.string()) +
               " </dev/null";
    const int status = std::system(command.c_str());
    RunResult result;
    if (status != -1 && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.out = file_bytes(out_file);
    result.err = file_bytes(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
}

}  // namespace varnelle::test
