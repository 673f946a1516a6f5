// SPDX-License-Identifier: MIT
// PNG files of every colour type, bit depth and interlacing, with and without transparency and
// colour chunks, made with libpng's writer: plughost must decode each to the pixels an independent
// decode with libpng's low-level reader gives, and filter them end to end like any other image.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "reference/png_reference.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;

struct MemoryReader {
    const std::string& file;
    std::size_t at = 0;
};

extern "C" void corpus_png_read(png_structp png, png_bytep out, std::size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->file.size() - reader->at)
        png_error(png, "file is truncated");
    std::memcpy(out, reader->file.data() + reader->at, count);
    reader->at += count;
}

extern "C" void corpus_png_warning(png_structp, png_const_charp) {}

// The file's pixels as 8-bit BGRA through libpng's low-level reader, with the transforms named one
// by one; converted from `file_gamma` to sRGB's 2.2 when that is above 0.
std::vector<Bgra> reference_decode(const std::string& file, double file_gamma) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, corpus_png_warning);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{file};
    std::vector<Bgra> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng cannot read the reference");
    }
    png_set_read_fn(png, &reader, corpus_png_read);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int color_type = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    if (file_gamma > 0)
        png_set_gamma(png, PNG_DEFAULT_sRGB, file_gamma);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    pixels.resize(std::size_t{width} * height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows.push_back(reinterpret_cast<png_bytep>(pixels.data() + std::size_t{y} * width));
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

// libpng's 8-bit gamma table from a file gamma to a display of 2.2, its exponent rounded to five
// decimals as libpng keeps it.
std::vector<Bgra> to_srgb(std::vector<Bgra> pixels, double file_gamma) {
    const double exponent = std::floor(1e5 / (file_gamma * 2.2) + 0.5) / 1e5;
    const auto convert = [&](std::uint8_t& v) {
        v = static_cast<std::uint8_t>(std::floor(255 * std::pow(v / 255.0, exponent) + 0.5));
    };
    for (Bgra& p : pixels) {
        convert(p.blue);
        convert(p.green);
        convert(p.red);
    }
    return pixels;
}

std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A whole chunk; a wrong CRC when `good_crc` is false.
std::string chunk(const std::string& type, const std::string& data, bool good_crc = true) {
    const std::string typed = type + data;
    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    if (!good_crc)
        crc ^= 1;
    return big_endian(static_cast<std::uint32_t>(data.size())) + typed +
           big_endian(static_cast<std::uint32_t>(crc));
}

// The file with `chunks` right after IHDR (before the image data), or right before IEND.
std::string with_chunks(const std::string& file, const std::string& chunks, bool trailing) {
    const std::size_t at = trailing ? file.size() - 12 : 8 + 25;
    return file.substr(0, at) + chunks + file.substr(at);
}

// An ICC profile header for a linear RGB display, then an empty tag table: what the reader keeps
// is only ever these bytes.
std::string linear_profile() {
    std::string profile(132, '\0');
    profile.replace(0, 4, big_endian(132));
    profile.replace(8, 4, std::string("\x04\x30\0\0", 4));
    profile.replace(12, 12, "mntrRGB XYZ ");
    profile.replace(36, 4, "acsp");
    profile.replace(48, 8, "linear  ");
    return profile;
}

std::string iccp_data(const std::string& profile) {
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    std::string compressed(size, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
             reinterpret_cast<const Bytef*>(profile.data()), static_cast<uLong>(profile.size()));
    compressed.resize(size);
    return std::string("Linear RGB\0\0", 12) + compressed;
}

// Noise with varying alpha; a palette file holds at most 2^depth colours, so for one the pixels
// take that many distinct colours.
Image corpus_image(std::int32_t width, std::int32_t height, const PngLayout& layout) {
    Image image = noise_image(width, height, 17);
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        const unsigned colors = 1u << layout.bit_depth;
        for (std::size_t i = 0; i < image.stride() * height; i += 4) {
            const unsigned c = image.pixels[i] % colors;
            for (unsigned k = 0; k < 4; ++k)
                image.pixels[i + k] = static_cast<std::uint8_t>(c * (53 + 40 * k) + k);
        }
    }
    return image;
}

std::string describe(const PngLayout& layout) {
    return "colour type " + std::to_string(layout.color_type) + ", " +
           std::to_string(layout.bit_depth) + " bits" + (layout.interlaced ? ", interlaced" : "") +
           (layout.transparency_chunk ? ", tRNS" : "") +
           (layout.gamma > 0 ? ", gAMA " + std::to_string(layout.gamma) : "");
}

