// SPDX-License-Identifier: MIT
// A reusable meeting point for a fixed number of threads. std::barrier would do, but the
// MinGW-w64 build of libstdc++ 12 never releases its waiters under Wine.
#ifndef VARNELLE_TESTS_RELIABILITY_RENDEZVOUS_H
#define VARNELLE_TESTS_RELIABILITY_RENDEZVOUS_H

#include <condition_variable>
#include <mutex>

namespace varnelle::test {

class Rendezvous {
public:
    explicit Rendezvous(int threads) : threads_(threads) {}

    // Returns once all threads have arrived; usable again straight away.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const long generation = generation_;
        if (++arrived_ == threads_) {
            arrived_ = 0;
            ++generation_;
            all_arrived_.notify_all();
            return;
        }
        all_arrived_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const int threads_;
    int arrived_ = 0;
    long generation_ = 0;
};

}  // namespace varnelle::test

#endif
