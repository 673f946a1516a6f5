// SPDX-License-Identifier: MIT
// The decoded-size budget: the rule alone, then every reader's bomb refused before its pixels, and
// decoded once the budget is raised; the program's message names the option that raises it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bomb_files.h"
#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_file.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using namespace plughost;

// Turns the budget's verdict into text that can be compared: "" when the size is allowed, the
// FileError's message when it is not. Any other exception passes through and fails the calling
// test.
std::string budget_error(const DecodeBudget& budget, std::uint64_t width, std::uint64_t height) {
    try {
        budget.check(width, height);
    } catch (const FileError& error) {
        return error.what();
    }
    return "";
}

// Drops the decoded image and keeps only the outcome, so "" means that decoding succeeded under
// these limits. The span views the caller's string without copying it.
std::string decode_error_with(const std::string& file, const DecodeLimits& limits) {
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
        decode_image(std::span(bytes, file.size()), nullptr, limits);
    } catch (const FileError& error) {
        return error.what();
    }
    return "";
}

TEST(DecodeBudget, TakesAnySmallImageAndLargeOnesByTheirFilesSize) {
    const std::uint64_t free = kFreePixels;
    // 16777216 / 1024 = 16384 bytes, the largest file whose size earns it no more than the free
    // pixels.
    const std::uint64_t bytes_for_free = free / kPixelsPerFileByte;
    // The file's allowance is the larger of the free pixels and 1024 per byte, not their sum:
    // 16384 bytes still stop at 16777216 pixels, while 16385 bytes allow 16778240. An explicit
    // setting replaces that rule in both directions, so 35 bytes may hold 2^29 pixels and 2^30
    // bytes may not hold 1001. The 2^62-byte row is one where bytes times 1024 no longer fits in
    // 64 bits.
    const struct {
        const char* name;
        DecodeLimits limits;
        std::optional<std::uint64_t> file_bytes;
        std::uint64_t width, height;
        std::string error;  // "": decoded
    } cases[] = {
        {"free from nothing", {}, 0, 4096, 4096, ""},
        {"free from an unknown size", {}, std::nullopt, 1, free, ""},
        {"a pixel past free",
         {},
         bytes_for_free,
         free + 1,
         1,
         "image of 16777217 x 1 pixels from a 16384-byte file, more than 1024 a byte beyond "
         "16777216, as a decompression bomb has; --max-pixels 16777217 decodes it"},
        {"a byte more for it", {}, bytes_for_free + 1, free + 1, 1, ""},
        {"unknown size",
         {},
         std::nullopt,
         4097,
         4096,
         "image of 4097 x 4096 pixels from a file of unknown size, more than 1024 a byte beyond "
         "16777216, as a decompression bomb has; --max-pixels 16781312 decodes it"},
        {"a photo", {}, 20'000'000, 16384, 12288, ""},
        {"the module's limit", {}, std::uint64_t{1} << 40, 16384, 32768, ""},
        {"past it whatever the file",
         {},
         std::uint64_t{1} << 62,
         16384,
         32769,
         "image of 16384 x 32769 pixels exceeds the limit of 2^29 pixels"},
        {"raised", {std::uint64_t{1} << 29}, 35, 16384, 32768, ""},
        {"lowered", {1000}, std::uint64_t{1} << 30, 1000, 1, ""},
        {"past the setting",
         {1000},
         std::uint64_t{1} << 30,
         1001,
         1,
         "image of 1001 x 1 pixels exceeds --max-pixels 1000"},
    };
    for (const auto& c : cases) {
        // The whole message is compared, so a change of wording or of a suggested --max-pixels
        // value fails here too.
        EXPECT_EQ(budget_error(DecodeBudget(c.limits, c.file_bytes), c.width, c.height), c.error)
            << c.name;
    }
}

TEST(DecodeBudget, HoldsEightBytesOfFileForEachPixelAllowed) {
    // With no setting the count is the module's limit: 2^29 pixels at 8 bytes each is 4 GiB. The
    // 10-byte file size plays no part in it.
    EXPECT_EQ(DecodeBudget({}, 10).held_bytes(), std::uint64_t{4} << 30);
    EXPECT_EQ(DecodeBudget({1u << 24}, 10).held_bytes(), std::uint64_t{128} << 20);
    // 1000 pixels would come to just 8000 bytes, so the 64 MiB floor applies.
    EXPECT_EQ(DecodeBudget({1000}, 10).held_bytes(), std::uint64_t{64} << 20) << "at least";
}