// 37 x 23: no side a multiple of 8, so the last block of every interlace pass is partial.
TEST(PngCorpus, EveryColorTypeDepthInterlacingAndTransparencyDecodesLikeTheReference) {
    const struct {
        int color_type;
        std::vector<int> depths;
    } kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    int files = 0;
    for (const auto& kind : kinds) {
        const bool has_alpha = (kind.color_type & PNG_COLOR_MASK_ALPHA) != 0;
        for (const int depth : kind.depths) {
            for (const bool interlaced : {false, true}) {
                for (const bool trns : {false, true}) {
                    if (trns && has_alpha)
                        continue;
                    const PngLayout layout{kind.color_type, depth, PNG_ALL_FILTERS, interlaced,
                                           trns};
                    SCOPED_TRACE(describe(layout));
                    const std::string file = reference_png(corpus_image(37, 23, layout), layout);
                    const Image image = decode_bytes(file);
                    ASSERT_EQ(image.width, 37);
                    ASSERT_EQ(image.height, 23);
                    const std::vector<Bgra> expected = reference_decode(file, 0);
                    EXPECT_EQ(pixels_of(image), expected);
                    if (trns && kind.color_type != PNG_COLOR_TYPE_PALETTE) {
                        EXPECT_EQ(expected[0].alpha, 0) << "the first pixel is the transparent one";
                    }
                    ++files;
                }
            }
        }
    }
    EXPECT_EQ(files, 52);
}

// Each kind with 16-bit samples, interlaced: every row of every pass, rounded to 8 bits.
TEST(PngCorpus, SixteenBitInterlacedFilesOfEveryKindDecodeWhole) {
    for (const int color_type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA}) {
        for (const auto& [width, height] : {std::pair{37, 23}, std::pair{8, 8}, std::pair{1, 5}}) {
            const PngLayout layout{color_type, 16, PNG_ALL_FILTERS, true};
            SCOPED_TRACE(describe(layout) + ", " + std::to_string(width) + " x " +
                         std::to_string(height));
            const std::string file = reference_png(corpus_image(width, height, layout), layout);
            EXPECT_EQ(pixels_of(decode_bytes(file)), reference_decode(file, 0));
        }
    }
}

enum class ColorChunk { none, srgb, profile, profile_bad_crc };

struct GammaCase {
    PngLayout layout;
    ColorChunk color_chunk;
    bool converted;  // samples converted from the file's gamma to sRGB's
};

// Only a gamma far from sRGB's, in a file that neither names sRGB nor carries a profile it keeps,
// changes the samples; a kept profile travels with the samples it describes.
TEST(PngCorpus, GammaIsConvertedOnlyWithoutAProfileOrSrgbChunk) {
    const GammaCase cases[] = {
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0}, ColorChunk::none, true},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS, true, false, 1.0}, ColorChunk::none, true},
        {{PNG_COLOR_TYPE_GRAY, 4, PNG_ALL_FILTERS, false, true, 1.0}, ColorChunk::none, true},
        {{PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS, true, true, 1.0}, ColorChunk::none, true},
        {{PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_ALL_FILTERS, false, false, 0.8},
         ColorChunk::none,
         true},
        {{PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS, true, false, 1.0}, ColorChunk::none, true},
        {{PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_ALL_FILTERS, false, false, 0.5},
         ColorChunk::none,
         true},
        // Close enough to sRGB's to be left alone.
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1 / 2.2}, ColorChunk::none, false},
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0}, ColorChunk::srgb, false},
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0}, ColorChunk::profile, false},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_ALL_FILTERS, true, false, 1.0},
         ColorChunk::profile,
         false},
        // A profile left out (its CRC is wrong) cannot describe the samples: the gamma must.
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0},
         ColorChunk::profile_bad_crc,
         true},
    };
    const std::string profile = linear_profile();
    for (const GammaCase& c : cases) {
        std::string extra;
        if (c.color_chunk == ColorChunk::srgb)
            extra = chunk("sRGB", std::string(1, '\0'));
        if (c.color_chunk == ColorChunk::profile || c.color_chunk == ColorChunk::profile_bad_crc)
            extra = chunk("iCCP", iccp_data(profile), c.color_chunk == ColorChunk::profile);
        SCOPED_TRACE(describe(c.layout) + ", colour chunk " +
                     std::to_string(static_cast<int>(c.color_chunk)));
        const std::string file =
            with_chunks(reference_png(corpus_image(37, 23, c.layout), c.layout), extra, false);
        const Image image = decode_bytes(file);
        const std::vector<Bgra> untouched = reference_decode(file, 0);
        if (!c.converted) {
            EXPECT_EQ(pixels_of(image), untouched);
        } else {
            EXPECT_EQ(pixels_of(image), reference_decode(file, c.layout.gamma));
            if (c.layout.bit_depth == 8) {
                EXPECT_EQ(pixels_of(image), to_srgb(untouched, c.layout.gamma));
            }
        }
        EXPECT_EQ(image.metadata.icc, c.color_chunk == ColorChunk::profile ? profile : "");
    }
}

