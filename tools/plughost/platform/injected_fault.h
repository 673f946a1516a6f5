// SPDX-License-Identifier: MIT
// Failures made on purpose, in the test build only (plughost_faults, compiled with
// PLUGHOST_FAULT_INJECTION): the file operations of file_io.h fail their Nth call, counted over all
// threads, with a chosen error. The environment says which:
//   PLUGHOST_FAULT_AT=N         the call to fail; 0 fails none and prints the number of calls
//                               ("plughost: N file operations") on standard error at exit
//   PLUGHOST_FAULT_ERROR=NAME   ENOSPC, EACCES, EFBIG, ENAMETOOLONG or EIO; on Windows, the
//                               system's own error closest to each
// The shipped program has none of this: there the check is an inline that answers 0.
#ifndef VARNELLE_PLUGHOST_PLATFORM_INJECTED_FAULT_H
#define VARNELLE_PLUGHOST_PLATFORM_INJECTED_FAULT_H

#include <span>

#ifdef PLUGHOST_FAULT_INJECTION
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace varnelle::plughost {

struct FaultName {
    const char* name;
    unsigned long code;
};

#ifdef PLUGHOST_FAULT_INJECTION

namespace fault_detail {

struct Plan {
    bool counting = false;  // PLUGHOST_FAULT_AT=0
    unsigned long at = 0;
    unsigned long code = 0;
    std::atomic<unsigned long> calls{0};
    std::atomic<bool> removal_failed{false};  // the failed call was the removal of a file

    explicit Plan(std::span<const FaultName> names) {
        if (const char* at_text = std::getenv("PLUGHOST_FAULT_AT")) {
            at = std::strtoul(at_text, nullptr, 10);
            counting = at == 0;
        }
        const char* name = std::getenv("PLUGHOST_FAULT_ERROR");
        for (const FaultName& known : names) {
            if (name != nullptr && std::strcmp(name, known.name) == 0)
                code = known.code;
        }
        if (at != 0 && code == 0) {
            std::fputs("plughost: PLUGHOST_FAULT_ERROR names no known error\n", stderr);
            std::abort();
        }
    }
    ~Plan() {
        if (counting)
            std::fprintf(stderr, "plughost: %lu file operations\n", calls.load());
    }
};

inline Plan& plan(std::span<const FaultName> names) {
    static Plan instance(names);
    return instance;
}

}  // namespace fault_detail

// The error this call is to fail with, or 0. Called once per file operation.
inline unsigned long injected_fault(std::span<const FaultName> names) {
    fault_detail::Plan& plan = fault_detail::plan(names);
    return ++plan.calls == plan.at ? plan.code : 0;
}

// Records that the call that just failed was the removal of a file: a file the system refuses to
// remove is left, which no program can help.
inline void note_failed_removal(std::span<const FaultName> names) {
    fault_detail::plan(names).removal_failed = true;
}

// Whether the failure planned below hit the removal of a file. Defined with the operations.
bool injected_fault_hit_removal();

// For code that runs the program's parts in its own process (the apply fuzzer), in place of the
// environment: counting afresh from here, call `at` fails with the error named `name` (one of
// those above), and 0 fails none. Not while file operations run. Defined with the operations.
void plan_injected_fault(unsigned long at, const char* name);

// The same for the given table of names.
inline void plan_injected_fault(std::span<const FaultName> names, unsigned long at,
                                const char* name) {
    fault_detail::Plan& plan = fault_detail::plan(names);
    plan.counting = false;
    plan.code = 0;
    for (const FaultName& known : names) {
        if (std::strcmp(name, known.name) == 0)
            plan.code = known.code;
    }
    plan.at = plan.code == 0 ? 0 : at;
    plan.calls = 0;
    plan.removal_failed = false;
}

#else

inline unsigned long injected_fault(std::span<const FaultName> /*names*/) { return 0; }
inline void note_failed_removal(std::span<const FaultName> /*names*/) {}

#endif

}  // namespace varnelle::plughost

#endif
