// SPDX-License-Identifier: MIT
// Work items done on several threads at once and handed on strictly in order: the bands of one
// PNG's image data, the files of a batch.
#ifndef VARNELLE_PLUGHOST_PLATFORM_ORDERED_WORK_H
#define VARNELLE_PLUGHOST_PLATFORM_ORDERED_WORK_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace varnelle::plughost {

// Calls produce(i) for every i below count, on `threads` threads, and consume(i, result) on the
// calling thread in order 0, 1, 2, ... as each result is ready. Producers run at most 2 * threads
// items ahead of the consumer, which bounds the results held at once. An exception from produce(i)
// is thrown from here when item i's turn comes; one from consume is thrown at once. Either way the
// remaining items are abandoned and every thread has ended before this returns or throws.
template <typename Result, typename Produce, typename Consume>
void run_in_order(std::size_t count, unsigned threads, Produce&& produce, Consume&& consume) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            Result result = produce(i);
            consume(i, result);
        }
        return;
    }
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool ready = false;
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next_to_take = 0;
    std::size_t next_to_consume = 0;
    bool stop = false;
    const std::size_t window = 2 * static_cast<std::size_t>(threads);

    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return stop || next_to_take >= count || next_to_take < next_to_consume + window;
                });
                if (stop || next_to_take >= count)
                    return;
                i = next_to_take++;
            }
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(produce(i));
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                slots[i].result = std::move(result);
                slots[i].error = error;
                slots[i].ready = true;
            }
            changed.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    auto stop_all = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        workers.clear();  // joins
    };
    try {
        workers.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back(work);
        for (std::size_t i = 0; i < count; ++i) {
            Slot slot;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return slots[i].ready; });
                slot = std::move(slots[i]);
                ++next_to_consume;
            }
            changed.notify_all();
            if (slot.error)
                std::rethrow_exception(slot.error);
            consume(i, *slot.result);
        }
    } catch (...) {
        stop_all();
        throw;
    }
    stop_all();
}

}  // namespace varnelle::plughost

#endif
