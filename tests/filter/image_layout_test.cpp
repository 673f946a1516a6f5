// SPDX-License-Identifier: MIT
// Whole images through the module: sizes, empty images, in-place filtering and alpha.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/guarded_memory.h"
#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

using ImageLayoutTest = PluginTestBase;

// The same seed gives the same bytes on each run, so a failure can be repeated. The distribution
// draws int because the standard doesn't define it for 8-bit types; each draw is 0 to 255, so the
// cast loses nothing.
std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(engine));
    }
    return bytes;
}

// Every pixel of a larger image comes out as it does alone in a 1 x 1 image.
TEST_F(ImageLayoutTest, EachPixelIsFilteredOnItsOwn) {
    for (const int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 31}) {
        for (int height = 1; height <= 3; ++height) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            const std::size_t pixels = static_cast<std::size_t>(width) * height;
            // Heights stay below 10, so each size gets its own seed: 31 x 3 uses 313, and no other
            // pair gives that.
            const std::vector<std::uint8_t> source =
                random_bytes(pixels * 4, static_cast<unsigned>(width * 10 + height));
            GuardedBuffer destination(pixels * 4);
            std::memset(destination.data(), 0, pixels * 4);
            process(destination.data(), source.data(), width, height, kInitialColor);
            for (std::size_t i = 0; i < pixels; ++i) {
                std::uint8_t single[4] = {0, 0, 0, 0};
                process(single, &source[i * 4], 1, 1, kInitialColor);
                // Three bytes are compared, blue, green and red; alpha has its own test below.
                ASSERT_EQ(std::memcmp(destination.data() + i * 4, single, 3), 0) << "pixel " << i;
            }
        }
    }
}

// Buffers in inaccessible memory: any touched byte crashes the test.
TEST_F(ImageLayoutTest, EmptyOrNegativeSizesTouchNoByte) {
    GuardedBuffer nothing(0);
    // Two negative sides multiply to a positive count, -3 x -3 to 9, so testing only the product
    // for being positive would let these sizes through.
    const std::pair<int, int> sizes[] = {
        {0, 0},   {0, 5},   {5, 0},         {-1, 5},        {5, -1},
        {-3, -3}, {-1, -1}, {INT32_MIN, 1}, {1, INT32_MIN}, {INT32_MIN, INT32_MIN}};
    for (const auto& [width, height] : sizes) {
        process(nothing.data(), nothing.data(), width, height, kInitialColor);
    }
    // There is no value to compare: getting here without a crash is the result.
    SUCCEED();
}

TEST_F(ImageLayoutTest, InPlaceEqualsSeparateBuffers) {
    const int width = 37;
    const int height = 5;
    const std::vector<std::uint8_t> source = random_bytes(width * height * 4, 7);
    std::vector<std::uint8_t> separate(source.size(), 0);
    process(separate.data(), source.data(), width, height, kInitialColor);
    // A copy, so that the input of the separate run stays as it was and both runs start from the
    // same pixels.
    std::vector<std::uint8_t> in_place = source;
    process(in_place.data(), in_place.data(), width, height, kInitialColor);
    for (std::size_t i = 0; i < source.size(); i += 4) {
        // Alpha has to be left out here: it is still 0 in the separate buffer, while the in-place
        // one holds the source's.
        ASSERT_EQ(std::memcmp(&in_place[i], &separate[i], 3), 0) << "pixel " << i / 4;
    }
}

// Alpha is neither read from the source nor written to the destination; what the destination's
// colour bytes held doesn't matter.
TEST_F(ImageLayoutTest, AlphaAndPriorDestinationDoNotMatter) {
    const int width = 19;
    const int height = 3;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    const std::vector<std::uint8_t> source = random_bytes(bytes, 11);
    std::vector<std::uint8_t> other_alpha = source;
    for (std::size_t i = 3; i < bytes; i += 4) {
        // Inverting flips all eight bits, 0x0F to 0xF0, so no pixel keeps its alpha.
        other_alpha[i] = static_cast<std::uint8_t>(~other_alpha[i]);
    }
    // A seed other than the source's, so that alpha copied from the source would show up against
    // the prior bytes.
    const std::vector<std::uint8_t> prior = random_bytes(bytes, 12);
    std::vector<std::uint8_t> a = prior;
    std::vector<std::uint8_t> b(bytes, 0xFF);
    process(a.data(), source.data(), width, height, kInitialColor);
    // This run differs from the first in both source alpha and destination contents, so equal
    // colours rule out an influence of either.
    process(b.data(), other_alpha.data(), width, height, kInitialColor);
    for (std::size_t i = 0; i < bytes; i += 4) {
        ASSERT_EQ(std::memcmp(&a[i], &b[i], 3), 0) << "pixel " << i / 4;
        ASSERT_EQ(a[i + 3], prior[i + 3]) << "alpha of pixel " << i / 4;
        ASSERT_EQ(b[i + 3], 0xFF) << "alpha of pixel " << i / 4;
    }
}

}  // namespace
}  // namespace varnelle::test
