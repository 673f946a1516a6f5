// SPDX-License-Identifier: MIT
// Every one of the 16,777,216 colours through the module, against the grey level computed here
// from its definition. Also checks facts that pin down the precision of every step: evaluating
// wholly in double or wholly in single precision differs from the module for exactly 24 and 23
// colours. A changed sequence of steps that sample pixels miss shows here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

// The defined mix: single-precision channel scaling, double products, single luma, double root,
// single scaling back.
int mixed_grey(int r, int g, int b) {
    const float gf = static_cast<float>(g) / 255.0f;
    const float rf = static_cast<float>(r) / 255.0f;
    const float bf = static_cast<float>(b) / 255.0f;
    double sum = static_cast<double>(gf) * 0.7152;
    sum += static_cast<double>(rf) * 0.2126;
    sum += static_cast<double>(bf) * 0.0722;
    const float root = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sum))));
    return static_cast<int>(root * 255.0f);
}

int all_double_grey(int r, int g, int b) {
    double sum = g / 255.0 * 0.7152;
    sum += r / 255.0 * 0.2126;
    sum += b / 255.0 * 0.0722;
    return static_cast<int>(std::sqrt(sum) * 255.0);
}

int all_single_grey(int r, int g, int b) {
    float sum = static_cast<float>(g) / 255.0f * 0.7152f;
    sum += static_cast<float>(r) / 255.0f * 0.2126f;
    sum += static_cast<float>(b) / 255.0f * 0.0722f;
    return static_cast<int>(std::sqrt(sum) * 255.0f);
}

using ExhaustiveTest = PluginTestBase;

TEST_F(ExhaustiveTest, EveryColorGetsItsExactGreyLevel) {
    constexpr int kSide = 4096;  // 4096 x 4096 = every 24-bit colour once
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kSide) * kSide * 4);
    for (std::uint32_t c = 0; c < (1u << 24); ++c) {
        image[c * 4] = static_cast<std::uint8_t>(c >> 16);     // blue
        image[c * 4 + 1] = static_cast<std::uint8_t>(c >> 8);  // green
        image[c * 4 + 2] = static_cast<std::uint8_t>(c);       // red
        image[c * 4 + 3] = 0;
    }
    process(image.data(), image.data(), kSide, kSide, kNeutralColor);

    int mismatches = 0;
    int double_differs = 0;
    int double_lower = 0;
    int single_differs = 0;
    std::array<bool, 256> level_seen{};
    for (std::uint32_t c = 0; c < (1u << 24); ++c) {
        const int r = static_cast<int>(c & 0xFF);
        const int g = static_cast<int>((c >> 8) & 0xFF);
        const int b = static_cast<int>(c >> 16);
        const int grey = image[c * 4];
        if (image[c * 4 + 1] != grey || image[c * 4 + 2] != grey || grey != mixed_grey(r, g, b)) {
            if (++mismatches <= 5) {
                ADD_FAILURE() << "colour " << r << ", " << g << ", " << b << " gave " << grey;
            }
        }
        level_seen[static_cast<std::size_t>(grey)] = true;
        const int d = all_double_grey(r, g, b);
        double_differs += d != grey;
        double_lower += d == grey - 1;
        single_differs += all_single_grey(r, g, b) != grey;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(double_differs, 24);
    EXPECT_EQ(double_lower, 24) << "all-double is always one lower";
    EXPECT_EQ(single_differs, 23);
    for (const int level : {1, 2, 3, 5}) {
        EXPECT_FALSE(level_seen[static_cast<std::size_t>(level)]) << "level " << level;
    }
    EXPECT_TRUE(level_seen[0]);
    EXPECT_TRUE(level_seen[4]);
    EXPECT_TRUE(level_seen[255]);
}

}  // namespace
}  // namespace varnelle::test
