// SPDX-License-Identifier: MIT
#include "run_plughost.h"

#include <sys/wait.h>

#include <cstdlib>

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

int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
    std::string command = shell_quoted(program.string());
    for (const std::string& arg : args)
        command += " " + shell_quoted(arg);
    command += " >" + shell_quoted(out_file.string()) + " 2>" + shell_quoted(err_file.string()) +
               " </dev/null";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varnelle::test
