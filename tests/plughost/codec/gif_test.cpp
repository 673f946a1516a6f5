// SPDX-License-Identifier: MIT
// plughost's GIF reader against files from giflib's encoder, decoded by giflib's whole-file
// reader; the program end to end on GIF files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/gif_codec.h"
#include "codec/image_file.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "reference/gif_reference.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;
using namespace std::string_literals;

// Checks GIF decoding by building files from seeded helpers, decoding each with decode_bytes and
// comparing the pixels with what reference_gif_pixels makes of the same bytes. color_map and frame
// turn a seed into repeatable colours and indices, interlaced and with_transparent adjust a frame,
// and reference_gif encodes the result. Refusals go through decode_error, which turns the thrown
// error into text to compare. The last tests put files in a scratch folder, run the program on
// them and check its exit code, messages and output images.
std::vector<Bgra> color_map(std::size_t size, std::uint32_t seed) {
    std::vector<Bgra> map;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same map on every platform. A
        // size of 0 leaves the map empty, which is how the tests ask for no colour map.
        seed = seed * 1664525u + 1013904223u;
        // The three upper bytes are taken because the low bits of such a generator repeat after
        // short periods.
        map.push_back({static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                       static_cast<std::uint8_t>(seed >> 8), 255});
    }
    return map;
}

// A frame of random indices below `colours`.
GifFrame frame(int left, int top, int width, int height, int colors, std::uint32_t seed) {
    GifFrame frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    for (int i = 0; i < width * height; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The remainder keeps the index inside the map: with 256 colours the highest is 255, which
        // still fits the byte. colors must not be 0.
        frame.indices.push_back(static_cast<std::uint8_t>((seed >> 16) % colors));
    }
    return frame;
}

// The message of the refusal, or an empty string if the file decoded. An exception that is not a
// FileError isn't caught here and fails the calling test.
std::string decode_error(const std::string& file) {
    try {
        decode_bytes(file);
    } catch (const plughost::FileError& error) {
        return error.what();
    }
    return "";
}

// One parameter of GifReaderTest: the screen, the size of its global map and a single frame. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Kind {
    const char* name;
    int width, height;
    std::size_t global_colors;
    GifFrame first;
    // 0 means no local map, so that the frame takes its colours from the global one.
    std::size_t local_colors = 0;
};

// Takes the frame by value and returns the changed copy, so it can be nested with
// with_transparent. Only the flag is set here; the indices stay in the order in which frame made
// them.
GifFrame interlaced(GifFrame frame) {
    frame.interlaced = true;
    return frame;
}
GifFrame with_transparent(GifFrame frame, int index) {
    frame.transparent = index;
    return frame;
}

class GifReaderTest : public ::testing::TestWithParam<Kind> {};

TEST_P(GifReaderTest, GivesGiflibsPixels) {
    const Kind& kind = GetParam();
    GifFrame first = kind.first;
    // The local map is seeded with 7 and the global one with 3, so a reader that picks the wrong
    // map gives other pixels.
    first.local_map = color_map(kind.local_colors, 7);
    const std::string file =
        reference_gif(kind.width, kind.height, color_map(kind.global_colors, 3), {first});
    const Image decoded = decode_bytes(file);
    // The sizes are asserted first, as a pixel comparison says little once they differ.
    ASSERT_EQ(decoded.width, kind.width);
    ASSERT_EQ(decoded.height, kind.height);
    EXPECT_EQ(decoded.frames, 1u);
    EXPECT_EQ(pixels_of(decoded), reference_gif_pixels(file));
}

