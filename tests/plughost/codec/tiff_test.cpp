// SPDX-License-Identifier: MIT
// plughost's TIFF reader and writer against files libtiff writes and reads itself; the program end
// to end on TIFF files.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "codec/tiff_codec.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "reference/tiff_reference.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;
using Kind = TiffLayout::Kind;

// What the file holds, as the reader should give it back.
Image expected_for(Image image, Kind kind) {
    std::vector<Bgra> pixels = pixels_of(image);
    for (Bgra& pixel : pixels) {
        if (kind == Kind::grey || kind == Kind::grey_alpha)
            pixel.blue = pixel.red = pixel.green;
        if (kind == Kind::bilevel)
            pixel.blue = pixel.red = pixel.green = pixel.green < 128 ? 0 : 255;
        if (kind != Kind::rgba && kind != Kind::rgba_associated && kind != Kind::grey_alpha)
            pixel.alpha = 255;
    }
    return make_image(image.width, image.height, pixels);
}

// `count` colours, for small palettes.
Image few_colors(std::int32_t width, std::int32_t height, int count) {
    std::vector<Bgra> pixels;
    for (std::int32_t i = 0; i < width * height; ++i) {
        const auto k = static_cast<std::uint8_t>((i * 7 + i / width) % count);
        pixels.push_back({static_cast<std::uint8_t>(k * 19), static_cast<std::uint8_t>(k * 7),
                          static_cast<std::uint8_t>(255 - k * 11), 255});
    }
    return make_image(width, height, pixels);
}

TiffLayout layout_of(Kind kind, int bits, int compression, bool tiled = false,
                     bool planar = false) {
    TiffLayout layout;
    layout.kind = kind;
    layout.bits = bits;
    layout.compression = compression;
    layout.tiled = tiled;
    layout.planar = planar;
    return layout;
}

std::string encode_tiff(const Image& image, const plughost::ImageMetadata& metadata = {}) {
    StringOutput out;
    plughost::write_tiff(out, image, metadata);
    return out.bytes;
}

struct Case {
    const char* name;
    TiffLayout layout;
    // Lossy, or converted by a formula: compared with libtiff's RGBA reading instead.
    bool against_libtiff = false;
};

class TiffReaderTest : public ::testing::TestWithParam<Case> {};

// 37 x 21: strips and tiles that stop short of the right and bottom edges.
TEST_P(TiffReaderTest, GivesTheStoredPixels) {
    const Case& c = GetParam();
    const Kind kind = c.layout.kind;
    Image image = kind == Kind::palette || kind == Kind::bilevel
                      ? few_colors(37, 21, std::min(13, 1 << c.layout.bits))
                      : noise_image(37, 21, 7);
    if (kind != Kind::rgba && kind != Kind::rgba_associated && kind != Kind::grey_alpha)
        image = opaque(image);
    const std::string file = reference_tiff(image, c.layout);
    const Image decoded = decode_bytes(file);
    ASSERT_EQ(decoded.width, 37);
    ASSERT_EQ(decoded.height, 21);
    EXPECT_EQ(decoded.frames, 1u);
    if (c.against_libtiff) {
        EXPECT_EQ(pixels_of(decoded), reference_tiff_pixels(file));
    } else if (kind == Kind::rgba_associated) {
        // Premultiplied and divided out again: colour within rounding of the original where
        // alpha leaves enough of it, 0 where alpha is 0.
        const std::vector<Bgra> got = pixels_of(decoded);
        const std::vector<Bgra> original = pixels_of(image);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].alpha, original[i].alpha) << i;
            const int slack = original[i].alpha == 0 ? 255 : 128 / original[i].alpha + 1;
            ASSERT_LE(std::abs(got[i].red - original[i].red), slack) << i;
            ASSERT_LE(std::abs(got[i].blue - original[i].blue), slack) << i;
            if (original[i].alpha == 0) {
                ASSERT_EQ(got[i], (Bgra{0, 0, 0, 0})) << i;
            }
        }
    } else {
        EXPECT_EQ(pixels_of(decoded), pixels_of(expected_for(image, kind)));
    }
}

