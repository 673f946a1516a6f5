// SPDX-License-Identifier: MIT
// Everything a host can observe of one module through one object, gathered into a value, so runs
// on other threads or after reloading the module can be compared with a first, single-threaded
// run.
#ifndef VARNELLE_TESTS_RELIABILITY_MODULE_ANSWERS_H
#define VARNELLE_TESTS_RELIABILITY_MODULE_ANSWERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"

namespace varnelle::test {

struct ModuleAnswers {
    // The three queries.
    std::string plugin_name;
    std::string plugin_id;
    std::int32_t category = -1;
    // The object's texts and integer answers, in table order.
    std::string name;
    std::string description;
    std::vector<std::int32_t> integers;
    // The record GetParameter filled, byte for byte (its name area pre-filled with a pattern).
    std::vector<std::uint8_t> parameter_record;
    std::int32_t get_parameter_result = -1;
    // A fixed image processed with colours in range, beyond it and not a number.
    std::vector<std::uint8_t> processed;

    bool operator==(const ModuleAnswers&) const = default;
};

// Calls every export but Create_Plugin and Release_Plugin, and every operation of `plugin`,
// including those that answer nothing. Records and buffers are the caller's own.
ModuleAnswers observe_module(const host::ModuleExports& exports, IPlugin& plugin);

// The first field in which two observations differ, for failure messages; empty if none.
std::string first_difference(const ModuleAnswers& a, const ModuleAnswers& b);

}  // namespace varnelle::test

#endif
