// SPDX-License-Identifier: MIT
// How many processors this process may use: what --jobs means by default.
#ifndef VARNELLE_PLUGHOST_PLATFORM_PROCESSOR_COUNT_H
#define VARNELLE_PLUGHOST_PLATFORM_PROCESSOR_COUNT_H

namespace varnelle::plughost {

// The processors of the process's affinity mask (taskset, start /affinity, a container's CPU
// set), fewer where a Linux control group's CPU quota gives it less time than they have (a
// container's --cpus); the machine's count only where the system tells neither. At least 1.
unsigned usable_processors();

}  // namespace varnelle::plughost

#endif