// Each reader's bomb of 2^28 pixels (1 GiB decoded) is refused from its few bytes, by its size
// alone: nothing is decoded, however little time it takes.
TEST(DecodeBudget, EveryReadersBombIsRefused) {
    for (const Bomb& bomb : bombs()) {
        const std::string file = bomb.make(16384, 16384);
        // This bound alone does not ensure a refusal: 262144 bytes would already allow 2^28 pixels
        // at 1024 a byte, so the next check needs a still smaller file.
        EXPECT_LT(file.size(), std::size_t{300} << 10) << bomb.name;
        EXPECT_TRUE(decode_error(file).starts_with("image of 16384 x 16384 pixels from a " +
                                                   std::to_string(file.size()) + "-byte file"))
            << bomb.name << ": " << decode_error(file);
    }
}

// Past the free size by a little: refused by default; with the budget raised to the image's
// pixels a file that holds its data decodes, one that only declares them is cut, and a pixel less
// refuses it in the setting's words.
TEST(DecodeBudget, RaisedBudgetDecodesABombThatHoldsItsData) {
    // 4352 is 17 * 256, and its square, 18939904, is just past the free 16777216. A bomb must stay
    // under 18496 bytes to be refused by default, since that many would earn it all these pixels.
    const std::uint32_t side = 4352;  // whole 256 x 256 tiles
    const std::uint64_t pixels = std::uint64_t{side} * side;
    for (const Bomb& bomb : bombs()) {
        const std::string file = bomb.make(side, side);
        EXPECT_NE(decode_error(file).find("as a decompression bomb has; --max-pixels 18939904 "
                                          "decodes it"),
                  std::string::npos)
            << bomb.name;
        EXPECT_EQ(decode_error_with(file, {pixels - 1}),
                  "image of 4352 x 4352 pixels exceeds --max-pixels 18939903")
            << bomb.name;
        const std::string raised = decode_error_with(file, {pixels});
        if (bomb.whole) {
            EXPECT_EQ(raised, "") << bomb.name;
        } else {
            EXPECT_NE(raised, "") << bomb.name;
            // The budget's refusals all speak of pixels, so an error without that word shows that
            // the size was accepted and the decoder failed later, on the data.
            EXPECT_EQ(raised.find("pixels"), std::string::npos) << bomb.name << ": " << raised;
        }
    }
}

using DecodeBudgetRunTest = ScratchFolderTest;

TEST_F(DecodeBudgetRunTest, MessageNamesTheOptionThatTakesTheFile) {
    // 4100 * 4100 = 16810000 pixels, slightly more than the free size, keeps the successful run
    // below small. The file's 35 bytes would earn just 35840.
    write_bytes(dir_ / "bomb.gif", gif_bomb(4100, 4100));
    const std::vector<std::string> args{"apply", (dir_ / "bomb.gif").string(),
                                        (dir_ / "out.png").string()};
    const RunResult refused = run_plughost(args, dir_);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(contains(refused.err, "bomb.gif: image of 4100 x 4100 pixels from a 35-byte file"))
        << refused.err;
    EXPECT_TRUE(contains(refused.err, "--max-pixels 16810000 decodes it")) << refused.err;
    // A refused run must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));

    std::vector<std::string> raised = args;
    // The option goes in after the "apply" command and before the two paths, with the value that
    // the refusal suggested.
    raised.insert(raised.begin() + 1, {"--max-pixels", "16810000"});
    const RunResult taken = run_plughost(raised, dir_);
    EXPECT_EQ(taken.exit_code, 0) << taken.err;
    // The exit code alone would not show that the full canvas was written, so the output is read
    // back and measured.
    const Image out = read_image_file(dir_ / "out.png");
    EXPECT_EQ(out.width, 4100);
    EXPECT_EQ(out.height, 4100);
}

}  // namespace
}  // namespace varnelle::test
