// SPDX-License-Identifier: MIT
// plughost's parts on their own: colour and number parsing, size checks, bands, path identity.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "banded_process.h"
#include "command_line.h"
#include "image.h"
#include "image_file.h"
#include "image_fixtures.h"
#include "number_text.h"
#include "same_file.h"

namespace varnelle::test {
namespace {

using namespace plughost;

TEST(ParseColor, RedComesFirstAndPacksAs00BBGGRR) {
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> packed;
    } cases[] = {
        {"#704214", 0x144270u},     {"704214", 0x144270u},      {"#FF0000", 0x0000FFu},
        {"#00ff00", 0x00FF00u},     {"#0000Ff", 0xFF0000u},     {"#000000", 0u},
        {"#FFFFFF", 0xFFFFFFu},     {"", std::nullopt},         {"#", std::nullopt},
        {"#12345", std::nullopt},   {"#1234567", std::nullopt}, {"#12345G", std::nullopt},
        {"##123456", std::nullopt}, {" 123456", std::nullopt},  {"0x123456", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_color(c.text), c.packed) << c.text;
    }
}

TEST(ParseNumber, PassesAnyNumberUnchanged) {
    EXPECT_EQ(parse_number("1327728"), 1327728.0);
    EXPECT_EQ(parse_number("-1"), -1.0);
    EXPECT_EQ(parse_number("1e300"), 1e300);
    EXPECT_EQ(parse_number("0.99"), 0.99);
    EXPECT_EQ(parse_number("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(parse_number("nan").value()));
    for (const char* bad : {"", "1x", "x1", "1 ", "--"}) {
        EXPECT_FALSE(parse_number(bad)) << bad;
    }
}

Options parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(ParseCommandLine, ReadsBothApplyForms) {
    const Options single = parse({"apply", "--jobs=3", "a.jpg", "--value", "-2.5", "b.PNG"});
    EXPECT_EQ(single.command, Command::apply);
    EXPECT_EQ(single.jobs, 3u);
    EXPECT_EQ(single.value, -2.5);
    EXPECT_EQ(single.inputs, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(single.output, "b.PNG");

    const Options many =
        parse({"apply", "--out-dir", "out", "--color", "#102030", "--", "-x.png", "--y.jpg"});
    EXPECT_EQ(many.out_dir, "out");
    EXPECT_EQ(many.value, 0x302010);
    EXPECT_EQ(many.inputs, (std::vector<std::string>{"-x.png", "--y.jpg"}));
    EXPECT_EQ(many.quality, 90);
    EXPECT_FALSE(parse({"apply", "a", "b.jpeg"}).value) << "default: the module's initial value";
}

TEST(ImageSize, RefusedBeforeAllocating) {
    EXPECT_NO_THROW(check_image_size(1, 1));
    EXPECT_NO_THROW(check_image_size(1u << 15, 1u << 14));     // exactly 2^29 pixels
    EXPECT_NO_THROW(check_image_size((1u << 29) / 4 - 1, 1));  // widest row in a 32-bit stride
    const std::uint64_t max32 = 0xFFFFFFFFu;
    const struct {
        std::uint64_t width, height;
    } refused[] = {
        {0, 1},         {1, 0},         {(1u << 15) + 1, 1u << 14},
        {23171, 23171}, {max32, max32}, {max32, 1},
        {1u << 29, 1},  {1, max32},
    };
    for (const auto& size : refused) {
        EXPECT_THROW(check_image_size(size.width, size.height), FileError)
            << size.width << " x " << size.height;
    }
}

using DecodeImageTest = ScratchFolderTest;

// A whole file decodes as read_image reads it. Every cut of it that loses image data is refused,
// never returned with the missing part filled in; a PNG's last 12 bytes are its empty closing
// chunk, without which every pixel is still there.
TEST_F(DecodeImageTest, WholeFilesDecodeAndEveryCutIntoTheDataIsRefused) {
    write_png_file(dir_ / "a.png", noise_image(13, 11, 3));
    write_jpeg_file(dir_ / "a.jpg", noise_image(13, 11, 4));
    const struct {
        const char* name;
        std::size_t closing_bytes;
    } files[] = {{"a.png", 12}, {"a.jpg", 0}};
    for (const auto& f : files) {
        const std::string file = file_bytes(dir_ / f.name);
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
        const std::vector<Bgra> whole = pixels_of(decode_image(std::span(bytes, file.size())));
        EXPECT_EQ(whole, pixels_of(read_image_file(dir_ / f.name))) << f.name;
        for (std::size_t size = 0; size < file.size(); ++size) {
            const std::span cut(bytes, size);
            if (size >= file.size() - f.closing_bytes) {
                EXPECT_EQ(pixels_of(decode_image(cut)), whole) << f.name << " cut to " << size;
            } else {
                EXPECT_THROW(decode_image(cut), FileError)
                    << f.name << " cut to " << size << " of " << file.size() << " bytes";
            }
        }
    }
}

// Without a gamma chunk, 16-bit samples are the same sRGB-encoded values as 8-bit ones: 0x8080
// is the 8-bit 128, not a linear value to re-encode.
TEST(DecodeImage, SixteenBitSamplesKeepTheirEncoding) {
    const std::string file = png_grey16(0x8080);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_EQ(pixels_of(decode_image(std::span(bytes, file.size()))),
              (std::vector<Bgra>{{128, 128, 128, 255}}));
}

TEST(SplitRows, CoversEveryRowOnceInNearlyEqualBands) {
    for (const std::int32_t height : {1, 2, 7, 64, 1001}) {
        for (const unsigned bands : {1u, 2u, 3u, 8u, 256u}) {
            const std::vector<RowBand> split = split_rows(height, bands);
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
    EXPECT_TRUE(split_rows(0, 4).empty());
}

TEST(PackedColorText, ShowsRedFirstOnlyForWholeColours) {
    EXPECT_EQ(packed_color_text(1327728.0), "1327728 (0x144270, #704214)");
    EXPECT_EQ(packed_color_text(0.0), "0 (0x000000, #000000)");
    EXPECT_EQ(packed_color_text(16777215.0), "16777215 (0xFFFFFF, #FFFFFF)");
    for (const double plain : {16777216.0, -1.0, 0.5, 1e300, std::nan("")}) {
        EXPECT_EQ(packed_color_text(plain), number_text(plain));
    }
}

using SameFileTest = ScratchFolderTest;

// Symbolic links: safety_posix_test.cpp.
TEST_F(SameFileTest, SeesThroughSpellingsAndHardLinks) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "sub");
    write_bytes(dir_ / "a", "a");
    write_bytes(dir_ / "b", "a");
    fs::create_hard_link(dir_ / "a", dir_ / "hard");
    for (const char* same : {"a", "sub/../a", "./a", "hard"}) {
        EXPECT_TRUE(same_file(dir_ / "a", dir_ / same)) << same;
    }
    EXPECT_FALSE(same_file(dir_ / "a", dir_ / "b"));
    EXPECT_FALSE(same_file(dir_ / "a", dir_ / "new"));
    EXPECT_TRUE(same_file(dir_ / "new", dir_ / "sub" / ".." / "new")) << "neither exists yet";
}

}  // namespace
}  // namespace varnelle::test
