// SPDX-License-Identifier: MIT
// The bound behind the kernels' estimate (grey_estimate.h), proved for every colour and for both
// sequences that evaluate it: with fused multiply-adds (x86-64 and AArch64) and with every product
// and sum rounded apart (WebAssembly). The estimate never lies below the product that grey_level
// truncates, nor more than kEstimateWidth above it, so wherever the kernels call it sure, its level
// is the defined one. Shrink the bound and these tests fail, as do the kernels' own exhaustive
// tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "filter/grey_estimate.h"
#include "filter/grey_level.h"

namespace varnelle::filter {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

// fma(a, b, c) for the estimate's operands: a byte times a constant plus an earlier sum. Both are
// multiples of 2^-19 below 2^17, so the double sum is exact and one rounding to float is the fused
// operation, without relying on the C library's fmaf.
float fused(float a, float b, float c) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                              static_cast<double>(c));
}

// One lane of the FMA kernels' estimate, operation for operation.
float fused_estimate(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    float q = static_cast<float>(blue) * kEstimateBlue;
    q = fused(static_cast<float>(red), kEstimateRed, q);
    q = fused(static_cast<float>(green), kEstimateGreen, q);
    return std::sqrt(q);
}

// One lane of the WebAssembly kernel's estimate: green, red, blue, each product and sum rounded to
// float (this file is built with -ffp-contract=off).
float separate_estimate(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    float q = static_cast<float>(green) * kEstimateGreen;
    q = q + static_cast<float>(red) * kEstimateRed;
    q = q + static_cast<float>(blue) * kEstimateBlue;
    return std::sqrt(q);
}

struct Sequence {
    const char* name;
    float (*estimate)(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    int unsure;  // the figure grey_estimate.h gives
};

void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

const Sequence kSequences[] = {
    {"Fused", fused_estimate, 1761},
    {"Separate", separate_estimate, 1757},
};

struct Color {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

Color color_of(std::uint32_t c) {
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16)};
}

class GreyEstimateTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(GreyEstimateTest, LiesAboveTheDefinedProductWithinTheBound) {
    int outside = 0;
    for (std::uint32_t c = 0; c <= kWhite; ++c) {
        const Color p = color_of(c);
        const float defined = grey_product(p.red, p.green, p.blue);
        const float e = GetParam().estimate(p.red, p.green, p.blue);
        if (!(e * kEstimateLow <= defined && defined <= e) && ++outside <= 5) {
            ADD_FAILURE() << "red " << int{p.red} << ", green " << int{p.green} << ", blue "
                          << int{p.blue} << ": defined " << defined << ", estimate " << e;
        }
    }
    EXPECT_EQ(outside, 0);
}

// What the kernels decide from the estimate, against grey_level: every sure level is right, and
// the exact sequence is rare.
TEST_P(GreyEstimateTest, SureLevelsAreTheDefinedOnes) {
    int wrong = 0;
    int unsure = 0;
    int white_estimates = 0;
    for (std::uint32_t c = 0; c <= kWhite; ++c) {
        const Color p = color_of(c);
        const float e = GetParam().estimate(p.red, p.green, p.blue);
        const bool white = e >= kEstimateWhite;
        white_estimates += white;
        // Both conversions are in range: 0 <= e < 256.
        const auto level = static_cast<std::int32_t>(e);
        if (!white && static_cast<std::int32_t>(e * kEstimateLow) != level) {
            ++unsure;
        } else if (level != grey_level(p.red, p.green, p.blue) && ++wrong <= 5) {
            ADD_FAILURE() << "red " << int{p.red} << ", green " << int{p.green} << ", blue "
                          << int{p.blue} << ": sure of " << level;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(white_estimates, 1) << "white alone";
    EXPECT_EQ(unsure, GetParam().unsure) << "the figure grey_estimate.h gives";
}

INSTANTIATE_TEST_SUITE_P(Sequences, GreyEstimateTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varnelle::filter
