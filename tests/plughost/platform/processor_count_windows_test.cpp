// SPDX-License-Identifier: MIT
// The default of --jobs follows the processors of the process's affinity mask, which a program it
// starts inherits.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "image_fixtures.h"
#include "platform/processor_count.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

// The lowest `count` processors of a mask.
DWORD_PTR lowest(DWORD_PTR mask, unsigned count) {
    DWORD_PTR kept = 0;
    for (unsigned i = 0; i < count && mask != 0; ++i) {
        const DWORD_PTR bit = mask & (~mask + 1);
        kept |= bit;
        mask &= ~bit;
    }
    return kept;
}

using ProcessorCountTest = ScratchFolderTest;

TEST_F(ProcessorCountTest, FollowsTheProcessAffinityMask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    for (const unsigned count : {1u, 2u}) {
        if (std::popcount(static_cast<ULONG_PTR>(process)) < static_cast<int>(count))
            break;
        ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest(process, count)));
        EXPECT_EQ(plughost::usable_processors(), count);
        const RunResult run = run_plughost({"--help"}, dir_);
        EXPECT_TRUE(contains(run.out, "may use, here " + std::to_string(count) + ")"))
            << count << ":\n"
            << run.out;
    }
    SetProcessAffinityMask(GetCurrentProcess(), process);
}

}  // namespace
}  // namespace varnelle::test
