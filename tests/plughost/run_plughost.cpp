// SPDX-License-Identifier: MIT
#include "run_plughost.h"

#include "hostlib/module_loader.h"
#include "image_fixtures.h"
#include "platform/path_text.h"

namespace varnelle::test {

// Runs programs built beside the tests and turns a run into an exit code and two strings. The
// plughost runs go through run_and_capture, which sends their output to files in a scratch folder,
// reads these back and deletes them. It starts the program by run_built_program, which takes the
// words of command_for, the emulator's first if there are any, and hands them to the system's own
// run_program. The two file names are fixed, so runs at the same time need scratch folders of
// their own.
std::vector<std::string> command_for(const std::filesystem::path& program) {
    // VARNELLE_TEST_EMULATOR: the emulator's words, each ended by a newline; empty when the tests
    // run natively.
    std::vector<std::string> command;
    const std::string emulator = VARNELLE_TEST_EMULATOR;
    // A word counts only with its newline: "a\nb\n" gives "a" and "b", and text after the last
    // newline is dropped.
    for (std::size_t at = 0, end = 0; (end = emulator.find('\n', at)) != std::string::npos;
         at = end + 1)
        command.push_back(emulator.substr(at, end - at));
    command.push_back(program.string());
    return command;
}

int run_built_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                      const std::filesystem::path& folder,
                      const std::filesystem::path& input_file) {
    std::vector<std::string> command = command_for(program);
    command.insert(command.end(), args.begin(), args.end());
    // The list has at least the program, so front() is valid. It is copied before the erase; with
    // an emulator, the program becomes the first argument.
    const std::filesystem::path first = command.front();
    command.erase(command.begin());
    return run_program(first, command, out_file, err_file, folder, input_file);
}

std::filesystem::path plughost_program() { return host::executable_directory() / PLUGHOST_PROGRAM; }

std::filesystem::path plughost_faults_program() {
    return host::executable_directory() / PLUGHOST_FAULTS_PROGRAM;
}

namespace {

RunResult run_and_capture(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& scratch, const std::filesystem::path& folder,
                          const std::filesystem::path& input_file) {
    const auto out_file = scratch / "stdout.txt";
    const auto err_file = scratch / "stderr.txt";
    RunResult result;
    result.exit_code = run_built_program(program, args, out_file, err_file, folder, input_file);
    result.out = file_bytes(out_file);
    result.err = file_bytes(err_file);
    // Tests list the scratch folder to see what the program left there, so the captures must not
    // stay.
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
}

}  // namespace

RunResult run_plughost(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    return run_plughost(plughost_program(), args, scratch);
}

RunResult run_plughost(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch) {
    // Empty paths: the run keeps this process's working folder and gets no input.
    return run_and_capture(program, args, scratch, {}, {});
}

RunResult run_plughost_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::filesystem::path& scratch,
                          const std::filesystem::path& input_file) {
    return run_and_capture(plughost_program(), args, scratch, folder, input_file);
}

RunResult filter_into_fresh_folder(const std::filesystem::path& scratch, const std::string& name) {
    std::filesystem::remove_all(scratch / "out");
    std::filesystem::create_directories(scratch / "out");
    const auto input = scratch / "small.png";
    // Later calls with the same scratch folder use the image again.
    if (!std::filesystem::exists(input))
        write_png_file(input, noise_image(6, 4, 14));
    // The name goes through path_from_utf8 because Windows reads a plain narrow string in the
    // system's code page, which would spoil other scripts.
    return run_plughost({"apply", plughost::utf8_of(input),
                         plughost::utf8_of(scratch / "out" / plughost::path_from_utf8(name))},
                        scratch);
}

}  // namespace varnelle::test
