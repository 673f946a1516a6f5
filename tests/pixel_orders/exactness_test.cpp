// SPDX-License-Identifier: MIT
// Every one of the 2^24 colours through the helper, in each channel order and each kind of row
// layout, in place and into another image, on one thread and several, at the default step and odd
// ones, against the module's own BGRA result: once for each conversion set the processor runs, so
// that a failure names the set.
#include <gtest/gtest.h>

#include "order_images.h"

namespace varnelle::test {
namespace {

class EveryColorTest : public ::testing::TestWithParam<std::int32_t> {
public:
    static void SetUpTestSuite() {
        module_ = std::make_unique<ModuleProcess>();
        sepia_ = all_colors_filtered(*module_, kSepia);
        beyond_ = all_colors_filtered(*module_, kBeyondColors);
    }
    static void TearDownTestSuite() {
        module_.reset();
        sepia_ = {};
        beyond_ = {};
    }

protected:
    static inline std::unique_ptr<ModuleProcess> module_;
    static inline std::vector<std::uint8_t> sepia_;
    static inline std::vector<std::uint8_t> beyond_;
};

TEST_P(EveryColorTest, EqualsTheModuleInEveryOrderAndLayout) {
    const std::int32_t kernels = GetParam();
    if (!varnelle_pixels_kernel_supported(kernels)) {
        GTEST_SKIP() << "this processor doesn't run " << varnelle_pixels_kernel_name(kernels);
    }
    for (const ExactnessCase& c : exactness_cases()) {
        EXPECT_EQ(first_mismatch(*module_, kernels, c, c.value == kSepia ? sepia_ : beyond_), "")
            << describe(c);
    }
}

INSTANTIATE_TEST_SUITE_P(PixelOrders, EveryColorTest, ::testing::ValuesIn(kernel_sets()),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return std::string(varnelle_pixels_kernel_name(info.param));
                         });

}  // namespace
}  // namespace varnelle::test
