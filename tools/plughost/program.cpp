// SPDX-License-Identifier: MIT
// plughost as a whole: reads the command line, loads the module and runs info or apply on image
// files, turning every failure into its message and exit status.
#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "apply_command.h"
#include "check_command.h"
#include "command_line.h"
#include "help_text.h"
#include "hostlib/module_loader.h"
#include "info_command.h"
#include "module_location.h"
#include "platform/atomic_output.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

// What the program printed must all have reached standard output (a full disk, a closed pipe): a
// failure there is the program's failure, whatever it did besides.
int with_output_written(int status) {
    errno = 0;
    if (std::cout.flush())
        return status;
    const int error = errno;
    std::cerr << "plughost: cannot write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return kExitFailed;
}

int run_command(const Options& options, std::string_view program_name) {
    if (options.command == Command::help) {
        std::cout << usage_text();
        return kExitOk;
    }
    if (options.command == Command::version) {
        std::cout << "plughost " PLUGHOST_VERSION "\n";
        return kExitOk;
    }
    try {
        const std::filesystem::path module_path = options.module_path.empty()
                                                      ? default_module(program_name)
                                                      : path_from_utf8(options.module_path);
        // The module is loaded by each check's child alone: whatever it does, this process lives.
        if (options.command == Command::check) {
            return run_checks(std::cout, module_path, options.json,
                              std::chrono::seconds(options.time_limit));
        }
        if (options.command == Command::run_check)
            return run_one_check_in_child(options.check_name, module_path);
        install_interrupt_cleanup();
        const varnelle::host::LoadedModule module(module_path);
        if (options.command == Command::info) {
            print_info(std::cout, module);
            return kExitOk;
        }
        return run_apply(options, module);
    } catch (const std::bad_alloc&) {
        std::cerr << "plughost: not enough memory\n";
        return kExitFailed;
    } catch (const std::exception& error) {
        std::cerr << "plughost: " << error.what() << '\n';
        return kExitFailed;
    }
}

}  // namespace

int run_program(std::string_view program_name, std::span<const std::string_view> args) {
    // Standard output carries little (the help, info, a batch's summary): held whole until the
    // end, a failure to write it comes at with_output_written's flush, where its reason is known,
    // and not at some earlier write that only marks the stream as failed.
    // The buffer is given: with none, the C library keeps its own size, whatever is asked.
    static char output_buffer[std::size_t{1} << 16];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    Options options;
    try {
        options = parse_command_line(args);
    } catch (const UsageError& error) {
        std::cerr << "plughost: " << error.what() << "\nTry 'plughost --help'.\n";
        return kExitUsage;
    }
    return with_output_written(run_command(options, program_name));
}

}  // namespace varnelle::plughost
