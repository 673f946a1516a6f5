// SPDX-License-Identifier: MIT
// plughost check: a module's behaviour against what the interface promises a host, each check in
// a child process of its own with a time limit, so that a module that crashes or hangs fails that
// check and no more.
#ifndef VARNELLE_PLUGHOST_CHECK_COMMAND_H
#define VARNELLE_PLUGHOST_CHECK_COMMAND_H

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace varnelle::plughost {

struct CheckResult {
    enum class Outcome { passed, failed, skipped };
    std::string name;
    Outcome outcome = Outcome::failed;
    std::string detail;
};

// What a check's child process reported and how it ended, as that check's result.
CheckResult check_result(std::string name, const ChildRun& run, std::chrono::seconds limit);

// Runs every check on the module and prints a line each (JSON instead with `json`); kExitOk when
// none failed, else kExitFailed.
int run_checks(std::ostream& out, const std::filesystem::path& module, bool json,
               std::chrono::seconds limit);

// The child's side on a system where run_checks starts the program again (plughost run-check
// NAME --module PATH): runs that one check here.
int run_one_check_in_child(const std::string& name, const std::filesystem::path& module);

}  // namespace varnelle::plughost

#endif
