// SPDX-License-Identifier: MIT
// plughost apply, end to end through the built program: colours, alpha, bands, JPEG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using ApplyTest = ScratchFolderTest;

// One run of the colour test: the options go between "apply" and the two paths. The alpha in
// expected isn't read, because the test sets the output alphas itself, one 255 and one 0.
struct ColorCase {
    std::vector<std::string> options;
    Bgra expected;  // what a grey-level-128 pixel becomes
};

class ApplyColorTest : public ScratchFolderTest, public ::testing::WithParamInterface<ColorCase> {};

// Runs the program on two pixels of the same grey, one opaque and one fully transparent, so each
// case also shows that the new colour doesn't depend on alpha.
TEST_P(ApplyColorTest, Grey128PixelTakesTheChosenColor) {
    const Bgra transparent_grey{kGrey128.blue, kGrey128.green, kGrey128.red, 0};
    write_png_file(dir_ / "in.png", make_image(2, 1, {kGrey128, transparent_grey}));
    std::vector<std::string> args{"apply"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.insert(args.end(), {(dir_ / "in.png").string(), (dir_ / "out.png").string()});

    const RunResult run = run_plughost(args, dir_);
    // A failed run may leave no out.png, so the test stops here before trying to read it.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Bgra want = GetParam().expected;
    // The hidden pixel's colour is compared too: an encoder or filter that cleared or
    // premultiplied colours under alpha 0 would fail here.
    EXPECT_EQ(pixels_of(read_image_file(dir_ / "out.png")),
              (std::vector<Bgra>{{want.blue, want.green, want.red, 255},
                                 {want.blue, want.green, want.red, 0}}));
}

// Expected values are in Bgra order, the reverse of the hex text: "#C06020" becomes {0x20, 0x60,
// 0xC0}. A --value number is split from its low byte up, so 1327728 = 0x144270 gives red 0x70,
// green 0x42, blue 0x14. For 16777216 = 0x1000000 the blue part is 256, and the pixel ends at 255.
INSTANTIATE_TEST_SUITE_P(
    Colors, ApplyColorTest,
    ::testing::Values(
        // The module's initial value, 0x144270: red 112, green 66, blue 20.
        ColorCase{{}, {20, 66, 112, 255}},
        ColorCase{{"--color", "#C06020"}, {0x20, 0x60, 0xC0, 255}},
        ColorCase{{"--color=0a0b0c"}, {0x0C, 0x0B, 0x0A, 255}},
        // Packed 0x00BBGGRR: 0x2060C0 is red 0xC0, green 0x60, blue 0x20.
        ColorCase{{"--value", "2121920"}, {0x20, 0x60, 0xC0, 255}},
        // The module truncates the fraction.
        ColorCase{{"--value", "1327728.75"}, {20, 66, 112, 255}},
        // Out of range reaches the module unchanged, not clamped to 0xFFFFFF: beyond 32 bits it
        // decodes as red 0, green 0, blue 32768, and -1 as red 255, green 255, blue 65535.
        ColorCase{{"--value", "1e300"}, {255, 0, 0, 255}},
        ColorCase{{"--value=nan"}, {255, 0, 0, 255}},
        ColorCase{{"--value", "-1"}, {255, 255, 255, 255}},
        ColorCase{{"--value", "16777216"}, {255, 0, 0, 255}}));

// The 256 pixels of the 16 x 16 image take each alpha from 0 to 255 once. The colours change along
// with it, so an alpha mixed up with a colour channel shows: at a = 40 the pixel is blue 40, green
// 215, red 24 (280 wrapped to a byte) and alpha 40.
TEST_F(ApplyTest, AlphaOfEveryPixelIsKeptInPng) {
    std::vector<Bgra> pixels;
    for (int a = 0; a < 256; ++a) {
        pixels.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(255 - a),
                          static_cast<std::uint8_t>(a * 7), static_cast<std::uint8_t>(a)});
    }
    write_png_file(dir_ / "in.png", make_image(16, 16, pixels));
    const RunResult run =
        run_plughost({"apply", (dir_ / "in.png").string(), (dir_ / "out.png").string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<Bgra> out = pixels_of(read_image_file(dir_ / "out.png"));
    // The loop below indexes both vectors by the output's size, so a mismatch has to end the test
    // first.
    ASSERT_EQ(out.size(), pixels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].alpha, pixels[i].alpha) << "pixel " << i;
    }
}

