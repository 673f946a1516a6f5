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

// Runs plughost with these arguments (UTF-8, file names included) and no input; its output goes
// through files in `scratch`.
RunResult run_plughost(const std::vector<std::string>& args, const std::filesystem::path& scratch);
// The same with another build of the program.
RunResult run_plughost(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch);

// Runs plughost in `folder`, the working folder of the run, with standard input read from
// `input_file` (none: no input).
RunResult run_plughost_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::filesystem::path& scratch,
                          const std::filesystem::path& input_file = {});

// Filters a small image into `scratch`/out/`name` (UTF-8), out/ made afresh.
RunResult filter_into_fresh_folder(const std::filesystem::path& scratch, const std::string& name);

// Runs a program with these arguments, no input, and its output into two files; the exit status,
// or -1 when it did not exit normally. One per system: run_plughost_posix.cpp, _windows.cpp.
// Optionally in another working folder, with standard input read from a file. Throws
// std::runtime_error, with the system's error, when the program cannot be started.
int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                const std::filesystem::path& folder = {},
                const std::filesystem::path& input_file = {});

// run_program with standard input through a pipe that holds these bytes, then ends.
int run_program_piped(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const std::filesystem::path& out_file,
                      const std::filesystem::path& err_file);

// The command line that starts a program built with the tests: the program itself, or the emulator
// that runs the tests (qemu-user, for another architecture) followed by the program.
std::vector<std::string> command_for(const std::filesystem::path& program);

// run_program for a program built with the tests, through that emulator when there is one.
int run_built_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                      const std::filesystem::path& folder = {},
                      const std::filesystem::path& input_file = {});

// Whether what the program printed holds this part.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A batch's summary without its timing: "N files: F filtered, E failed".
inline std::string summary_counts(const std::string& out) { return out.substr(0, out.find(';')); }

// The program built beside the tests, for tests that start it themselves.
std::filesystem::path plughost_program();

// The test build of the program, whose file operations fail on demand: see
// tools/plughost/platform/injected_fault.h.
std::filesystem::path plughost_faults_program();

// Sets a variable of this process's environment, which the programs it starts inherit; an empty
// value removes it.
void set_environment(const std::string& name, const std::string& value);

// What the system says of the error that the test build of the program is told to fail with by
// this name (ENOSPC, EACCES, EFBIG, ENAMETOOLONG, EIO), as the program words it.
std::string injected_error_text(const std::string& name);

// Whether the program tries a call again after this error, so that a single failure of it may
// pass unnoticed: on Windows, a rename refused while another program holds the target.
bool injected_error_is_retried(const std::string& name);

}  // namespace varnelle::test

#endif
