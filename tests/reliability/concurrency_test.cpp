// SPDX-License-Identifier: MIT
// Every export and operation called from several threads at once, on objects of their own and on
// one shared object, with records and buffers of their own and a shared read-only source and
// record. Expected results come from single-threaded runs first; each thread compares its own.
// Under ThreadSanitizer (the tsan preset) a data race inside the module fails the test too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reliability/module_answers.h"
#include "reliability/rendezvous.h"
#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

// More threads than this machine has cores, so calls interleave at arbitrary points.
constexpr int kThreads = 6;
constexpr int kRounds = 200;
constexpr int kObjectsPerThread = 8;
constexpr std::int32_t kWidth = 67;  // odd, and longer than two vectors of any width
constexpr std::int32_t kHeight = 3;
constexpr std::size_t kImageBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

std::vector<std::uint8_t> seeded_image(std::uint32_t seed) {
    std::vector<std::uint8_t> image(kImageBytes);
    for (auto& byte : image) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return image;
}

// What one thread works on: its own source, colour and expected results.
struct ThreadWork {
    std::vector<std::uint8_t> source;
    double color = 0.0;
    std::vector<std::uint8_t> expected_own;
    std::vector<std::string> failures;
};

class ConcurrencyTest : public PluginTestBase {
protected:
    std::vector<std::uint8_t> process_once(IPlugin& plugin, const std::vector<std::uint8_t>& source,
                                           const PluginParameter& parameter) {
        std::vector<std::uint8_t> destination(kImageBytes, 0);
        plugin.Process(destination.data(), source.data(), kWidth, kHeight, &parameter);
        return destination;
    }
};

TEST_F(ConcurrencyTest, EveryCallFromManyThreadsGivesTheSingleThreadedResult) {
    // Single-threaded first: the answers every thread must see.
    const ModuleAnswers expected = observe_module(exports(), *plugin_);
    const std::vector<std::uint8_t> shared_source = seeded_image(99);
    PluginParameter shared_record;
    plugin_->GetParameter(&shared_record, 0);
    const std::vector<std::uint8_t> expected_shared =
        process_once(*plugin_, shared_source, shared_record);

    std::vector<ThreadWork> work(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ThreadWork& w = work[static_cast<std::size_t>(t)];
        w.source = seeded_image(static_cast<std::uint32_t>(t + 1));
        w.color = 1327728.0 + 40503.0 * t;  // a different colour per thread
        PluginParameter own{};
        own.value = w.color;
        w.expected_own = process_once(*plugin_, w.source, own);
    }

    IPlugin* const shared = plugin_;
    std::vector<std::vector<IPlugin*>> batches(kThreads);
    Rendezvous start(kThreads);
    Rendezvous batches_made(kThreads);

    auto run = [&](int t) {
        ThreadWork& w = work[static_cast<std::size_t>(t)];
        std::vector<IPlugin*>& batch = batches[static_cast<std::size_t>(t)];
        auto check = [&](bool ok, int round, const std::string& what) {
            if (!ok) {
                w.failures.push_back("round " + std::to_string(round) + ": " + what);
            }
        };
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // Create_Plugin from every thread at once: objects alive together are all distinct.
            for (int i = 0; i < kObjectsPerThread; ++i) {
                batch.push_back(exports().create());
            }
            batches_made.arrive_and_wait();
            std::vector<IPlugin*> alive{shared};
            for (const auto& b : batches) {
                alive.insert(alive.end(), b.begin(), b.end());
            }
            std::sort(alive.begin(), alive.end());
            check(std::adjacent_find(alive.begin(), alive.end()) == alive.end(), round,
                  "two live objects share an address");
            batches_made.arrive_and_wait();  // nobody reads the batches past here

            // Every export and operation, on an own object and on the shared one.
            for (IPlugin* plugin :
                 {batch[static_cast<std::size_t>(round) % batch.size()], shared}) {
                const std::string difference =
                    first_difference(observe_module(exports(), *plugin), expected);
                check(difference.empty(), round, difference + " differs");
            }

            // Process on own buffers: from the shared source with the shared record, and in
            // place on an own copy with an own record.
            IPlugin& own_object = *batch.front();
            check(process_once(round % 2 ? *shared : own_object, shared_source, shared_record) ==
                      expected_shared,
                  round, "shared source and record");
            PluginParameter own_record{};
            own_record.value = w.color;
            std::vector<std::uint8_t> in_place = w.source;
            (round % 2 ? own_object : *shared)
                .Process(in_place.data(), in_place.data(), kWidth, kHeight, &own_record);
            for (std::size_t i = 0; i < kImageBytes; i += 4) {
                // Alpha is the source's own, since the source is the destination.
                in_place[i + 3] = 0;
            }
            check(in_place == w.expected_own, round, "in-place own image");

            for (IPlugin* plugin : batch) {
                exports().release(plugin);
            }
            batch.clear();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(run, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<std::string>& failures = work[static_cast<std::size_t>(t)].failures;
        EXPECT_TRUE(failures.empty()) << "thread " << t << ": " << failures.size()
                                      << " failures, first: " << failures.front();
    }
}

}  // namespace
}  // namespace varnelle::test