// Interlaced heights from 1 to past a pass of 8 rows; 300 x 200 at 256 colours is several of the
// reader's 64 KiB blocks.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GifReaderTest,
    ::testing::Values(
        Kind{"global_map", 300, 200, 256, frame(0, 0, 300, 200, 256, 1)},
        Kind{"local_map", 40, 30, 4, frame(0, 0, 40, 30, 16, 2), 16},
        Kind{"local_map_without_global", 40, 30, 0, frame(0, 0, 40, 30, 8, 2), 8},
        Kind{"interlaced_1_row", 9, 1, 2, interlaced(frame(0, 0, 9, 1, 2, 3))},
        Kind{"interlaced_5_rows", 9, 5, 4, interlaced(frame(0, 0, 9, 5, 4, 3))},
        Kind{"interlaced_21_rows", 37, 21, 4, interlaced(frame(0, 0, 37, 21, 4, 4)), 64},
        Kind{"transparent_index", 20, 20, 8, with_transparent(frame(0, 0, 20, 20, 8, 5), 3)},
        Kind{"frame_inside_screen", 40, 30, 16, with_transparent(frame(5, 3, 20, 10, 16, 6), 0)},
        Kind{"frame_past_screen", 30, 20, 16, interlaced(frame(25, 12, 20, 10, 16, 7))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifReader, IndexPastTheColorMapIsOpaqueBlack) {
    // A 2 x 1 screen with a 2-colour global map; the image's LZW codes (2-bit minimum) are clear,
    // 3, 0, end.
    const std::string file =
        "GIF89a\x02\0\x01\0\x80\0\0"
        "\xFF\0\0\0\xFF\0"
        ",\0\0\0\0\x02\0\x01\0\0"
        "\x02\x02\x1C\x0A\0;"s;
    // The 3-bit codes are packed from the lowest bit up: 0x1C holds 4 (clear), 3 and two bits of
    // the 0; 0x0A holds the last bit of the 0, then 5 (end). Index 3 has no entry in a map of two
    // colours and gives black. Index 0 is FF 00 00 in the file, red, which is {0, 0, 255, 255}
    // with blue first.
    const std::vector<Bgra> expected{{0, 0, 0, 255}, {0, 0, 255, 255}};
    EXPECT_EQ(reference_gif_pixels(file), expected);
    EXPECT_EQ(pixels_of(decode_bytes(file)), expected);
}

TEST(GifReader, AnimationGivesItsFirstFrameAndItsCount) {
    // The later frames differ from the first in place, map, transparency and interlacing, so that
    // any of them drawn over it would show in the pixels.
    GifFrame second = with_transparent(frame(2, 2, 6, 6, 4, 9), 1);
    second.local_map = color_map(4, 1);
    const std::string file = reference_gif(16, 12, color_map(16, 2),
                                           {with_transparent(frame(1, 1, 14, 10, 16, 8), 5), second,
                                            interlaced(frame(0, 0, 16, 12, 16, 10))});
    const Image decoded = decode_bytes(file);
    EXPECT_EQ(decoded.frames, 3u);
    EXPECT_EQ(pixels_of(decoded), reference_gif_pixels(file));
    // The frames after the first are read through all the same.
    EXPECT_EQ(decode_error(file.substr(0, file.size() - 10)), "file is truncated");
    // One byte less takes away just the trailer: all three images are complete, and the file is
    // refused nevertheless.
    EXPECT_EQ(decode_error(file.substr(0, file.size() - 1)), "file is truncated") << "no trailer";

    // Many tiny frames after a first one that fills the screen: the count must hold well past what
    // a byte could.
    std::vector<GifFrame> many(5000, frame(0, 0, 1, 1, 2, 1));
    many[0] = frame(0, 0, 4, 4, 2, 1);
    EXPECT_EQ(decode_bytes(reference_gif(4, 4, color_map(2, 1), many)).frames, 5000u);
}

// Every cut of a file is refused as cut or corrupt, and so is any byte changed that giflib
// notices; the others decode. AddressSanitizer watches the rest.
TEST(GifReader, TruncatedOrCorruptFileIsRefused) {
    GifFrame local = interlaced(frame(3, 2, 20, 15, 32, 4));
    local.local_map = color_map(32, 5);
    const std::string file = reference_gif(30, 20, color_map(4, 6),
                                           {with_transparent(local, 7), frame(0, 0, 30, 20, 4, 1)});
    // The step grows with the length: each cut up to 32 bytes is tried, then every second one, and
    // at 64 bytes every third. A file cut before its sixth byte lacks the full GIF signature,
    // which is why another message is allowed there.
    for (std::size_t size = 1; size < file.size(); size += 1 + size / 32) {
        const std::string error = decode_error(file.substr(0, size));
        EXPECT_TRUE(error == "file is truncated" || error.starts_with("corrupt GIF file: ") ||
                    (size < 6 && error.starts_with("not a PNG")))
            << size << ": " << error;
    }
    // Starts after the 6-byte signature, so that the file is still taken for a GIF.
    for (std::size_t at = 6; at < file.size(); at += 3) {
        std::string broken = file;
        // XOR with a value other than 0 changes the byte whatever it was, and broken is a fresh
        // copy each time, so one byte differs from the good file.
        broken[at] = static_cast<char>(broken[at] ^ 0x5A);
        const std::string error = decode_error(broken);
        EXPECT_TRUE(error.empty() || error.starts_with("corrupt GIF file: ") ||
                    error == "file is truncated" || error == "GIF file holds no image" ||
                    error.starts_with("image"))
            << at << ": " << error;
    }
}

TEST(GifReader, RefusesWhatHoldsNoImageOrTooMany) {
    // 19 bytes: the signature, a 7-byte screen descriptor of 2 x 2 and a map of black and white.
    // The cases append their records to it; the cut to 9 bytes ends in the middle of the screen's
    // height.
    const std::string screen = "GIF89a\x02\0\x02\0\x80\0\0\0\0\0\xFF\xFF\xFF"s;
    const struct {
        const char* name;
        std::string file;
        const char* error;
    } cases[] = {
        {"no image", screen + ";", "GIF file holds no image"},
        {"an extension alone", screen + "!\xF9\x04\x01\0\0\0\0;"s, "GIF file holds no image"},
        {"unknown record", screen + "x", "corrupt GIF file: wrong record type detected"},
        {"header cut", screen.substr(0, 9), "file is truncated"},
        {"screen too large", "GIF89a\xFF\xFF\xFF\xFF\0\0\0;"s,
         "image of 65535 x 65535 pixels exceeds the limit of 2^29 pixels"},
        // A 1 x 1 screen whose image says 65535 x 65535: its decoding is bounded alike.
        {"image too large",
         "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF"
         ",\0\0\0\0\xFF\xFF\xFF\xFF\0\x02\x02\x1C\x0A\0;"s,
         "image of 65535 x 65535 pixels exceeds the limit of 2^29 pixels"},
        // giflib calls a code size beyond 8 bits a failed read, and one cut off nothing at all.
        {"code size 9", screen + ",\0\0\0\0\x01\0\x01\0\0\x09\x02\x44\x01\0;"s,
         "corrupt GIF file: LZW code size beyond 8 bits"},
        {"code size 255", screen + ",\0\0\0\0\x01\0\x01\0\0\xFF\x02\x44\x01\0;"s,
         "corrupt GIF file: LZW code size beyond 8 bits"},
        {"code size cut off", screen + ",\0\0\0\0\x01\0\x01\0\0"s, "file is truncated"},
        {"no colour map",
         "GIF89a\x01\0\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0"
         "\x02\x02\x1C\x0A\0;"s,
         "corrupt GIF file: the first image has no colour map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_error(c.file), c.error) << c.name;
}

// What the source throws reaches the caller as it was, not as giflib's short read.
TEST(GifReader, SourceFailureComesThroughGiflib) {
    // Gives the start of the file on its first read and throws on the next one, in place of
    // reporting an end.
    class FailingSource final : public plughost::ImageSource {
    public:
        explicit FailingSource(std::string file) : file_(std::move(file)) {}
        std::size_t read(std::span<unsigned char> out) override {
            // at_ tells whether bytes were already given; it isn't used as a position, since there
            // is no second piece to give.
            if (at_ != 0)
                throw plughost::FileError("disk on fire");
            const std::size_t take = std::min(out.size(), file_.size());
            std::memcpy(out.data(), file_.data(), take);
            at_ += take;
            return take;
        }

    private:
        std::string file_;
        std::size_t at_ = 0;
    };
    // Longer than the reader's first block, so that it comes back for more.
    const std::string file =
        reference_gif(300, 300, color_map(256, 1), {frame(0, 0, 300, 300, 256, 2)});
    // If the encoder made the file shorter than a block, the reader might never ask again and the
    // throw would go untested.
    ASSERT_GT(file.size(), 64u * 1024);
    FailingSource source(file.substr(0, 64 * 1024));
    try {
        plughost::read_gif(source);
        // Reached only if read_gif returns, so a swallowed exception fails the test too.
        FAIL() << "decoded";
    } catch (const plughost::FileError& error) {
        EXPECT_STREQ(error.what(), "disk on fire");
    }
}

using GifRunTest = ScratchFolderTest;

// Through the program: a GIF is filtered into what the filter makes of giflib's own decoding,
// given to the program as a PNG.
TEST_F(GifRunTest, FiltersWhatGiflibDecodes) {
    const std::string file = reference_gif(
        50, 40, color_map(64, 4), {with_transparent(interlaced(frame(4, 3, 40, 30, 64, 5)), 9)});
    write_bytes(dir_ / "in.gif", file);
    write_png_file(dir_ / "reference.png", make_image(50, 40, reference_gif_pixels(file)));
    // The reference's output has a name of its own, as reference.png is already the input.
    for (const auto& [in, out] :
         {std::pair{"in.gif", "in.png"}, std::pair{"reference.png", "reference.out.png"}}) {
        const RunResult run =
            run_plughost({"apply", (dir_ / in).string(), (dir_ / out).string()}, dir_);
        // Stops at a failed run, since the comparison below needs both output files.
        ASSERT_EQ(run.exit_code, 0) << in << ": " << run.err;
    }
    const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "in.png"));
    EXPECT_EQ(filtered, pixels_of(read_image_file(dir_ / "reference.out.png")));
    // Without this the test would also pass if the program copied its input unfiltered.
    EXPECT_NE(filtered, reference_gif_pixels(file)) << "the filter ran";
}

TEST_F(GifRunTest, AnimationSaysItsOtherFramesWereLeftOut) {
    write_bytes(dir_ / "anim.gif", reference_gif(8, 8, color_map(4, 1),
                                                 {frame(0, 0, 8, 8, 4, 1), frame(0, 0, 8, 8, 4, 2),
                                                  frame(2, 2, 4, 4, 4, 3)}));
    // 40 bytes can't hold the 900 random pixels of a four-colour frame, so the cut falls before
    // the end of the image data.
    write_bytes(dir_ / "cut.gif",
                reference_gif(30, 30, color_map(4, 1), {frame(0, 0, 30, 30, 4, 1)}).substr(0, 40));
    const RunResult run =
        run_plughost({"apply", (dir_ / "anim.gif").string(), (dir_ / "cut.gif").string(),
                      "--format", "png", "--out-dir", (dir_ / "out").string()},
                     dir_);
    // One run takes both files: the bad one makes the exit code 1, but the animation is still
    // written, as the last check shows.
    EXPECT_EQ(run.exit_code, 1);
    // Windows ends lines with CR LF.
    std::string err = run.err;
    std::erase(err, '\r');
    EXPECT_EQ(err, "plughost: " + (dir_ / "anim.gif").string() +
                       ": the first of 3 frames filtered, the others left out\n"
                       "plughost: " +
                       (dir_ / "cut.gif").string() + ": file is truncated\n");
    // 8 x 8 pixels, the screen of the animation.
    EXPECT_EQ(pixels_of(read_image_file(dir_ / "out" / "anim.png")).size(), 64u);
}

}  // namespace
}  // namespace varnelle::test