// Odd sizes so that bands differ in height; more jobs than rows included.
TEST_F(ApplyTest, BandedResultEqualsOneCall) {
    // 37 rows divide evenly by none of 2, 3 and 8, and 256 jobs are more than there are rows.
    write_png_file(dir_ / "in.png", noise_image(61, 37, 7));
    // Each job count writes a file of its own, so no run can pass by reading another's output. The
    // exit code is checked with EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value.
    const auto apply_with_jobs = [&](const std::string& jobs) {
        const auto out = dir_ / ("out-" + jobs + ".png");
        const RunResult run =
            run_plughost({"apply", "--jobs", jobs, (dir_ / "in.png").string(), out.string()}, dir_);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return pixels_of(read_image_file(out));
    };
    const std::vector<Bgra> one_call = apply_with_jobs("1");
    // Without this check, a filter that changed nothing would make all the job counts agree and
    // the test pass.
    EXPECT_NE(one_call, pixels_of(read_image_file(dir_ / "in.png"))) << "the filter ran";
    for (const std::string jobs : {"2", "3", "8", "256"}) {
        EXPECT_EQ(apply_with_jobs(jobs), one_call) << "--jobs " << jobs;
    }
}

TEST_F(ApplyTest, JpegInReadsAsOpaqueBgraAndJpegOutHonoursQuality) {
    write_jpeg_file(dir_ / "in.jpg", make_image(16, 8, std::vector<Bgra>(128, kGrey128)));
    const RunResult to_png =
        run_plughost({"apply", (dir_ / "in.jpg").string(), (dir_ / "out.png").string()}, dir_);
    ASSERT_EQ(to_png.exit_code, 0) << to_png.err;
    const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "out.png"));
    ASSERT_EQ(filtered.size(), 128u);
    // The pixels are compared with the first one and not with a fixed colour, since JPEG is lossy
    // and the decoded grey level may be off by a little. JPEG holds no alpha, so 255 has to come
    // from the reader.
    for (const Bgra& p : filtered) {
        EXPECT_EQ(p, filtered[0]) << "a flat image stays flat";
        EXPECT_EQ(p.alpha, 255);
    }

    // Noise is hard to compress, which makes the quality setting show clearly in the file size; a
    // flat image could give nearly equal sizes.
    write_png_file(dir_ / "noise.png", noise_image(64, 64, 3));
    std::vector<std::size_t> sizes;
    for (const std::string quality : {"20", "95"}) {
        const auto out = dir_ / ("q" + quality + ".jpeg");
        const RunResult run = run_plughost(
            {"apply", "--quality", quality, (dir_ / "noise.png").string(), out.string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const plughost::Image decoded = read_image_file(out);
        EXPECT_EQ(decoded.width, 64);
        EXPECT_EQ(decoded.height, 64);
        sizes.push_back(file_bytes(out).size());
    }
    // sizes[0] is from quality 20 and sizes[1] from 95, in loop order.
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(ApplyTest, ManyFilesGoIntoOutDirWithSummaryAndNoProgressOffTerminal) {
    // Neither "out" nor "out/new" is made here, so the program has to create both levels.
    std::filesystem::create_directories(dir_ / "in");
    write_png_file(dir_ / "in" / "a.png", noise_image(5, 3, 1));
    write_jpeg_file(dir_ / "in" / "b.jpg", noise_image(9, 9, 2));
    const RunResult run =
        run_plughost({"apply", (dir_ / "in" / "a.png").string(), (dir_ / "in" / "b.jpg").string(),
                      "--out-dir", (dir_ / "out" / "new").string()},
                     dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder_listing(dir_ / "out" / "new"), (std::vector<std::string>{"a.png", "b.jpg"}));
    EXPECT_NE(run.out.find("2 files: 2 filtered, 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no progress line when stderr is a file";
}

}  // namespace
}  // namespace varnelle::test
