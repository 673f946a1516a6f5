// SPDX-License-Identifier: MIT
// The checks plughost check runs on a module: one row each, in the order they run. A check runs
// in a child process of its own (check_command.h), so it may crash or hang with the module.
#ifndef VARNELLE_PLUGHOST_CHECK_MODULE_CHECKS_H
#define VARNELLE_PLUGHOST_CHECK_MODULE_CHECKS_H

#include <filesystem>
#include <span>
#include <string_view>

#include "check/check_support.h"

namespace varnelle::plughost::check {

struct ModuleCheck {
    std::string_view name;
    std::string_view passed;  // what a pass has shown, for its line
    // Returns when the check passes; throws Failure or Skip otherwise.
    void (*run)(const std::filesystem::path& module, Steps& steps);
};

std::span<const ModuleCheck> module_checks();

// Null when there is none of that name.
const ModuleCheck* module_check_named(std::string_view name);

// Runs one check here and reports its steps and verdict; the exit status for the child.
int run_check_here(const ModuleCheck& check, const std::filesystem::path& module,
                   ChildReport& report);

// The checks of the table, each in the file of its kind.
void check_exports(const std::filesystem::path& module, Steps& steps);
void check_objects(const std::filesystem::path& module, Steps& steps);
void check_constant_answers(const std::filesystem::path& module, Steps& steps);
void check_identifier(const std::filesystem::path& module, Steps& steps);
void check_name(const std::filesystem::path& module, Steps& steps);
void check_parameter_record(const std::filesystem::path& module, Steps& steps);
void check_alpha(const std::filesystem::path& module, Steps& steps);
void check_bounds(const std::filesystem::path& module, Steps& steps);
void check_empty_image(const std::filesystem::path& module, Steps& steps);
void check_in_place(const std::filesystem::path& module, Steps& steps);
void check_bands(const std::filesystem::path& module, Steps& steps);
void check_threads(const std::filesystem::path& module, Steps& steps);
void check_deterministic(const std::filesystem::path& module, Steps& steps);

}  // namespace varnelle::plughost::check

#endif