constexpr int kNone = COMPRESSION_NONE;
constexpr int kLzw = COMPRESSION_LZW;
constexpr int kDeflate = COMPRESSION_ADOBE_DEFLATE;
constexpr int kPackBits = COMPRESSION_PACKBITS;
constexpr int kJpeg = COMPRESSION_JPEG;

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffReaderTest,
    ::testing::Values(
        Case{"rgb_none_strips", layout_of(Kind::rgb, 8, kNone)},
        Case{"rgb_lzw_tiles", layout_of(Kind::rgb, 8, kLzw, true)},
        Case{"rgb_deflate_planar", layout_of(Kind::rgb, 8, kDeflate, false, true)},
        Case{"rgb_packbits_planar_tiles", layout_of(Kind::rgb, 8, kPackBits, true, true)},
        Case{"rgb_jpeg_strips", layout_of(Kind::rgb, 8, kJpeg), true},
        Case{"rgb_jpeg_tiles", layout_of(Kind::rgb, 8, kJpeg, true), true},
        Case{"rgb16_deflate", layout_of(Kind::rgb, 16, kDeflate)},
        Case{"rgb16_planar_tiles", layout_of(Kind::rgb, 16, kNone, true, true)},
        Case{"rgba_lzw", layout_of(Kind::rgba, 8, kLzw)},
        Case{"rgba16_planar", layout_of(Kind::rgba, 16, kDeflate, false, true)},
        Case{"rgba_associated", layout_of(Kind::rgba_associated, 8, kNone)},
        Case{"rgba16_associated_tiles", layout_of(Kind::rgba_associated, 16, kLzw, true)},
        Case{"grey", layout_of(Kind::grey, 8, kPackBits)},
        Case{"grey16_tiles", layout_of(Kind::grey, 16, kLzw, true)},
        Case{"grey_alpha", layout_of(Kind::grey_alpha, 8, kDeflate)},
        Case{"bilevel_fax4", layout_of(Kind::bilevel, 1, COMPRESSION_CCITTFAX4)},
        Case{"bilevel_tiles", layout_of(Kind::bilevel, 1, kNone, true)},
        Case{"palette8", layout_of(Kind::palette, 8, kLzw)},
        Case{"palette4_tiles", layout_of(Kind::palette, 4, kNone, true)},
        Case{"palette2_packbits", layout_of(Kind::palette, 2, kPackBits), true},
        Case{"cmyk", layout_of(Kind::cmyk, 8, kLzw), true},
        Case{"cmyk16_planar", layout_of(Kind::cmyk, 16, kDeflate, false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// The nearest of 0-255 to v / 257, as for 16-bit PNG; no value lies halfway.
TEST(TiffReader, SixteenBitSamplesAreRoundedToTheNearest) {
    struct Level {
        std::uint16_t stored;
        std::uint8_t read;
    };
    for (const Level level :
         {Level{0, 0}, Level{128, 0}, Level{129, 1}, Level{385, 1}, Level{386, 2},
          Level{65406, 254}, Level{65407, 255}, Level{65535, 255}}) {
        // A 1 x 1 black image: its one sample, 0, is the file's first after the header.
        std::string file = reference_tiff(make_image(1, 1, {Bgra{0, 0, 0, 255}}),
                                          layout_of(Kind::grey, 16, kNone));
        const std::size_t at = 8;
        ASSERT_EQ(file.substr(at, 2), std::string(2, '\0'));
        file[at] = static_cast<char>(level.stored & 0xFF);  // little-endian sample
        file[at + 1] = static_cast<char>(level.stored >> 8);
        EXPECT_EQ(pixels_of(decode_bytes(file)),
                  (std::vector<Bgra>{{level.read, level.read, level.read, 255}}))
            << level.stored;
    }
}

TEST(TiffReader, CarriesTheProfileTheOrientationAndThePageCount) {
    std::string icc(3001, 'p');
    icc.replace(16, 4, "RGB ");
    const Image image = opaque(noise_image(20, 10, 3));
    const std::string file = reference_tiff(image, {Kind::rgb, 8, kLzw, false, false, 6, icc, 3});
    const Image decoded = decode_bytes(file);
    EXPECT_EQ(decoded.frames, 3u);
    EXPECT_EQ(decoded.metadata.icc, icc);
    EXPECT_EQ(plughost::exif_orientation(decoded.metadata.exif), 6);
    EXPECT_EQ(pixels_of(decoded), pixels_of(image));
    // The default orientation needs no record; a CMYK profile does not describe the RGB output.
    std::string cmyk_icc = icc;
    cmyk_icc.replace(16, 4, "CMYK");
    const Image plain =
        decode_bytes(reference_tiff(image, {Kind::cmyk, 8, kNone, false, false, 1, cmyk_icc, 1}));
    EXPECT_EQ(plain.metadata, plughost::ImageMetadata{});
}

// Every cut of a file is refused with one message, and so is any byte changed that libtiff
// notices; the others decode. AddressSanitizer watches the rest.
TEST(TiffReader, TruncatedOrCorruptFileIsRefused) {
    for (const int compression : {kNone, kLzw, kDeflate, kJpeg}) {
        const std::string file =
            reference_tiff(opaque(noise_image(23, 17, 3)), layout_of(Kind::rgb, 8, compression));
        for (std::size_t size = 1; size < file.size(); size += 1 + size / 16) {
            const std::string error = decode_error(file.substr(0, size));
            EXPECT_TRUE((error.starts_with("corrupt ") && contains(error, "TIFF")) ||
                        error == "file is truncated" || (size < 4 && error.starts_with("not a")))
                << compression << ", " << size << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        for (std::size_t at = 4; at < file.size(); at += 5) {
            std::string broken = file;
            broken[at] = static_cast<char>(broken[at] ^ 0x5A);
            const std::string error = decode_error(broken);
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

TEST(TiffReader, RefusesWhatItCannotDecodeWithItsReason) {
    struct Refused {
        std::uint16_t tag;
        std::uint16_t value;
        const char* error;
    };
    const std::string file =
        reference_tiff(opaque(noise_image(8, 8, 1)), layout_of(Kind::rgb, 8, kNone));
    for (const Refused refused :
         {Refused{TIFFTAG_BITSPERSAMPLE, 12, "unsupported TIFF: 12-bit samples"},
          Refused{TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR,
                  "unsupported TIFF: YCbCr without JPEG compression"},
          Refused{TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB,
                  "unsupported TIFF: photometric interpretation 8"},
          Refused{TIFFTAG_COMPRESSION, 34712, "unsupported TIFF: compression 34712"}}) {
        // Each of these tags is a SHORT in the first directory: its value changed in place.
        std::string changed = file;
        const std::uint32_t directory =
            static_cast<unsigned char>(file[4]) | static_cast<unsigned char>(file[5]) << 8 |
            static_cast<unsigned char>(file[6]) << 16 | static_cast<unsigned char>(file[7]) << 24;
        const std::size_t entries = static_cast<unsigned char>(file[directory]);
        bool found = false;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t entry = directory + 2 + 12 * i;
            const auto tag =
                static_cast<std::uint16_t>(static_cast<unsigned char>(file[entry]) |
                                           static_cast<unsigned char>(file[entry + 1]) << 8);
            if (tag != refused.tag)
                continue;
            found = true;
            // BitsPerSample has three values, stored elsewhere; the others one, in the entry.
            std::size_t value_at = entry + 8;
            if (tag == TIFFTAG_BITSPERSAMPLE) {
                value_at = static_cast<unsigned char>(file[entry + 8]) |
                           static_cast<std::size_t>(static_cast<unsigned char>(file[entry + 9]))
                               << 8;
                for (int s = 0; s < 3; ++s)
                    changed[value_at + 2 * static_cast<std::size_t>(s)] =
                        static_cast<char>(refused.value);
            } else {
                changed[value_at] = static_cast<char>(refused.value & 0xFF);
                changed[value_at + 1] = static_cast<char>(refused.value >> 8);
            }
        }
        ASSERT_TRUE(found) << refused.tag;
        EXPECT_EQ(decode_error(changed), refused.error);
    }
}

// A strip or tile is held with all its planes at once: their sum is what the 1 GiB bounds. Four
// planes of 328 MB each, from a header that states them, are refused before any is allocated.
TEST(TiffReader, PiecesPlanesAreHeldTogether) {
    std::string file = std::string("II*\0\x08\0\0\0", 8);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const std::uint32_t width = 16384;
    const std::uint32_t height = 20000;
    constexpr std::uint16_t kEntries = 10;
    const std::uint32_t arrays_at = 8 + 2 + kEntries * 12 + 4;
    const struct {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    } entries[kEntries] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
        {259, 3, 1, 1},     {262, 3, 1, 2},      {273, 4, 4, arrays_at},
        {277, 3, 1, 4},     {278, 4, 1, height}, {279, 4, 4, arrays_at + 16},
        {284, 3, 1, 2},  // planar
    };
    put(kEntries, 2);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        put(entry.value, 4);
    }
    put(0, 4);
    for (int plane = 0; plane < 4; ++plane)
        put(arrays_at + 32, 4);
    for (int plane = 0; plane < 4; ++plane)
        put(width * height, 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    try {
        plughost::decode_image(std::span(bytes, file.size()), nullptr, {std::uint64_t{1} << 29});
        FAIL() << "decoded";
    } catch (const plughost::FileError& error) {
        EXPECT_STREQ(error.what(), "unsupported TIFF: a strip larger than 1 GiB");
    }
}

TEST(TiffWriter, WritesDeflatedRgbOrUnassociatedRgbaWithItsMetadata) {
    Image image = noise_image(70, 45, 4);
    for (std::size_t i = 3; i < image.stride() * 45; i += 4 * 7)
        image.pixels[i] = static_cast<std::uint8_t>(i);
    std::string icc(501, 'q');
    icc.replace(16, 4, "RGB ");
    const std::string exif = plughost::exif_with_orientation(8);
    // opaque() changes the pixels in place, shared by every copy of the image: alpha first.
    for (const bool alpha : {true, false}) {
        const Image input = alpha ? image : opaque(image);
        const std::string file = encode_tiff(input, {exif, icc});
        const TiffTags tags = tiff_tags(file);
        EXPECT_EQ(tags.compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(tags.samples, alpha ? 4 : 3);
        EXPECT_EQ(tags.bits, 8);
        EXPECT_EQ(tags.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(tags.extra_sample, alpha ? EXTRASAMPLE_UNASSALPHA : -1);
        EXPECT_EQ(tags.orientation, 8);
        EXPECT_EQ(tags.icc, icc);
        EXPECT_EQ(tags.pages, 1);
        // Read back by plughost, every pixel as it was, colour under transparency included.
        const Image decoded = decode_bytes(file);
        EXPECT_EQ(pixels_of(decoded), pixels_of(input));
        EXPECT_EQ(decoded.metadata.icc, icc);
        // libtiff's RGBA reading would only flip the picture for the orientation.
        if (!alpha) {
            EXPECT_EQ(reference_tiff_pixels(encode_tiff(input)), pixels_of(input));
        }
    }
    // Without metadata, no tags for it.
    const TiffTags plain = tiff_tags(encode_tiff(opaque(image)));
    EXPECT_EQ(plain.orientation, 0);
    EXPECT_EQ(plain.icc, "");
}

// The strips are compressed on any number of threads and written in order: the same bytes every
// time, and libtiff's own reading gives back every pixel. 1200 x 160 makes three strips.
TEST(TiffWriter, StripsCompressedOnAnyNumberOfThreadsGiveTheSameBytes) {
    const Image image = noise_image(1200, 160, 5);
    for (const bool alpha : {true, false}) {
        const Image input = alpha ? image : opaque(image);
        StringOutput first;
        plughost::write_tiff(first, input, {}, 1);
        for (const unsigned threads : {2u, 3u, 16u}) {
            StringOutput out;
            plughost::write_tiff(out, input, {}, threads);
            EXPECT_EQ(out.bytes, first.bytes) << threads << " threads";
        }
        EXPECT_EQ(pixels_of(decode_bytes(first.bytes)), pixels_of(input));
        if (!alpha) {
            EXPECT_EQ(reference_tiff_pixels(first.bytes), pixels_of(input));
        }
    }
}

using TiffRunTest = ScratchFolderTest;

// Through the program: a TIFF is filtered into what the filter makes of the same pixels given as
// a PNG; a TIFF output holds the very pixels of the PNG output.
TEST_F(TiffRunTest, FiltersTheStoredPixelsIntoPngAndTiff) {
    const Image image = opaque(noise_image(50, 40, 8));
    write_bytes(dir_ / "in.tif", reference_tiff(image, layout_of(Kind::rgb, 16, kLzw, true)));
    write_png_file(dir_ / "reference.png", image);
    for (const auto& [in, out] :
         {std::pair{"in.tif", "in.png"}, std::pair{"reference.png", "reference.out.png"},
          std::pair{"in.tif", "out.TIFF"}}) {
        const RunResult run =
            run_plughost({"apply", (dir_ / in).string(), (dir_ / out).string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << in << ": " << run.err;
    }
    const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "in.png"));
    EXPECT_EQ(filtered, pixels_of(read_image_file(dir_ / "reference.out.png")));
    EXPECT_NE(filtered, pixels_of(image)) << "the filter ran";
    EXPECT_EQ(reference_tiff_pixels(file_bytes(dir_ / "out.TIFF")), filtered);

    const RunResult run =
        run_plughost({"apply", "--format", "tif", (dir_ / "reference.png").string(), "--out-dir",
                      (dir_ / "batch").string()},
                     dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(reference_tiff_pixels(file_bytes(dir_ / "batch" / "reference.tif")), filtered);
}

// The orientation and profile of a TIFF reach PNG, JPEG and TIFF outputs, and a JPEG's reach a
// TIFF output.
TEST_F(TiffRunTest, OrientationAndProfileTravel) {
    std::string icc(777, 'i');
    icc.replace(16, 4, "RGB ");
    const Image image = opaque(noise_image(16, 16, 2));
    write_bytes(dir_ / "in.tif",
                reference_tiff(image, {Kind::rgb, 8, kDeflate, false, false, 5, icc, 1}));
    for (const char* out : {"out.png", "out.jpg", "out.tif"}) {
        const RunResult run =
            run_plughost({"apply", (dir_ / "in.tif").string(), (dir_ / out).string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << out << ": " << run.err;
        const Image written = read_image_file(dir_ / out);
        EXPECT_EQ(written.metadata.icc, icc) << out;
        EXPECT_EQ(plughost::exif_orientation(written.metadata.exif), 5) << out;
    }
    const TiffTags tags = tiff_tags(file_bytes(dir_ / "out.tif"));
    EXPECT_EQ(tags.orientation, 5);
    EXPECT_EQ(tags.icc, icc);

    // And back from the JPEG: its EXIF record's orientation becomes the tag.
    const RunResult run =
        run_plughost({"apply", (dir_ / "out.jpg").string(), (dir_ / "again.tif").string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tiff_tags(file_bytes(dir_ / "again.tif")).orientation, 5);
}

TEST_F(TiffRunTest, PagesBeyondTheFirstAreLeftOutAndBadFilesFailAlone) {
    write_bytes(dir_ / "pages.tif", reference_tiff(opaque(noise_image(8, 8, 1)),
                                                   {Kind::rgb, 8, kNone, false, false, 0, "", 2}));
    const std::string whole =
        reference_tiff(opaque(noise_image(30, 30, 2)), layout_of(Kind::rgb, 8, kLzw));
    write_bytes(dir_ / "cut.tif", whole.substr(0, whole.size() - 40));
    const RunResult run =
        run_plughost({"apply", (dir_ / "pages.tif").string(), (dir_ / "cut.tif").string(),
                      "--out-dir", (dir_ / "out").string()},
                     dir_);
    EXPECT_EQ(run.exit_code, 1);
    // Windows ends lines with CR LF.
    std::string err = run.err;
    std::erase(err, '\r');
    const std::string first = "plughost: " + (dir_ / "pages.tif").string() +
                              ": the first of 2 frames filtered, the others left out\n";
    ASSERT_TRUE(err.starts_with(first)) << err;
    const std::string rest = err.substr(first.size());
    EXPECT_TRUE(rest.starts_with("plughost: " + (dir_ / "cut.tif").string() + ": ")) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
    EXPECT_EQ(reference_tiff_pixels(file_bytes(dir_ / "out" / "pages.tif")).size(), 64u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "cut.tif"));
}

}  // namespace
}  // namespace varnelle::test
