// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <bit>

#include "platform/processor_count.h"

namespace varnelle::plughost {

unsigned usable_processors() {
    // A process confined to one processor group has its mask there; one whose threads span groups
    // (more than 64 processors) gets two zero masks, and may use every active processor.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned processors = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        processors = static_cast<unsigned>(std::popcount(static_cast<ULONG_PTR>(process)));
    else
        processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return std::max(processors, 1u);
}

}  // namespace varnelle::plughost