// Beyond libpng's default limit of a million pixels a side; the host's own limit is on the total.
TEST(PngCorpus, RowOfAMillionAndOnePixelsDecodes) {
    const PngLayout layout{PNG_COLOR_TYPE_GRAY, 8, PNG_FILTER_NONE};
    const std::string file = reference_png(noise_image(1'000'001, 1, 3), layout);
    const Image image = decode_bytes(file);
    EXPECT_EQ(image.width, 1'000'001);
    EXPECT_EQ(pixels_of(image), reference_decode(file, 0));
}

// EXIF and profile chunks are found wherever they stand before IEND, after the image data too,
// and chunks after the image data that do not arrive whole cost the metadata only, not the pixels.
TEST(PngCorpus, MetadataBeforeAndAfterTheImageData) {
    const std::string exif("MM\0*\0\0\0\x08\0\0", 10);
    const std::string profile = linear_profile();
    const std::string metadata = chunk("eXIf", exif) + chunk("iCCP", iccp_data(profile));
    const PngLayout layout{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true};
    const std::string plain = reference_png(corpus_image(37, 23, layout), layout);
    const std::vector<Bgra> pixels = reference_decode(plain, 0);
    const std::string trailing = with_chunks(plain, metadata, true);
    const struct {
        const char* name;
        std::string file;
        bool exif_kept, profile_kept;
    } cases[] = {
        {"before the image data", with_chunks(plain, metadata, false), true, true},
        {"after the image data", trailing, true, true},
        // The profile's chunk lacks its last bytes.
        {"after the image data, cut short", trailing.substr(0, trailing.size() - 20), true, false},
        {"after the image data, no IEND", trailing.substr(0, trailing.size() - 12), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = decode_bytes(c.file);
        EXPECT_EQ(pixels_of(image), pixels);
        EXPECT_EQ(image.metadata.exif, c.exif_kept ? exif : "");
        EXPECT_EQ(image.metadata.icc, c.profile_kept ? profile : "");
    }
}

// A profile whose chunk is larger than libpng's default limit on a chunk (8 MB): the file is
// legitimate, and neither it nor its profile is refused.
TEST(PngCorpus, ProfileOfSeveralMegabytesIsKept) {
    std::string profile = linear_profile();
    std::uint32_t noise = 12345;
    while (profile.size() < 9'000'000) {
        noise = noise * 1664525u + 1013904223u;
        profile.push_back(static_cast<char>(noise >> 24));
    }
    profile.replace(0, 4, big_endian(static_cast<std::uint32_t>(profile.size())));
    const PngLayout layout{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS};
    const std::string plain = reference_png(corpus_image(37, 23, layout), layout);
    const std::string iccp = chunk("iCCP", iccp_data(profile));
    ASSERT_GT(iccp.size(), 8'000'000u);
    const Image image = decode_bytes(with_chunks(plain, iccp, false));
    EXPECT_EQ(pixels_of(image), reference_decode(plain, 0));
    EXPECT_TRUE(image.metadata.icc == profile);
}

// A source that fails after some bytes: its own error reaches the caller, not a decoder's.
class FailingSource final : public plughost::ImageSource {
public:
    FailingSource(const std::string& file, std::size_t fail_at) : file_(file), fail_at_(fail_at) {}
    std::size_t read(std::span<unsigned char> out) override {
        if (at_ + out.size() > fail_at_)
            throw plughost::FileError("cannot read: the disk went away");
        std::memcpy(out.data(), file_.data() + at_, out.size());
        at_ += out.size();
        return out.size();
    }

private:
    const std::string& file_;
    std::size_t fail_at_;
    std::size_t at_ = 0;
};

TEST(PngCorpus, ReadErrorOfTheSourceIsThrownAsItIs) {
    const PngLayout layout{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS};
    const std::string file = reference_png(corpus_image(37, 23, layout), layout);
    for (const std::size_t fail_at : {std::size_t{20}, file.size() / 2}) {
        FailingSource source(file, fail_at);
        try {
            plughost::decode_image(source);
            ADD_FAILURE() << "no error after " << fail_at << " bytes";
        } catch (const plughost::FileError& error) {
            EXPECT_STREQ(error.what(), "cannot read: the disk went away") << fail_at;
        }
    }
}

using PngCorpusEndToEnd = ScratchFolderTest;

// Through the program: each file filters to what the same filter makes of its reference decode,
// given as an ordinary 8-bit PNG; a kept profile reaches the output.
TEST_F(PngCorpusEndToEnd, FilteredFilesMatchTheFilteredReferenceDecode) {
    const struct {
        PngLayout layout;
        std::int32_t width, height;
        bool profile;
    } cases[] = {
        {{PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS, true}, 301, 203, false},
        {{PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_ALL_FILTERS, true}, 37, 23, false},
        {{PNG_COLOR_TYPE_GRAY, 16, PNG_ALL_FILTERS, true}, 37, 23, false},
        {{PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_ALL_FILTERS, true}, 37, 23, false},
        {{PNG_COLOR_TYPE_PALETTE, 4, PNG_ALL_FILTERS, false, true}, 37, 23, false},
        {{PNG_COLOR_TYPE_GRAY, 2, PNG_ALL_FILTERS, true}, 37, 23, false},
        {{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0}, 37, 23, true},
    };
    const std::string profile = linear_profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.layout));
        std::string file = reference_png(corpus_image(c.width, c.height, c.layout), c.layout);
        if (c.profile)
            file = with_chunks(file, chunk("iCCP", iccp_data(profile)), false);
        write_bytes(dir_ / "in.png", file);
        const std::vector<Bgra> reference = reference_decode(file, 0);
        write_png_file(dir_ / "reference.png", make_image(c.width, c.height, reference));
        for (const char* name : {"in", "reference"}) {
            const RunResult run =
                run_plughost({"apply", (dir_ / (std::string(name) + ".png")).string(),
                              (dir_ / (std::string(name) + "-out.png")).string()},
                             dir_);
            ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
        }
        const Image out = read_image_file(dir_ / "in-out.png");
        EXPECT_EQ(pixels_of(out), pixels_of(read_image_file(dir_ / "reference-out.png")));
        EXPECT_NE(pixels_of(out), reference) << "the filter ran";
        EXPECT_EQ(out.metadata.icc, c.profile ? profile : "");
    }
}

