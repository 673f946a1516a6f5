// SPDX-License-Identifier: MIT
// Small images of every width up to past two vectors' worth of pixels, in each order and row
// layout, with steps that end anywhere in a row: each pixel as the module filters it in BGRA, and
// no byte outside the pixels touched. Once for each conversion set the processor runs.
#include <gtest/gtest.h>

#include <random>

#include "order_images.h"

namespace varnelle::test {
namespace {

// The parameter is the number of a conversion set. The module is loaded once for the suite and
// shared by the runs for all sets.
class LayoutTest : public ::testing::TestWithParam<std::int32_t> {
public:
    static void SetUpTestSuite() { module_ = std::make_unique<ModuleProcess>(); }
    static void TearDownTestSuite() { module_.reset(); }

protected:
    static inline std::unique_ptr<ModuleProcess> module_;
};

std::vector<std::size_t> widths() {
    std::vector<std::size_t> all;
    // Width 0 is included: an image without pixels must be accepted too, and its guard bytes left
    // alone.
    for (std::size_t w = 0; w <= 40; ++w) {
        all.push_back(w);
    }
    // Widths on and beside 48 and 64, then two longer rows.
    for (std::size_t w : {47, 48, 49, 63, 64, 65, 100, 257}) {
        all.push_back(w);
    }
    return all;
}

TEST_P(LayoutTest, EveryWidthLayoutAndStepGivesTheModulesPixelsAndTouchesNothingElse) {
    const std::int32_t kernels = GetParam();
    if (!varnelle_pixels_kernel_supported(kernels)) {
        GTEST_SKIP() << "this processor doesn't run " << varnelle_pixels_kernel_name(kernels);
    }
    // Seeded inside the test, so the images are the same for each conversion set and a failure in
    // one can be compared with the others.
    std::mt19937 random(7);
    // The odd pads and the different offsets move row starts off round addresses. A BGR row 3
    // pixels wide with pad 5, for example, has a stride of 3 x 3 + 5 = 14 bytes.
    const Layout layouts[] = {{RowLayout::kPacked, 0, 0},
                              {RowLayout::kPadded, 5, 1},
                              {RowLayout::kRowTable, 3, 2},
                              {RowLayout::kNegativeStride, 9, 3}};
    // {threads, step}: one thread a pixel at a time up to several with steps across rows.
    const std::pair<std::int32_t, std::int32_t> runs[] = {{1, 0}, {3, 7}};
    int failures = 0;
    for (std::int32_t order :
         {VARNELLE_PIXELS_BGRA, VARNELLE_PIXELS_RGBA, VARNELLE_PIXELS_BGR, VARNELLE_PIXELS_RGB}) {
        for (std::size_t width : widths()) {
            for (std::size_t height : {1, 3}) {
                for (const Layout& layout : layouts) {
                    for (bool in_place : {false, true}) {
                        for (const auto& [threads, step] : runs) {
                            // Both heights are odd, so the width decides: even widths use kSepia,
                            // odd ones kBeyondColors. Width 4 and height 1 add up to 5, which
                            // gives kSepia.
                            const double value = (width + height) % 2 ? kSepia : kBeyondColors;
                            OrderImage source(order, width, height, layout);
                            std::vector<std::uint8_t> bgra(width * height * 4);
                            for (std::size_t p = 0; p < width * height; ++p) {
                                // The braces fix the order of the four draws from left to right,
                                // so the pixels don't depend on the compiler.
                                const std::array<std::uint8_t, 4> pixel = {
                                    static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random()),
                                    static_cast<std::uint8_t>(random())};
                                source.set(p, pixel);
                                std::copy(pixel.begin(), pixel.end(), &bgra[p * 4]);
                            }
                            module_->filter_bgra(bgra, value);
                            OrderImage other(order, width, height, layout);
                            // A pixel the helper leaves unwritten keeps 0x5A, which also differs
                            // from the guard value 0xA5.
                            other.fill_pixels(0x5A);
                            OrderImage& destination = in_place ? source : other;
                            const PluginParameter record = module_->record(value);
                            const VarnellePixelRows from = source.rows();
                            const VarnellePixelRows to = destination.rows();
                            // A refusal ends the whole test for this set, since the comparisons
                            // below would mean nothing.
                            ASSERT_EQ(varnelle_pixels_filter(module_->process(), module_->object(),
                                                             &record, order,
                                                             static_cast<std::int32_t>(width),
                                                             static_cast<std::int32_t>(height),
                                                             &from, &to, threads, step, kernels),
                                      VARNELLE_PIXELS_OK);
                            const std::size_t compared = order_bytes(order);
                            // When filtering into another image, the source's surroundings are
                            // checked as well; in place, both names mean the same image.
                            bool right = destination.guards_intact() && source.guards_intact();
                            // Having right in the condition stops the loop at the first wrong
                            // pixel, and skips it if a guard byte has changed.
                            for (std::size_t p = 0; right && p < width * height; ++p) {
                                const auto got = destination.get(p);
                                right =
                                    std::equal(got.begin(), got.begin() + compared, &bgra[p * 4]);
                            }
                            // The count goes up for each wrong combination, but only the first
                            // five are described, which keeps the output readable when a whole set
                            // is broken.
                            if (!right && ++failures <= 5) {
                                ADD_FAILURE()
                                    << order_name(order) << " " << width << " x " << height << ", "
                                    << describe(layout) << (in_place ? ", in place" : "") << ", "
                                    << threads << " threads, step " << step << ", value " << value;
                            }
                        }
                    }
                }
            }
        }
    }
    // Gives the total, including the failures that weren't described.
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(PixelOrders, LayoutTest, ::testing::ValuesIn(kernel_sets()),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             // The set's name becomes part of the test's name, so it must be
                             // unique and made of characters GoogleTest accepts there. It can't be
                             // null, as kernel_sets() stops before the first null name.
                             return std::string(varnelle_pixels_kernel_name(info.param));
                         });

}  // namespace
}  // namespace varnelle::test
