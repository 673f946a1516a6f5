// SPDX-License-Identifier: MIT
#include "check/module_checks.h"

#include <exception>
#include <string>

namespace varnelle::plughost::check {
namespace {

// One table drives everything here: its row order is the order run_checks starts the checks and
// prints their lines, and the same rows serve the lookup by name. A check that returns has passed,
// and one that throws has not. run_check_here turns either outcome into a verdict line in the
// child's report, which check_result later reads.
constexpr ModuleCheck kChecks[] = {
    {"exports", "the five exports resolve (on Windows, as ordinals 1-5 in alphabetical order)",
     check_exports},
    {"objects", "distinct objects, never null; Release_Plugin(NULL) does nothing", check_objects},
    {"constant-answers",
     "the same on every call, object and thread; texts at one address; none negative",
     check_constant_answers},
    {"identifier", "GetPluginID is three labels of a-z and -, joined by dots", check_identifier},
    {"name", "GetPluginName gives the text GetName gives", check_name},
    {"parameter-record",
     "GetParameter writes the name and the five numbers, nothing from offset 292 on",
     check_parameter_record},
    {"alpha", "Process keeps the destination's alpha", check_alpha},
    {"bounds", "Process stays inside its buffers, and writes neither the source nor the record",
     check_bounds},
    {"empty-image", "a width or height of 0 or less touches neither buffer", check_empty_image},
    {"in-place", "in place gives what separate buffers give", check_in_place},
    {"bands", "bands of rows give what one call gives", check_bands},
    {"threads", "8 threads at once, on one object and on several, give what one thread gives",
     check_threads},
    {"deterministic", "the same arguments give the same pixels, whatever the destination held",
     check_deterministic},
};

}  // namespace

std::span<const ModuleCheck> module_checks() { return kChecks; }

// The match is exact, and the pointer stays valid because the table is static.
const ModuleCheck* module_check_named(std::string_view name) {
    for (const ModuleCheck& check : kChecks) {
        if (check.name == name)
            return &check;
    }
    return nullptr;
}

int run_check_here(const ModuleCheck& check, const std::filesystem::path& module,
                   ChildReport& report) {
    Steps steps(report);
    // Failure and Skip derive from std::exception too, so their handlers must stand before the
    // general one, or a skip would be reported as a failure.
    try {
        check.run(module, steps);
        // Reached once run has returned, when a CheckedModule local to the check is already gone:
        // a crash while releasing or unloading comes before any "passed".
        steps.verdict("passed", std::string(check.passed));
    } catch (const Failure& failure) {
        steps.verdict("failed", failure.what());
    } catch (const Skip& skip) {
        steps.verdict("skipped", skip.what());
    } catch (const std::exception& error) {
        // A module's C++ exception through the interface (Create_Plugin's std::bad_alloc, say).
        steps.verdict("failed", std::string("an exception left the module: ") + error.what());
    }
    // Zero after a failed check too: check_result overrides the verdict of a child that exits with
    // another code.
    return 0;
}

}  // namespace varnelle::plughost::check
