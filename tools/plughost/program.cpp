// SPDX-License-Identifier: MIT
// plughost: loads a filter plug-in module and filters PNG and JPEG files with it.
#include "program.h"

#include <exception>
#include <iostream>

#include "apply_command.h"
#include "atomic_output.h"
#include "command_line.h"
#include "hostlib/module_loader.h"
#include "info_command.h"
#include "module_location.h"
#include "path_text.h"

namespace varnelle::plughost {

int run_program(std::span<const std::string_view> args) {
    Options options;
    try {
        options = parse_command_line(args);
    } catch (const UsageError& error) {
        std::cerr << "plughost: " << error.what() << "\nTry 'plughost --help'.\n";
        return kExitUsage;
    }
    if (options.command == Command::help) {
        std::cout << usage_text();
        return kExitOk;
    }
    if (options.command == Command::version) {
        std::cout << "plughost " PLUGHOST_VERSION "\n";
        return kExitOk;
    }
    install_interrupt_cleanup();
    try {
        const varnelle::host::LoadedModule module(
            options.module_path.empty() ? default_module() : path_from_utf8(options.module_path));
        if (options.command == Command::info) {
            print_info(std::cout, module);
            return std::cout.flush() ? kExitOk : kExitFailed;
        }
        return run_apply(options, module);
    } catch (const std::exception& error) {
        std::cerr << "plughost: " << error.what() << '\n';
        return kExitFailed;
    }
}

}  // namespace varnelle::plughost
