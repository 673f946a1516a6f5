// SPDX-License-Identifier: MIT
// plughost's BMP reader on files built byte by byte here, each with the pixels it must give
// written out by hand; malformed and cut files; the program end to end on BMP inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/image_file.h"
#include "codec/image_format.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;

std::string le16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

std::string bytes(std::initializer_list<unsigned> values) {
    std::string text;
    for (const unsigned value : values)
        text += static_cast<char>(value);
    return text;
}

// A 40-byte info header.
std::string info_header(std::int32_t width, std::int32_t height, unsigned bits,
                        std::uint32_t compression = 0, std::uint32_t colors_used = 0) {
    return le32(40) + le32(static_cast<std::uint32_t>(width)) +
           le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bits) + le32(compression) +
           le32(0) + le32(2835) + le32(2835) + le32(colors_used) + le32(0);
}

// A V5 header (124 bytes) with these masks, its colour space sRGB ("sRGB") or an embedded
// profile ("MBED") at `profile_at` from the start of this header. Cut to 108 bytes it is a V4.
std::string v5_header(std::int32_t width, std::int32_t height, unsigned bits,
                      std::uint32_t compression, const std::vector<std::uint32_t>& masks,
                      std::uint32_t profile_at = 0, std::uint32_t profile_size = 0) {
    std::string header = info_header(width, height, bits, compression);
    header.replace(0, 4, le32(124));
    for (const std::uint32_t mask : masks)
        header += le32(mask);
    header += profile_size != 0 ? "DEBM" : "BGRs";
    header += std::string(48, '\0');  // endpoints and gamma
    header += le32(4) + le32(profile_at) + le32(profile_size) + le32(0);
    return header;
}

// The file header, then `info`, `table` (masks, palette) and the pixels right after them, unless
// `pixels_at` says otherwise.
std::string bmp(const std::string& info, const std::string& table, const std::string& pixels,
                std::uint32_t pixels_at = 0) {
    const auto header_end = static_cast<std::uint32_t>(14 + info.size() + table.size());
    const std::uint32_t offset = pixels_at != 0 ? pixels_at : header_end;
    std::string file = "BM" + le32(static_cast<std::uint32_t>(offset + pixels.size())) + le32(0) +
                       le32(offset) + info + table;
    if (file.size() < offset)
        file.resize(offset, '\x5A');
    return file + pixels;
}

// Blue, green, red, unused.
std::string palette(const std::vector<Bgra>& colors) {
    std::string text;
    for (const Bgra& color : colors)
        text += bytes({color.blue, color.green, color.red, 0x77});
    return text;
}

