// SPDX-License-Identifier: MIT
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include "platform/cgroup_cpu_limit.h"
#include "platform/processor_count.h"

namespace varnelle::plughost {
namespace {

struct FreeCpuSet {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The CPUs of the calling thread's affinity mask, which a new process's first thread inherits;
// none when the system won't say. The set grows until it holds every CPU the kernel has.
std::optional<unsigned> affinity_count() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, FreeCpuSet> set(CPU_ALLOC(cpus));
        if (!set)
            return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0)
            return static_cast<unsigned>(CPU_COUNT_S(size, set.get()));
        if (errno != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

unsigned usable_processors() {
    unsigned processors = affinity_count().value_or(std::thread::hardware_concurrency());
    if (const std::optional<unsigned> quota = cgroup_cpu_limit())
        processors = std::min(processors, *quota);
    return std::max(processors, 1u);
}

}  // namespace varnelle::plughost
