// SPDX-License-Identifier: MIT
// How the helper calls Process, several callers at once, and the arguments it refuses.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "order_images.h"

namespace varnelle::test {
namespace {

// Stands in for the object: records each Process call's pixels, then calls the module's.
struct CountingProcess {
    const ModuleProcess* module;
    // Process may be entered from several threads at once, so appends to calls need this lock. The
    // test reads calls only after the helper has returned.
    std::mutex lock;
    // Pixels per call, in the order the threads got the lock. That order can change from run to
    // run, so the test uses only the sum and the number of entries.
    std::vector<std::size_t> calls;
};

// Has the signature of the module's Process, so the helper can be given it with a CountingProcess
// as the object.
void counting_process(void* object, std::uint8_t* destination, const std::uint8_t* source,
                      std::int32_t width, std::int32_t height, const PluginParameter* parameters) {
    auto* counting = static_cast<CountingProcess*>(object);
    {
        // Held for the append alone. Were it still held during the module's Process below, the
        // threads' calls would run one after another.
        std::lock_guard<std::mutex> hold(counting->lock);
        counting->calls.push_back(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height));
    }
    // The module must get its own object here; the pointer this function received is the
    // CountingProcess.
    counting->module->process()(counting->module->object(), destination, source, width, height,
                                parameters);
}

// The tests share one ModuleProcess, made before the first of them and dropped after the last, so
// it mustn't carry state from one test to another.
class CallsTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { module_ = std::make_unique<ModuleProcess>(); }
    static void TearDownTestSuite() { module_.reset(); }

protected:
    static inline std::unique_ptr<ModuleProcess> module_;
};

// Random pixels into image, and the module's BGRA result for them.
std::vector<std::uint8_t> fill_and_filter(const ModuleProcess& module, OrderImage& image,
                                          double value, unsigned seed) {
    // The same seed gives the same pixels again, which the test with eight callers relies on to
    // refill its images.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bgra(image.pixels() * 4);
    for (std::size_t p = 0; p < image.pixels(); ++p) {
        // One 32-bit draw gives all four channels, blue from the low byte and alpha from the high
        // one.
        const std::uint32_t bits = random();
        const std::array<std::uint8_t, 4> pixel = {
            static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
        // A 3-byte image drops the alpha here, while bgra keeps it. The module therefore filters
        // four channels, and a comparison has to leave out the fourth.
        image.set(p, pixel);
        std::copy(pixel.begin(), pixel.end(), &bgra[p * 4]);
    }
    module.filter_bgra(bgra, value);
    return bgra;
}

// Compares as many channels as the order stores. In RGB and BGR that is blue, green and red, since
// get() gives 0 for the missing alpha and bgra holds a real one.
bool holds(const OrderImage& image, const std::vector<std::uint8_t>& bgra) {
    const std::size_t compared = order_bytes(image.order());
    for (std::size_t p = 0; p < image.pixels(); ++p) {
        const auto got = image.get(p);
        if (!std::equal(got.begin(), got.begin() + compared, &bgra[p * 4])) {
            return false;
        }
    }
    return true;
}

TEST_F(CallsTest, ProcessCoversAWholeStepOrBandInEveryCall) {
    struct Case {
        std::int32_t order;
        bool in_place;
        Layout layout;
        std::size_t width, height;
        std::int32_t threads, step;
        std::size_t most_calls;  // what filtering at the step asks, bands' last steps included
    };
    // The limits follow from pixels, threads and step. 1000 x 300 is 300,000 pixels; on 2 threads
    // that is 150,000 a band, and 150,000 / 65,536 is about 2.3, so 3 calls a band and 6 in all.
    // 70001 x 2 is 140,002 pixels on one thread, about 2.1 steps, so 3 calls.
    const Case cases[] = {
        // BGRA where it lies: one call a band, however large.
        {VARNELLE_PIXELS_BGRA, true, {RowLayout::kPacked, 0, 0}, 1000, 300, 4, 0, 4},
        // Through the destination's rows, or a buffer: steps of 65,536 pixels across rows.
        {VARNELLE_PIXELS_RGBA, false, {RowLayout::kPacked, 0, 0}, 1000, 300, 2, 0, 6},
        {VARNELLE_PIXELS_BGRA, true, {RowLayout::kPadded, 4, 0}, 1000, 300, 2, 0, 6},
        {VARNELLE_PIXELS_RGB, true, {RowLayout::kPacked, 0, 0}, 70001, 2, 1, 0, 3},
        {VARNELLE_PIXELS_BGR, false, {RowLayout::kRowTable, 0, 0}, 3, 50000, 1, 0, 3},
        // Fewer pixels than a step: one call a thread.
        {VARNELLE_PIXELS_RGB, false, {RowLayout::kPacked, 0, 0}, 100, 100, 3, 0, 3},
    };
    for (const Case& c : cases) {
        OrderImage source(c.order, c.width, c.height, c.layout);
        // Worked out before the helper runs, because an in-place case overwrites the source's
        // pixels.
        const auto want = fill_and_filter(*module_, source, kSepia, 3);
        OrderImage other(c.order, c.width, c.height, c.layout);
        OrderImage& destination = c.in_place ? source : other;
        // New for each case, so that counts from one case don't leak into the next.
        CountingProcess counting{module_.get(), {}, {}};
        const PluginParameter record = module_->record(kSepia);
        const VarnellePixelRows from = source.rows();
        const VarnellePixelRows to = destination.rows();
        ASSERT_EQ(varnelle_pixels_filter(counting_process, &counting, &record, c.order,
                                         static_cast<std::int32_t>(c.width),
                                         static_cast<std::int32_t>(c.height), &from, &to, c.threads,
                                         c.step, -1),
                  VARNELLE_PIXELS_OK);
        const std::string what = std::string(order_name(c.order)) + " " + std::to_string(c.width) +
                                 " x " + std::to_string(c.height);
        EXPECT_TRUE(holds(destination, want)) << what;
        std::size_t total = 0;
        for (std::size_t n : counting.calls) {
            total += n;
        }
        // A pixel left out or handed over twice changes this sum. The pixel comparison above
        // covers a gap and a repeat that cancel out.
        EXPECT_EQ(total, c.width * c.height) << what;
        // An upper limit only: fewer, larger calls pass as well.
        EXPECT_LE(counting.calls.size(), c.most_calls) << what;
    }
}

TEST_F(CallsTest, CallersOnEightThreadsAtOnceEachGetTheirOwnResult) {
    const std::int32_t orders[] = {VARNELLE_PIXELS_BGRA, VARNELLE_PIXELS_RGBA, VARNELLE_PIXELS_BGR,
                                   VARNELLE_PIXELS_RGB};
    std::vector<std::thread> callers;
    // One slot a caller, so the threads write to separate ints and need no lock.
    std::vector<int> right(8, 0);
    for (int i = 0; i < 8; ++i) {
        // i is copied because the loop goes on changing it. The rest is captured by reference and
        // outlives the threads, which are joined below.
        callers.emplace_back([&, i] {
            const std::int32_t order = orders[i % 4];
            // Callers 0, 3 and 6 get kBeyondColors plus their number, the others kSepia, so a
            // value mixed up between callers shows in the pixels.
            const double value = i % 3 ? kSepia : kBeyondColors + i;
            OrderImage image(order, 257, 300 + 7 * i, {RowLayout::kPadded, 3, 1});
            const auto want = fill_and_filter(*module_, image, value, 10 + i);
            const PluginParameter record = module_->record(value);
            for (int round = 0; round < 5; ++round) {
                // The same pixels each round, filtered in place.
                OrderImage fresh(order, 257, 300 + 7 * i, {RowLayout::kPadded, 3, 1});
                fill_and_filter(*module_, fresh, value, 10 + i);
                const VarnellePixelRows fresh_rows = fresh.rows();
                // Three threads for each of the eight callers. A step of 1000 on rows of 257 ends
                // inside a row: 1000 = 3 x 257 + 229.
                varnelle_pixels_filter(module_->process(), module_->object(), &record, order, 257,
                                       300 + 7 * i, &fresh_rows, &fresh_rows, 3, 1000, -1);
                right[i] += holds(fresh, want);
            }
        });
    }
    // Joining comes before right is read, and before the thread objects are destroyed, which would
    // end the program if one were still joinable.
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(right[i], 5) << "caller " << i;
    }
}

