// SPDX-License-Identifier: MIT
#include "reference/png_reference.h"

#include <png.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace varnelle::test {
namespace {

// The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the higher
// bits. The caller must make sure that four bytes are there.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// libpng calls this for each piece of output; the pointer it hands back is the string given to
// png_set_write_fn.
extern "C" void reference_png_write(png_structp png, png_bytep data, std::size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}
// Does nothing, as the string needs no flushing, but has to be given: for a null one libpng would
// use its own, which takes the pointer for a FILE.
extern "C" void reference_png_flush(png_structp) {}

}  // namespace

// Uses libpng's simplified API. The version must be set before the read begins, and the format
// after it, because beginning the read fills in the file's own format.
std::vector<Bgra> reference_png_pixels(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0)
        throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_BGRA;
    // Without this, libpng would take 16-bit samples in a file that gives no gamma as linear
    // light, and convert them to sRGB.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<Bgra> pixels(static_cast<std::size_t>(image.width) * image.height);
    // A stride of 0 means rows without padding, which is how the vector is laid out.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
    return pixels;
}

// Builds a palette from the image, sets up the header chunks that the layout asks for, then packs
// each row by hand at the file's bit depth, so that libpng does no sample conversion.
std::string reference_png(const plughost::Image& image, const PngLayout& layout) {
    const std::vector<Bgra> pixels = pixels_of(image);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string file;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    std::map<std::uint32_t, png_byte> index_of;
    // Gives each distinct colour an index in order of first appearance. Alpha is part of the key,
    // so one colour at two opacities takes two entries. Colours met after the 256th get no entry,
    // and their pixels are written as index 0.
    for (const Bgra& p : pixels) {
        const std::uint32_t key =
            std::uint32_t{p.red} | p.green << 8 | p.blue << 16 | std::uint32_t{p.alpha} << 24;
        if (!index_of.contains(key) && index_of.size() < 256) {
            index_of[key] = static_cast<png_byte>(palette.size());
            palette.push_back({p.red, p.green, p.blue});
            palette_alpha.push_back(p.alpha);
        }
    }
    // libpng reports an error by jumping back here, so this has to be in place before the calls
    // that can fail. The jump is turned into an exception once the write structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write the reference PNG");
    }
    png_set_write_fn(png, &file, reference_png_write, reference_png_flush);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // wider than a million pixels too
    // The header comes first, as libpng checks the palette and transparency set below against its
    // colour type and depth.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        // For a palette image this chunk holds one alpha per entry, in palette order.
        if (layout.transparency_chunk) {
            png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()),
                         nullptr);
        }
    } else if (layout.transparency_chunk) {
        // The first pixel's samples at the file's depth, so that it is transparent.
        const auto sample = [&](std::uint8_t byte) {
            // Repeats the byte in both halves: 0x80 * 257 = 0x8080. At 4 bits the branch below
            // keeps the top bits, so 0x80 becomes 8.
            if (layout.bit_depth == 16)
                return static_cast<png_uint_16>(byte * 257);  // its low-byte wiggle is the byte
            return static_cast<png_uint_16>(byte >> (8 - layout.bit_depth));
        };
        png_color_16 color{};
        // Grey is taken from green, as in the rows below; the two must agree for the first pixel
        // to match.
        color.red = color.green = color.blue = color.gray = sample(pixels[0].green);
        if (layout.color_type == PNG_COLOR_TYPE_RGB) {
            color.red = sample(pixels[0].red);
            color.blue = sample(pixels[0].blue);
        }
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    if (layout.gamma > 0)
        png_set_gAMA(png, info, layout.gamma);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
    png_write_info(png, info);
    // Gives 7 passes for Adam7 and 1 otherwise. libpng then expects the full-width rows of the
    // whole image in each pass, and picks out the pixels that belong to it.
    const int passes = png_set_interlace_handling(png);

    const bool grey = (layout.color_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (layout.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    // A palette image is singled out because its colour type also has the colour bit set, which
    // would count as 3 samples. The others have 1 or 3, and one more with alpha.
    const int samples = layout.color_type == PNG_COLOR_TYPE_PALETTE ? 1 : (grey ? 1 : 3) + alpha;
    const int bytes_per_sample = layout.bit_depth == 16 ? 2 : 1;
    // Sized at one byte a sample even for depths below 8, where the packed row needs less.
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * samples * bytes_per_sample +
                              8);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int32_t y = 0; y < image.height; ++y) {
            // Samples of fewer than 8 bits are OR-ed in, so bits left from the previous row would
            // mix with the new ones.
            std::fill(row.begin(), row.end(), 0);
            for (std::int32_t x = 0; x < image.width; ++x) {
                const Bgra& p = pixels[static_cast<std::size_t>(y) * image.width + x];
                std::vector<png_byte> values;
                if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
                    const std::uint32_t key = std::uint32_t{p.red} | p.green << 8 | p.blue << 16 |
                                              std::uint32_t{p.alpha} << 24;
                    values = {index_of.contains(key) ? index_of[key] : png_byte{0}};
                } else if (grey) {
                    values = {p.green};
                } else {
                    values = {p.red, p.green, p.blue};
                }
                if (alpha)
                    values.push_back(p.alpha);
                for (std::size_t s = 0; s < values.size(); ++s) {
                    // The sample's place in the row, counted in samples. Green of pixel 2 in an
                    // RGBA image is 2 * 4 + 1 = 9, which at 16 bits is bytes 18 and 19.
                    const std::size_t at = static_cast<std::size_t>(x) * samples + s;
                    if (layout.bit_depth == 16) {
                        row[at * 2] = values[s];
                        // The low byte varies with the position, so that it mostly differs from
                        // the high one. At x = 0, y = 0 nothing is changed, which is why the
                        // transparent colour above can match the first pixel.
                        row[at * 2 + 1] = static_cast<png_byte>(values[s] ^ (x * 37 + y));
                    } else if (layout.bit_depth == 8) {
                        row[at] = values[s];
                    } else {
                        // Fewer bits: the top bits of the sample, packed from the left.
                        const int bits = layout.bit_depth;
                        const std::size_t bit = at * bits;
                        const auto value = static_cast<png_byte>(values[s] >> (8 - bits));
                        // For 2-bit grey at x = 5 the bit offset is 10: byte 1, shifted left by 8
                        // - 2 - 2 = 4, so a value of 3 sets 0x30.
                        row[bit / 8] |= static_cast<png_byte>(value << (8 - bits - bit % 8));
                    }
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

std::vector<std::string> png_chunk_types(const std::string& file) {
    std::vector<std::string> types;
    // Starts after the 8-byte signature. A chunk is its length, type and checksum, 12 bytes
    // together, plus its data: a 13-byte IHDR at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at))
        types.push_back(file.substr(at + 4, 4));
    return types;
}

// Gives the data of the first chunk of this type. A missing chunk and one without data, such as
// IEND, both give an empty string.
std::string png_chunk(const std::string& file, const std::string& type) {
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at)) {
        if (file.compare(at + 4, 4, type) == 0)
            return file.substr(at + 8, big_endian(file, at));
    }
    return "";
}

}  // namespace varnelle::test
