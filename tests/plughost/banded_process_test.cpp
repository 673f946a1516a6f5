// SPDX-License-Identifier: MIT
// How an image's rows are shared out in bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "banded_process.h"

namespace varnelle::test {
namespace {

using namespace plughost;

// Bands must follow each other without gap or overlap and differ by one row at most. With 7 rows
// in 3 bands, each has 2 or 3 rows; with 1 row in 256 bands, a single band is left, as no band may
// be empty.
TEST(SplitRows, CoversEveryRowOnceInNearlyEqualBands) {
    for (const std::int32_t height : {1, 2, 7, 64, 1001}) {
        for (const unsigned bands : {1u, 2u, 3u, 8u, 256u}) {
            const std::vector<RowBand> split = split_rows(height, bands);
            // Sizes have to match before the loop, which divides by the band count.
            ASSERT_EQ(split.size(), std::min<std::size_t>(bands, height));
            std::int32_t next = 0;
            for (const RowBand& band : split) {
                EXPECT_EQ(band.first_row, next);
                EXPECT_GE(band.rows, height / static_cast<std::int32_t>(split.size()));
                EXPECT_LE(band.rows, height / static_cast<std::int32_t>(split.size()) + 1);
                next += band.rows;
            }
            EXPECT_EQ(next, height) << height << " rows in " << bands;
        }
    }
    // No rows means no bands, not one band of zero rows.
    EXPECT_TRUE(split_rows(0, 4).empty());
}

}  // namespace
}  // namespace varnelle::test
