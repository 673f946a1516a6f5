// SPDX-License-Identifier: MIT
// A point where a fixed number of threads wait for one another, so that what they do next they do
// at once. std::barrier would do, but the MinGW-w64 build of libstdc++ 12 can lose its wake-up: a
// waiter that has found the phase unchanged, and not yet slept on the condition variable, misses
// the last arrival's notification and sleeps for good.
#ifndef VARNELLE_PLUGHOST_PLATFORM_MEETING_POINT_H
#define VARNELLE_PLUGHOST_PLATFORM_MEETING_POINT_H

#include <condition_variable>
#include <mutex>

namespace varnelle::plughost {

class MeetingPoint {
public:
    explicit MeetingPoint(int threads) : threads_(threads) {}
    MeetingPoint(const MeetingPoint&) = delete;
    MeetingPoint& operator=(const MeetingPoint&) = delete;

    // Returns once `threads` calls have arrived since the last meeting; usable again at once.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const unsigned long meeting = meetings_;
        if (++arrived_ == threads_) {
            arrived_ = 0;
            ++meetings_;
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [&] { return meetings_ != meeting; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const int threads_;
    int arrived_ = 0;
    unsigned long meetings_ = 0;
};

}  // namespace varnelle::plughost

#endif