TEST_F(CallsTest, RefusedArgumentsTouchNothing) {
    struct Case {
        const char* what;
        std::int32_t order, width, height, kernels, answer;
    };
    // Each case spoils one argument and keeps the others acceptable, so the answer can be tied to
    // that argument. Kernel set -1 is the value the accepted calls above pass; -2 and 99 are
    // refused.
    const Case cases[] = {
        {"order 4", 4, 8, 2, -1, VARNELLE_PIXELS_BAD_ORDER},
        {"order -1", -1, 8, 2, -1, VARNELLE_PIXELS_BAD_ORDER},
        {"width -1", VARNELLE_PIXELS_RGB, -1, 2, -1, VARNELLE_PIXELS_BAD_SIZE},
        {"height -1", VARNELLE_PIXELS_RGB, 8, -1, -1, VARNELLE_PIXELS_BAD_SIZE},
        {"kernel set 99", VARNELLE_PIXELS_RGB, 8, 2, 99, VARNELLE_PIXELS_BAD_KERNELS},
        {"kernel set -2", VARNELLE_PIXELS_RGB, 8, 2, -2, VARNELLE_PIXELS_BAD_KERNELS},
    };
    for (const Case& c : cases) {
        // Stays RGBA and 8 x 2 whatever the case claims, so all 16 pixels can be read back with
        // their alpha.
        OrderImage image(VARNELLE_PIXELS_RGBA, 8, 2, {RowLayout::kPacked, 0, 0});
        image.fill_pixels(0x5A);
        const PluginParameter record = module_->record(kSepia);
        const VarnellePixelRows rows = image.rows();
        EXPECT_EQ(varnelle_pixels_filter(module_->process(), module_->object(), &record, c.order,
                                         c.width, c.height, &rows, &rows, 2, 0, c.kernels),
                  c.answer)
            << c.what;
        for (std::size_t p = 0; p < image.pixels(); ++p) {
            EXPECT_EQ(image.get(p), (std::array<std::uint8_t, 4>{0x5A, 0x5A, 0x5A, 0x5A}))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace varnelle::test
