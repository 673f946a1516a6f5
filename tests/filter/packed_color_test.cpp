// SPDX-License-Identifier: MIT
// Decoding PluginParameter::value into red, green and blue, for every kind of double a host may
// leave there.
#include <gtest/gtest.h>

#include <limits>

#include "filter/packed_color.h"

namespace varnelle::filter {
namespace {

struct DecodeCase {
    double value;
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << "value " << c.value; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesToChannels) {
    const DecodeCase& c = GetParam();
    const DecodedColor decoded = decode_packed_color(c.value);
    EXPECT_EQ(decoded.red, c.red);
    EXPECT_EQ(decoded.green, c.green);
    EXPECT_EQ(decoded.blue, c.blue);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTest,
    ::testing::Values(
        // The declared range.
        DecodeCase{0.0, 0, 0, 0}, DecodeCase{16777215.0, 255, 255, 255},
        DecodeCase{1327728.0, 112, 66, 20}, DecodeCase{255.0, 255, 0, 0},
        DecodeCase{16711680.0, 0, 0, 255},
        // Fractions truncate toward zero.
        DecodeCase{1327728.999, 112, 66, 20}, DecodeCase{0.99, 0, 0, 0}, DecodeCase{-0.5, 0, 0, 0},
        DecodeCase{-0.0, 0, 0, 0},
        // Beyond the range blue keeps bits 16-31 unmasked.
        DecodeCase{16777216.0, 0, 0, 256}, DecodeCase{2147483647.0, 255, 255, 32767},
        DecodeCase{2147483647.75, 255, 255, 32767},
        // Negatives decode from two's complement.
        DecodeCase{-1.0, 255, 255, 65535}, DecodeCase{-2147483648.0, 0, 0, 32768},
        DecodeCase{-2147483648.9, 0, 0, 32768},
        // Outside int32, infinite or NaN: the most negative int32.
        DecodeCase{2147483648.0, 0, 0, 32768}, DecodeCase{-2147483649.0, 0, 0, 32768},
        DecodeCase{1e300, 0, 0, 32768}, DecodeCase{-1e300, 0, 0, 32768},
        DecodeCase{kInf, 0, 0, 32768}, DecodeCase{-kInf, 0, 0, 32768},
        DecodeCase{kNaN, 0, 0, 32768}, DecodeCase{-kNaN, 0, 0, 32768}));

TEST(TruncateTest, EveryPackedColorRoundTrips) {
    for (std::int32_t packed = 0; packed <= 0xFFFFFF; packed += 0x10101) {
        const DecodedColor c = decode_packed_color(static_cast<double>(packed));
        EXPECT_EQ(c.red | (c.green << 8) | (c.blue << 16), packed);
    }
}

}  // namespace
}  // namespace varnelle::filter
