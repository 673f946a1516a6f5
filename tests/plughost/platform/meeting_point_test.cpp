// SPDX-License-Identifier: MIT
#include "platform/meeting_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varnelle::plughost {
namespace {

// Many meetings in a row, as plughost check's threads meet: each releases every thread, and none
// before the last has arrived. A lost wake-up shows as a test that never ends (std::barrier of the
// MinGW-w64 libstdc++ 12 under Wine hangs within a few dozen meetings).
TEST(MeetingPointTest, ReleasesEveryThreadOnlyOnceAllHaveArrived) {
    constexpr int kThreads = 8;
    constexpr int kMeetings = 1000;
    MeetingPoint meeting(kThreads);
    std::atomic<int> arrivals{0};
    std::vector<int> early(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                for (int m = 1; m <= kMeetings; ++m) {
                    arrivals.fetch_add(1);
                    meeting.arrive_and_wait();
                    if (arrivals.load() < m * kThreads)
                        ++early[static_cast<std::size_t>(i)];
                }
            });
        }
    }
    EXPECT_EQ(arrivals.load(), kThreads * kMeetings);
    EXPECT_EQ(early, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace varnelle::plughost
