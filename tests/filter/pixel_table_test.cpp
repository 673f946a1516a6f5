// SPDX-License-Identifier: MIT
// Single pixels through the module: known grey levels and their tinted results.
#include <gtest/gtest.h>

#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

class PixelTableTest : public PluginTestBase, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTableTest, FiltersOnePixel) {
    const PixelCase& c = GetParam();
    const std::vector<std::uint8_t> source = make_pixels({c.source}, 0x7F);
    std::vector<std::uint8_t> destination(4, 0xCD);
    process(destination.data(), source.data(), 1, 1, c.color);
    EXPECT_EQ(pixel_at(destination, 0), c.expected);
    EXPECT_EQ(destination[3], 0xCD) << "destination alpha is kept";
}

// The pixels every host checks, the MSVC-ABI host included.
INSTANTIATE_TEST_SUITE_P(EveryHost, PixelTableTest, ::testing::ValuesIn(kPixelsEveryHostChecks));

// The grey level shows unchanged through the neutral colour.
INSTANTIATE_TEST_SUITE_P(
    GreyLevels, PixelTableTest,
    ::testing::Values(PixelCase{{0, 0, 0}, kNeutralColor, {0, 0, 0}},
                      PixelCase{{255, 0, 0}, kNeutralColor, {117, 117, 117}},
                      PixelCase{{0, 255, 0}, kNeutralColor, {215, 215, 215}},
                      PixelCase{{0, 0, 255}, kNeutralColor, {68, 68, 68}},
                      PixelCase{{128, 128, 128}, kNeutralColor, {180, 180, 180}},
                      PixelCase{{127, 127, 127}, kNeutralColor, {179, 179, 179}},
                      PixelCase{{0, 0, 1}, kNeutralColor, {4, 4, 4}}));

INSTANTIATE_TEST_SUITE_P(
    InitialColor, PixelTableTest,
    ::testing::Values(PixelCase{{255, 0, 0}, kInitialColor, {101, 55, 9}},
                      PixelCase{{0, 0, 255}, kInitialColor, {52, 6, 0}},
                      PixelCase{{128, 128, 128}, kInitialColor, {164, 118, 72}},
                      PixelCase{{127, 127, 127}, kInitialColor, {163, 117, 71}},
                      PixelCase{{0, 0, 1}, kInitialColor, {0, 0, 0}},
                      PixelCase{{45, 128, 244}, kInitialColor, {158, 112, 66}},
                      PixelCase{{77, 28, 61}, kInitialColor, {86, 40, 0}},
                      // Any fraction below one gives the initial colour's picture.
                      PixelCase{{255, 255, 255}, kInitialColor + 0.999, {239, 193, 147}}));

INSTANTIATE_TEST_SUITE_P(
    OtherColors, PixelTableTest,
    ::testing::Values(
        // 0: every offset -128.
        PixelCase{{255, 255, 255}, 0.0, {127, 127, 127}},
        PixelCase{{128, 128, 128}, 0.0, {52, 52, 52}},
        PixelCase{{200, 0, 0}, 0.0, {0, 0, 0}},  // grey level 104
        // 0xFFFFFF: every offset +127.
        PixelCase{{0, 0, 0}, 16777215.0, {127, 127, 127}},
        PixelCase{{128, 128, 128}, 16777215.0, {255, 255, 255}},
        // Pure red and pure blue colours.
        PixelCase{{0, 0, 0}, 255.0, {127, 0, 0}},
        PixelCase{{255, 255, 255}, 255.0, {255, 127, 127}},
        PixelCase{{0, 0, 0}, 16711680.0, {0, 0, 127}},
        // Beyond the declared range: blue offsets past 127 and clamping on both sides.
        PixelCase{{0, 0, 0}, 16777216.0, {0, 0, 128}},
        PixelCase{{255, 255, 255}, 16777216.0, {127, 127, 255}},
        PixelCase{{0, 0, 0}, -1.0, {127, 127, 255}}));

}  // namespace
}  // namespace varnelle::test
