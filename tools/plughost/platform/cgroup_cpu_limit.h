// SPDX-License-Identifier: MIT
// A Linux control group's CPU quota, as processors: a group may run its processes for Q
// microseconds in every period of P, so that no more than Q / P processors' worth of them run at
// once, whatever the affinity mask allows. Both versions of control groups: cpu.max (version 2)
// and cpu.cfs_quota_us with cpu.cfs_period_us (the version 1 cpu controller).
#ifndef VARNELLE_PLUGHOST_PLATFORM_CGROUP_CPU_LIMIT_H
#define VARNELLE_PLUGHOST_PLATFORM_CGROUP_CPU_LIMIT_H

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnelle::plughost {

// A file's text, or none when it cannot be read.
using ReadText = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// From the process's /proc/self/cgroup and /proc/self/mountinfo, with `read` for the groups' own
// files: the smallest quota among the process's group and the groups above it, in processors,
// rounded up; none when no group sets one or the groups cannot be found.
std::optional<unsigned> cgroup_cpu_limit(std::string_view self_cgroup, std::string_view mountinfo,
                                         const ReadText& read);

// The same for this process, from /proc.
std::optional<unsigned> cgroup_cpu_limit();

}  // namespace varnelle::plughost

#endif