// Metadata after the image data reaches the output also when the file is written while it is
// decoded, and the bytes are those of a file filtered whole.
TEST_F(PngCorpusEndToEnd, MetadataAfterTheImageDataReachesAStreamedOutput) {
    const std::string exif("MM\0*\0\0\0\x08\0\0", 10);
    const std::string profile = linear_profile();
    const PngLayout layout{PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS};
    for (const bool trailing : {false, true}) {
        SCOPED_TRACE(trailing ? "after the image data" : "before the image data");
        const std::string file =
            with_chunks(reference_png(corpus_image(700, 900, layout), layout),
                        chunk("eXIf", exif) + chunk("iCCP", iccp_data(profile)), trailing);
        write_bytes(dir_ / "in.png", file);
        for (const char* jobs : {"1", "3"}) {
            const RunResult run =
                run_plughost({"apply", "--jobs", jobs, (dir_ / "in.png").string(),
                              (dir_ / ("out" + std::string(jobs) + ".png")).string()},
                             dir_);
            ASSERT_EQ(run.exit_code, 0) << run.err;
        }
        const std::string streamed = file_bytes(dir_ / "out3.png");
        EXPECT_EQ(streamed, file_bytes(dir_ / "out1.png"));
        const Image out = read_image_file(dir_ / "out3.png");
        EXPECT_EQ(out.metadata.exif, exif);
        EXPECT_EQ(out.metadata.icc, profile);
        EXPECT_EQ(folder_listing(dir_),
                  (std::vector<std::string>{"in.png", "out1.png", "out3.png"}));
    }
}

}  // namespace
}  // namespace varnelle::test
