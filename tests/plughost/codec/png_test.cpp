// SPDX-License-Identifier: MIT
// plughost's PNG reader, writer and pipeline against independent ones: libpng's simplified reader
// and row-by-row writer.
#include <gtest/gtest.h>
#include <png.h>

#include <span>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "codec/png_codec.h"
#include "codec/png_pipeline.h"
#include "image_fixtures.h"
#include "reference/png_reference.h"

namespace varnelle::test {
namespace {

using plughost::Image;

// Noise with every alpha 255, or with alpha varying too.
Image test_image(std::int32_t width, std::int32_t height, bool with_alpha, std::uint32_t seed) {
    Image image = noise_image(width, height, seed);
    if (!with_alpha) {
        for (std::size_t i = 3; i < image.stride() * height; i += 4)
            image.pixels[i] = 255;
    }
    return image;
}

std::string encode_png(const Image& image, unsigned threads,
                       const plughost::ImageMetadata& metadata = {}) {
    std::FILE* file = std::tmpfile();
    plughost::StdioOutput out(file);
    plughost::write_png(out, image, metadata, threads);
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Sizes from one pixel to several compressed bands (a band is about 2 MiB of rows).
TEST(PngWriter, IndependentReaderGetsThePixelsBackWhateverTheThreads) {
    const struct {
        std::int32_t width, height;
    } sizes[] = {{1, 1}, {61, 37}, {1, 3000}, {1500, 1100}};
    for (const bool with_alpha : {false, true}) {
        for (const auto& size : sizes) {
            const Image image = test_image(size.width, size.height, with_alpha, 5);
            const std::string one_thread = encode_png(image, 1);
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                         (with_alpha ? " RGBA" : " RGB"));
            EXPECT_EQ(reference_png_pixels(one_thread), pixels_of(image));
            // Colour type, the IHDR's tenth byte: 2 is RGB, 6 is RGBA.
            EXPECT_EQ(png_chunk(one_thread, "IHDR")[9], with_alpha ? 6 : 2);
            EXPECT_EQ(encode_png(image, 3), one_thread) << "the bytes do not depend on threads";
        }
    }
}

TEST(PngWriter, OneTransparentPixelKeepsTheAlphaChannel) {
    Image image = test_image(40, 30, false, 6);
    image.pixels[(17 * 40 + 9) * 4 + 3] = 254;
    const std::string file = encode_png(image, 2);
    EXPECT_EQ(png_chunk(file, "IHDR")[9], 6);
    EXPECT_EQ(reference_png_pixels(file), pixels_of(image));
}

// The pipeline filters rows as a decoder reports them and deflates and writes bands meanwhile; its
// file must be the one write_png makes of the filtered image. When the filter makes a pixel
// transparent, or metadata turns up after the pixels, it says the file must be written anew.
TEST(PngPipeline, WritesWhatTheWholeImageWriterWrites) {
    for (const bool transparent_pixel : {false, true}) {
        for (const std::int32_t report_rows : {1, 7, 500}) {
            Image image = test_image(700, 1500, false, 9);  // several bands
            const plughost::ImageMetadata metadata{"MM\0*\0\0\0\x08\0\0\0\0\0\0", ""};
            const auto invert = [&](std::uint8_t* rows, std::int32_t width, std::int32_t count) {
                for (std::size_t i = 0; i < static_cast<std::size_t>(width) * count * 4; ++i) {
                    if (i % 4 != 3)
                        rows[i] = static_cast<std::uint8_t>(~rows[i]);
                    else if (transparent_pixel &&
                             rows + i == image.pixels.get() + 4 * 900 * 700 + 3)
                        rows[i] = 0;
                }
            };
            std::FILE* file = std::tmpfile();
            plughost::StdioOutput out(file);
            plughost::PngPipeline pipeline(invert, 3, out, false);
            pipeline.begin(image.pixels, image.width, image.height, false, metadata);
            ASSERT_TRUE(pipeline.active());
            for (std::int32_t end = report_rows; end - report_rows < image.height;
                 end += report_rows) {
                pipeline.rows_done(std::min(end, image.height));
            }
            const bool written = pipeline.finish(metadata);
            std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
            std::rewind(file);
            ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
            std::fclose(file);
            SCOPED_TRACE((transparent_pixel ? "transparent pixel, reports of " : "reports of ") +
                         std::to_string(report_rows) + " rows");
            // A transparent pixel needs RGBA: the RGB file so far is given up.
            EXPECT_EQ(written, !transparent_pixel);
            if (written) {
                EXPECT_EQ(bytes, encode_png(image, 1, metadata));
            }
        }
    }
    // Metadata that came after the pixels is missing from the file's start.
    {
        Image image = test_image(64, 64, false, 11);
        std::FILE* file = std::tmpfile();
        plughost::StdioOutput out(file);
        plughost::PngPipeline pipeline([](std::uint8_t*, std::int32_t, std::int32_t) {}, 2, out,
                                       false);
        pipeline.begin(image.pixels, image.width, image.height, false, {});
        pipeline.rows_done(image.height);
        EXPECT_FALSE(pipeline.finish({"MM\0*\0\0\0\x08\0\0\0\0\0\0", ""}));
        std::fclose(file);
    }
    Image with_alpha = test_image(4, 4, true, 10);
    std::FILE* file = std::tmpfile();
    plughost::StdioOutput out(file);
    plughost::PngPipeline pipeline([](std::uint8_t*, std::int32_t, std::int32_t) {}, 2, out, false);
    pipeline.begin(with_alpha.pixels, 4, 4, true, {});
    EXPECT_FALSE(pipeline.active()) << "an image with alpha is left to the whole-image writer";
    std::fclose(file);
}

// Files from another writer, in every layout the host reads: each must decode to what libpng's
// simplified reader gives, the reader plughost used before its own.
TEST(PngReader, EveryLayoutAndRowFilterGivesTheSimplifiedReadersPixels) {
    std::vector<PngLayout> layouts;
    for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                             PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
        layouts.push_back({PNG_COLOR_TYPE_RGB, 8, filter});
        layouts.push_back({PNG_COLOR_TYPE_RGB_ALPHA, 8, filter});
    }
    layouts.insert(
        layouts.end(),
        {
            {PNG_COLOR_TYPE_GRAY, 8, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_GRAY, 1, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_GRAY, 4, PNG_ALL_FILTERS, false, true},
            {PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_GRAY, 16, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS},
            {PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS, false, true},
            {PNG_COLOR_TYPE_PALETTE, 2, PNG_ALL_FILTERS, false, true},
            {PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true},
            {PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS, true},
            {PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, true},
            // A gamma the simplified reader converts, and one close enough to sRGB's to keep.
            {PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false, 1.0},
            {PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS, false, false, 1 / 2.2},
        });
    for (const PngLayout& layout : layouts) {
        SCOPED_TRACE("colour type " + std::to_string(layout.color_type) + ", " +
                     std::to_string(layout.bit_depth) + " bits, filters " +
                     std::to_string(layout.filter) + (layout.interlaced ? ", interlaced" : "") +
                     (layout.transparency_chunk ? ", tRNS" : "") +
                     (layout.gamma > 0 ? ", gamma " + std::to_string(layout.gamma) : ""));
        // A palette holds at most 2^bits colours: that many distinct ones, repeated.
        Image image = test_image(23, 19, true, 7);
        if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
            const unsigned colors = 1u << layout.bit_depth;
            for (std::size_t i = 0; i < image.stride() * image.height; i += 4) {
                const unsigned c = image.pixels[i] % colors;
                for (unsigned k = 0; k < 4; ++k)
                    image.pixels[i + k] = static_cast<std::uint8_t>(c * (53 + 40 * k) + k);
            }
        }
        const std::string file = reference_png(image, layout);
        const std::vector<Bgra> expected = reference_png_pixels(file);
        EXPECT_EQ(pixels_of(decode_bytes(file)), expected);
    }
}

}  // namespace
}  // namespace varnelle::test
