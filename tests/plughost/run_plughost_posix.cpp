// SPDX-License-Identifier: MIT
#include "run_plughost.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace varnelle::test {
namespace {

// Runs programs through the shell. The command is built as one string, with paths and arguments
// passed through shell_quoted so that the shell takes them literally and only the operators added
// here act. std::system waits for the command to end, and its wait status is then reduced to an
// exit code. Environment changes made by set_environment reach the programs because the shell
// inherits them.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped
        // quote and opens again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                const std::filesystem::path& folder, const std::filesystem::path& input_file) {
    std::string command;
    // Only the shell changes folder, not the tests. The redirections come after the cd, so
    // relative file names are looked up in this folder; if the cd fails, the program does not run.
    if (!folder.empty())
        command = "cd " + shell_quoted(folder.string()) + " && ";
    command += shell_quoted(program.string());
    for (const std::string& arg : args)
        command += " " + shell_quoted(arg);
    // With /dev/null the program meets the end of its input at once instead of waiting on the
    // tests' own input.
    command += " >" + shell_quoted(out_file.string()) + " 2>" + shell_quoted(err_file.string()) +
               " <" + (input_file.empty() ? "/dev/null" : shell_quoted(input_file.string()));
    const int status = std::system(command.c_str());
    if (status == -1)
        throw std::runtime_error("cannot start a shell for " + program.string() + ": " +
                                 std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const std::filesystem::path& out_file,
                      const std::filesystem::path& err_file) {
    // The bytes from a file beside the output, through cat.
    const std::filesystem::path input_file = out_file.string() + ".input";
    {
        // The block closes the stream, so the bytes are on file before cat opens it.
        std::ofstream file(input_file, std::ios::binary);
        file << input;
    }
    // A pipeline's status is that of its last command, so the program's exit code comes back, not
    // cat's.
    std::string command =
        "cat " + shell_quoted(input_file.string()) + " | " + shell_quoted(program.string());
    for (const std::string& arg : args)
        command += " " + shell_quoted(arg);
    command += " >" + shell_quoted(out_file.string()) + " 2>" + shell_quoted(err_file.string());
    const int status = std::system(command.c_str());
    std::filesystem::remove(input_file);
    if (status == -1)
        throw std::runtime_error("cannot start a shell for " + program.string() + ": " +
                                 std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void set_environment(const std::string& name, const std::string& value) {
    // setenv with "" would leave the variable set but empty; the final 1 below replaces an
    // existing value.
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

std::string injected_error_text(const std::string& name) {
    static const std::map<std::string, int> codes = {
        {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EFBIG", EFBIG}, {"ENAMETOOLONG", ENAMETOOLONG},
        {"EIO", EIO},
    };
    // A name outside the table throws std::out_of_range.
    return std::strerror(codes.at(name));
}

bool injected_error_is_retried(const std::string& /*name*/) { return false; }

}  // namespace varnelle::test