constexpr Bgra kBlack{0, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kNone{0, 0, 0, 0};

struct Decoded {
    const char* name;
    std::string file;
    std::int32_t width, height;
    std::vector<Bgra> pixels;  // from the top row down
};

class BmpPixelsTest : public ::testing::TestWithParam<Decoded> {};

TEST_P(BmpPixelsTest, GivesThePixelsWrittenOut) {
    const Decoded& c = GetParam();
    const Image image = decode_bytes(c.file);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    EXPECT_EQ(pixels_of(image), c.pixels);
    EXPECT_EQ(image.metadata, plughost::ImageMetadata{});
}

const std::vector<Bgra> kFourColors{kBlack, kRed, kGreen, kBlue};

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpPixelsTest,
    ::testing::Values(
        // 10 pixels of 1 bit: 2 bytes used of a 4-byte row; the bottom row first.
        Decoded{"bits1_bottom_up",
                bmp(info_header(10, 2, 1), palette({kBlack, kWhite}),
                    bytes({0b10000000, 0b01000000, 0, 0, 0b01010101, 0b01111111, 9, 9})),
                10,
                2,
                {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite, kBlack, kWhite, kBlack, kWhite,
                 kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}},
        Decoded{"bits2",
                bmp(info_header(5, 1, 2), palette(kFourColors), bytes({0x1B, 0x80, 0, 0})),
                5,
                1,
                {kBlack, kRed, kGreen, kBlue, kGreen}},
        // Three entries counted: indexes 3 and 15 are beyond them and give opaque black.
        Decoded{"bits4_short_palette",
                bmp(info_header(4, 1, 4, 0, 3), palette({kWhite, kRed, kGreen}),
                    bytes({0x12, 0x3F, 0, 0})),
                4,
                1,
                {kRed, kGreen, kBlack, kBlack}},
        Decoded{
            "bits8_top_down",
            bmp(info_header(3, -2, 8, 0, 4), palette(kFourColors), bytes({1, 2, 3, 0, 3, 2, 1, 0})),
            3,
            2,
            {kRed, kGreen, kBlue, kBlue, kGreen, kRed}},
        // The core header's palette has 3-byte entries.
        Decoded{"os2_core_header",
                bmp(le32(12) + le16(2) + le16(1) + le16(1) + le16(8), bytes({255, 0, 0, 0, 0, 255}),
                    bytes({1, 0, 0, 0})),
                2,
                1,
                {kRed, kBlue}},
        // Width 3: 9 bytes and 3 of padding a row.
        Decoded{
            "bits24_padded",
            bmp(info_header(3, 2, 24), "", bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                                                  10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0})),
            3,
            2,
            {{10, 11, 12, 255},
             {13, 14, 15, 255},
             {16, 17, 18, 255},
             {1, 2, 3, 255},
             {4, 5, 6, 255},
             {7, 8, 9, 255}}},
        // 5-5-5 with the top bit ignored; 5 bits scaled with rounding: 3 -> 24.7 -> 25.
        Decoded{"bits16_555",
                bmp(info_header(2, 1, 16), "", le16(0xFC03) + le16(0x7FFF)),
                2,
                1,
                {{25, 0, 255, 255}, kWhite}},
        // 5-6-5; 6 bits: 1 -> 4.05 -> 4, 32 -> 129.5 -> 130.
        Decoded{"bits16_565_bitfields",
                bmp(info_header(3, 1, 16, 3), le32(0xF800) + le32(0x07E0) + le32(0x001F),
                    le16(0x0020) + le16(0x0400) + le16(0xF81F) + le16(0)),
                3,
                1,
                {{0, 4, 0, 255}, {0, 130, 0, 255}, {255, 0, 255, 255}}},
        // The fourth byte of a 32-bit pixel without masks is padding.
        Decoded{"bits32_padding_byte_opaque",
                bmp(info_header(2, 1, 32), "", bytes({1, 2, 3, 0, 4, 5, 6, 99})),
                2,
                1,
                {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        // A V5 header's alpha mask.
        Decoded{"bits32_v5_alpha",
                bmp(v5_header(2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), "",
                    bytes({1, 2, 3, 0, 4, 5, 6, 128})),
                2,
                1,
                {{1, 2, 3, 0}, {4, 5, 6, 128}}},
        // Bytes in another order, alpha in the low byte.
        Decoded{"bits32_v4_byte_order",
                bmp(v5_header(1, 1, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000})
                        .substr(0, 108)
                        .replace(0, 4, le32(108)),
                    "", bytes({1, 2, 3, 4})),
                1,
                1,
                {{3, 2, 1, 4}}},
        // 2-10-10-10 after a 40-byte header with four masks: 10 bits 1023 -> 255, 512 -> 127.6
        // -> 128, 2 bits 1 -> 85.
        Decoded{"bits32_alphabitfields_10bit",
                bmp(info_header(1, 1, 32, 6),
                    le32(0x3FF00000) + le32(0xFFC00) + le32(0x3FF) + le32(0xC0000000),
                    le32(0x3FF00000 | 512u << 10 | 1u << 30)),
                1,
                1,
                {{0, 128, 255, 85}}},
        // The pixels where the offset says, past a gap.
        Decoded{"offset_past_a_gap",
                bmp(info_header(1, 1, 24), "", bytes({7, 8, 9, 0}), 14 + 40 + 33),
                1,
                1,
                {{7, 8, 9, 255}}},
        // The last row's padding may be missing.
        Decoded{"last_row_unpadded",
                bmp(info_header(1, 2, 24), "", bytes({1, 2, 3, 0, 4, 5, 6})),
                1,
                2,
                {{4, 5, 6, 255}, {1, 2, 3, 255}}},
        // A run, an absolute run of 3 (one byte of padding) whose last pixel is past the row's end
        // and cut off, end of line, a delta of 1 right and 1 up, a run cut off at the row's end,
        // and the end of the bitmap.
        Decoded{
            "rle8",
            bmp(info_header(4, 3, 8, 1, 4), palette(kFourColors),
                bytes({2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 9, 2, 0, 1})),
            4,
            3,
            {kNone, kGreen, kGreen, kGreen, kNone, kNone, kNone, kNone, kRed, kRed, kGreen, kBlue}},
        // RLE4: a run alternates its two nibbles; an absolute run of 5 takes 3 bytes and one of
        // padding; a delta up past the top row ends the image.
        Decoded{
            "rle4",
            bmp(info_header(6, 2, 4, 2, 4), palette(kFourColors),
                bytes({3, 0x12, 0, 0, 0, 5, 0x32, 0x10, 0x30, 0, 0, 2, 0, 5})),
            6,
            2,
            {kBlue, kGreen, kRed, kBlack, kBlue, kNone, kRed, kGreen, kRed, kNone, kNone, kNone}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BmpReader, CarriesTheV5EmbeddedProfile) {
    std::string icc(300, 'p');
    icc.replace(16, 4, "RGB ");
    const std::string pixels = bytes({1, 2, 3, 0});
    // After the pixels, where writers put it, and before them.
    const std::string after =
        bmp(v5_header(1, 1, 24, 0, {0, 0, 0, 0}, 124 + 4, 300), "", pixels) + icc;
    EXPECT_EQ(decode_bytes(after).metadata.icc, icc);
    const std::string before = bmp(v5_header(1, 1, 24, 0, {0, 0, 0, 0}, 124, 300), icc, pixels);
    const Image image = decode_bytes(before);
    EXPECT_EQ(image.metadata.icc, icc);
    EXPECT_EQ(pixels_of(image), (std::vector<Bgra>{{1, 2, 3, 255}}));
    // One overlapping the header is left out.
    EXPECT_EQ(
        decode_bytes(bmp(v5_header(1, 1, 24, 0, {0, 0, 0, 0}, 0, 300), icc, pixels)).metadata.icc,
        "");
    EXPECT_EQ(decode_error(after.substr(0, after.size() - 1)), "file is truncated");
}

struct Malformed {
    const char* name;
    std::string file;
    std::string error;
};

class BmpMalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(BmpMalformedTest, GivesOneClearReason) {
    EXPECT_EQ(decode_error(GetParam().file), GetParam().error);
}

std::string with_info(std::string info, std::size_t at, const std::string& field) {
    return info.replace(at, field.size(), field);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BmpMalformedTest,
    ::testing::Values(
        Malformed{"os2_v2",
                  bmp(with_info(info_header(1, 1, 24), 0, le32(64)) + std::string(24, 0), "",
                      bytes({1, 2, 3, 0})),
                  "OS/2 2.x BMP files are not supported"},
        Malformed{"header_of_60", bmp(with_info(info_header(1, 1, 24), 0, le32(60)), "", ""),
                  "not a " + plughost::input_formats_text() + " file"},
        Malformed{"negative_width", bmp(info_header(-1, 1, 24), "", ""),
                  "corrupt BMP header: negative width"},
        Malformed{"no_pixels", bmp(info_header(0, 1, 24), "", ""), "image has no pixels"},
        Malformed{"over_limit", bmp(info_header(30000, -30000, 24), "", ""),
                  "image of 30000 x 30000 pixels exceeds the limit of 2^29 pixels"},
        Malformed{"most_negative_height", bmp(info_header(1, INT32_MIN, 24), "", ""),
                  "image of 1 x 2147483648 pixels exceeds the limit of 2^29 pixels"},
        Malformed{"bits_3", bmp(info_header(1, 1, 3), "", ""),
                  "BMP of 3 bits a pixel not supported with its compression"},
        Malformed{"rle8_of_4_bits", bmp(info_header(1, 1, 4, 1), "", ""),
                  "BMP of 4 bits a pixel not supported with its compression"},
        Malformed{"bitfields_of_24_bits", bmp(info_header(1, 1, 24, 3), "", ""),
                  "BMP of 24 bits a pixel not supported with its compression"},
        Malformed{"embedded_png", bmp(info_header(1, 1, 0, 5), "", ""),
                  "BMP files holding a JPEG or PNG image are not supported"},
        Malformed{"compression_9", bmp(info_header(1, 1, 8, 9), "", ""),
                  "BMP compression 9 not supported"},
        Malformed{"top_down_rle", bmp(info_header(1, -1, 8, 1), "", bytes({0, 1})),
                  "corrupt BMP header: compressed rows cannot be top-down"},
        Malformed{"mask_with_a_gap",
                  bmp(info_header(1, 1, 32, 3), le32(0xF0F000) + le32(0xFF00) + le32(0xFF), ""),
                  "corrupt BMP header: colour mask is not one run of bits"},
        Malformed{"mask_beyond_16_bits",
                  bmp(info_header(1, 1, 16, 3), le32(0x1F0000) + le32(0x7E0) + le32(0x1F), ""),
                  "corrupt BMP header: colour mask beyond 16 bits"},
        Malformed{"offset_inside_header", bmp(info_header(1, 1, 24), "", "", 20),
                  "corrupt BMP header: pixel data offset 20 inside the header"},
        Malformed{"offset_past_the_end", bmp(info_header(1, 1, 24), "", "", 1000),
                  "file is truncated"},
        Malformed{"rows_cut", bmp(info_header(2, 2, 24), "", std::string(10, 0)),
                  "file is truncated"},
        Malformed{"rle_without_its_end", bmp(info_header(4, 2, 8, 1), "", bytes({2, 1, 0, 0})),
                  "file is truncated"},
        Malformed{"masks_cut", bmp(info_header(1, 1, 16, 3), le32(0xF800), ""),
                  "file is truncated"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every cut of every kind of file is refused as cut (or, before the header's size, as no BMP);
// AddressSanitizer watches the reads.
TEST(BmpReader, EveryCutIsRefused) {
    const std::vector<std::string> files{
        bmp(info_header(5, 3, 4, 0, 4), palette(kFourColors), std::string(12, '\x12')),
        bmp(info_header(4, 3, 8, 1, 4), palette(kFourColors),
            bytes({2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 9, 2, 0, 1})),
        bmp(v5_header(3, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), "",
            std::string(24, '\x40')),
    };
    for (const std::string& file : files) {
        for (std::size_t size = 1; size < file.size(); ++size) {
            const std::string error = decode_error(file.substr(0, size));
            // The one byte a file of unpadded last row may lack.
            if (error.empty() && size + 1 == file.size())
                continue;
            EXPECT_TRUE(error == "file is truncated" ||
                        (size < 18 && error == "not a " + plughost::input_formats_text() + " file"))
                << size << ": " << error;
        }
    }
}

// A 24-bit bottom-up BMP of the image, written here.
std::string bmp24(const Image& image) {
    const std::vector<Bgra> pixels = pixels_of(image);
    std::string rows;
    for (std::int32_t y = image.height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            const Bgra& p = pixels[static_cast<std::size_t>(y) * image.width + x];
            rows += bytes({p.blue, p.green, p.red});
        }
        rows.resize((rows.size() + 3) / 4 * 4, '\0');
    }
    return bmp(info_header(image.width, image.height, 24), "", rows);
}

Image opaque(Image image) {
    for (std::size_t i = 3; i < image.stride() * static_cast<std::size_t>(image.height); i += 4)
        image.pixels[i] = 255;
    return image;
}

using BmpRunTest = ScratchFolderTest;

// Through the program: each BMP is filtered into what the filter makes of its pixels given as a
// PNG.
TEST_F(BmpRunTest, FiltersTheDecodedPixels) {
    const Image photo = opaque(noise_image(61, 37, 4));
    const std::vector<std::pair<std::string, std::string>> files{
        {"photo.bmp", bmp24(photo)},
        {"rle8.bmp", bmp(info_header(4, 3, 8, 1, 4), palette(kFourColors),
                         bytes({2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 9, 2, 0, 1}))},
        {"alpha.bmp", bmp(v5_header(2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), "",
                          bytes({1, 2, 3, 0, 4, 5, 6, 128}))},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        write_bytes(dir_ / name, file);
        write_png_file(dir_ / "reference.png", decode_bytes(file));
        for (const auto& [in, out] :
             {std::pair{name, std::string("out.png")},
              std::pair{std::string("reference.png"), std::string("reference.out.png")}}) {
            const RunResult run =
                run_plughost({"apply", (dir_ / in).string(), (dir_ / out).string()}, dir_);
            ASSERT_EQ(run.exit_code, 0) << in << ": " << run.err;
        }
        EXPECT_EQ(pixels_of(read_image_file(dir_ / "out.png")),
                  pixels_of(read_image_file(dir_ / "reference.out.png")));
    }
    EXPECT_EQ(pixels_of(decode_bytes(files[0].second)), pixels_of(photo));
}

TEST_F(BmpRunTest, CutFileIsOneMessage) {
    const std::string file = bmp24(noise_image(20, 20, 1));
    write_bytes(dir_ / "cut.bmp", file.substr(0, file.size() / 2));
    const RunResult run =
        run_plughost({"apply", (dir_ / "cut.bmp").string(), (dir_ / "out.png").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    std::string err = run.err;
    std::erase(err, '\r');
    EXPECT_EQ(err, "plughost: " + (dir_ / "cut.bmp").string() + ": file is truncated\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
}

}  // namespace
}  // namespace varnelle::test
