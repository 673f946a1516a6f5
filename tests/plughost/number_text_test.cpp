// SPDX-License-Identifier: MIT
// Numbers as plughost prints them.
#include <gtest/gtest.h>

#include <cmath>

#include "number_text.h"

namespace varnelle::test {
namespace {

using namespace plughost;

// Checks that whole numbers from 0 to 16777215 gain two hex readings, 1327728 being 0x144270 and,
// bytes reversed, #704214. Other values must match number_text; comparing text lets NaN be checked
// too.
TEST(PackedColorText, ShowsRedFirstOnlyForWholeColors) {
    EXPECT_EQ(packed_color_text(1327728.0), "1327728 (0x144270, #704214)");
    EXPECT_EQ(packed_color_text(0.0), "0 (0x000000, #000000)");
    EXPECT_EQ(packed_color_text(16777215.0), "16777215 (0xFFFFFF, #FFFFFF)");
    for (const double plain : {16777216.0, -1.0, 0.5, 1e300, std::nan("")}) {
        EXPECT_EQ(packed_color_text(plain), number_text(plain));
    }
}

}  // namespace
}  // namespace varnelle::test
