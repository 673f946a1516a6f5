// SPDX-License-Identifier: MIT
// The kernel table and the choice among its entries for a set of CPU features.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filter/kernels.h"

namespace varnelle::test {
namespace {

using namespace filter;

TEST(KernelChoiceTest, TableEndsWithAKernelForEveryCpu) {
    const auto table = kernels();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().required, 0u);
    EXPECT_STREQ(choose_kernel(0).name, table.back().name);
    std::set<std::string> names;
    for (const Kernel& kernel : table) {
        EXPECT_TRUE(names.insert(kernel.name).second) << kernel.name << " twice";
    }
}

// Calls of a few pixels take this choice without asking the CPU: every CPU must run it.
TEST(KernelChoiceTest, BaselineIsWhatEveryCpuHas) {
    EXPECT_EQ(cpu_features() & kBaselineFeatures, kBaselineFeatures);
    EXPECT_TRUE(supports(kBaselineFeatures, choose_kernel(kBaselineFeatures)));
}

TEST(KernelChoiceTest, RunningCpuGetsTheFirstKernelItSupports) {
    const std::uint32_t features = cpu_features();
    for (const Kernel& kernel : kernels()) {
        if (supports(features, kernel)) {
            EXPECT_EQ(&choose_kernel(features), &kernel);
            return;
        }
    }
    FAIL() << "no kernel supported";
}

#if defined(__x86_64__)

TEST(KernelChoiceTest, WidestSupportedInstructionSetWins) {
    struct Case {
        std::uint32_t features;
        const char* kernel;
    };
    const Case cases[] = {
        {kSse2, "sse2"},
        {kSse2 | kFma, "sse2"},
        {kSse2 | kAvx2 | kFma, "avx2"},
        {kSse2 | kAvx2 | kAvx512 | kFma, "avx512"},
        // The wide kernels' estimate needs fused multiply-add; without it only SSE2 is exact.
        {kSse2 | kAvx2, "sse2"},
        {kSse2 | kAvx2 | kAvx512, "sse2"},
        {kSse2 | kAvx512 | kFma, "sse2"},  // not a real CPU, but AVX-512 code may use AVX2 too
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(choose_kernel(c.features).name, c.kernel) << "features " << c.features;
    }
}

TEST(KernelChoiceTest, Sse2IsAlwaysThere) { EXPECT_NE(cpu_features() & kSse2, 0u); }

// The module's own three questions against the compiler's detection (which checks the registers
// the operating system saves too): the wide kernels' bits agree.
TEST(KernelChoiceTest, FeaturesAgreeWithTheCompilersDetection) {
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
    const std::uint32_t features = cpu_features();
    EXPECT_EQ((features & kFma) != 0, fma);
    EXPECT_EQ((features & kAvx2) != 0, fma && __builtin_cpu_supports("avx2"));
    EXPECT_EQ((features & kAvx512) != 0,
              fma && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"));
}

#elif defined(__aarch64__)

TEST(KernelChoiceTest, NeonIsAlwaysThereAndChosen) {
    EXPECT_NE(cpu_features() & kNeon, 0u);
    EXPECT_STREQ(choose_kernel(kNeon).name, "neon");
    EXPECT_STREQ(choose_kernel(cpu_features()).name, "neon");
}

#endif

}  // namespace
}  // namespace varnelle::test
