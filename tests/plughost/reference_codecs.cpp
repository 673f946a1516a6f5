// SPDX-License-Identifier: MIT
#include "reference_codecs.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace varnelle::test {
namespace {

// Gives PNG, JPEG, WebP and HEIF files a second opinion through the common libraries for each
// format. Readers turn a file into Bgra pixels and writers turn an image into a file held in a
// string, with no state kept between calls. Beside them, small parsers walk PNG chunks and JPEG
// segments by hand; the PNG ones take their lengths from this big-endian read, which needs four
// bytes from `at`. On failure the PNG functions that use libpng and the WebP encoders throw, while
// the JPEG, WebP and HEIF readers and the JPEG writer return empty results.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// libpng calls this with each run of output in file order. The pointer it holds is the string that
// reference_png registered, which must outlive the writer.
extern "C" void reference_png_write(png_structp png, png_bytep data, std::size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}
// Nothing is buffered, so there is nothing to do. It is still passed, because with a null flush
// function libpng would fall back on its stdio one and take the string for a FILE.
extern "C" void reference_png_flush(png_structp) {}

}  // namespace

// Uses libpng's two-step reader: the first call parses the header and fills in the size, then the
// output format is chosen, and the second call decodes.
std::vector<Bgra> reference_png_pixels(const std::string& file) {
    png_image image{};
    // libpng refuses the structure unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0)
        throw std::runtime_error(image.message);
    // Whatever the file holds (palette, grey, 16-bit), libpng converts it to 8-bit BGRA, four
    // bytes per pixel as the vector expects.
    image.format = PNG_FORMAT_BGRA;
    // Without this flag libpng takes 16-bit samples as linear light when the file doesn't state
    // its colour space, and the pixels would come out brighter.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<Bgra> pixels(static_cast<std::size_t>(image.width) * image.height);
    // No background colour and no colour map are needed for this format; row stride 0 means rows
    // packed without gaps.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
    return pixels;
}

// Returns an empty vector if either the header or the image data can't be read. The header comes
// first because the vector must have its final size before decoding into it.
std::vector<Bgra> reference_jpeg_pixels(const std::string& file) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    std::vector<Bgra> pixels;
    if (tjDecompressHeader3(handle, bytes, file.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        pixels.resize(static_cast<std::size_t>(width) * height);
        // Pitch 0 means rows of exactly width * 4 bytes. JPEG has no alpha, so TurboJPEG fills
        // that byte with 255. A non-zero result drops the pixels, so that a half-decoded image is
        // not returned.
        if (tjDecompress2(handle, bytes, file.size(),
                          reinterpret_cast<unsigned char*>(pixels.data()), width, 0, height,
                          TJPF_BGRA, 0) != 0) {
            pixels.clear();
        }
    }
    tjDestroy(handle);
    return pixels;
}

// Decodes into a buffer that libwebp allocates, copies it out and gives it back with WebPFree.
// Empty if the data can't be decoded.
std::vector<Bgra> reference_webp_pixels(const std::string& file) {
    int width = 0;
    int height = 0;
    std::uint8_t* decoded = WebPDecodeBGRA(reinterpret_cast<const std::uint8_t*>(file.data()),
                                           file.size(), &width, &height);
    if (decoded == nullptr)
        return {};
    std::vector<Bgra> pixels(static_cast<std::size_t>(width) * height);
    // A plain byte copy: the decoder packs its rows without gaps, in the same channel order as
    // Bgra.
    std::memcpy(pixels.data(), decoded, pixels.size() * sizeof(Bgra));
    WebPFree(decoded);
    return pixels;
}

// Decodes the primary image to separate full-size R, G and B planes and scales each sample to 8
// bits. A failure at any step returns an empty vector, and the smart pointers release what was
// obtained up to then.
std::vector<Bgra> reference_heif_pixels(const std::string& file) {
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_image_handle* handle = nullptr;
    // The handle is asked for only if the file was read, as `||` stops at the first failure.
    if (heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return {};
    }
    // The owners are declared in the order context, handle, image, so they are released in
    // reverse: the image first and the context last.
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> owned_handle(
        handle, &heif_image_handle_release);
    heif_image* decoded = nullptr;
    // libheif turns the file's colours into RGB here, but the planes may still hold more than 8
    // bits per sample; `sample` below evens that out.
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr).code !=
        heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded,
                                                                           &heif_image_release);
    const int width = heif_image_get_width(decoded, heif_channel_R);
    const int height = heif_image_get_height(decoded, heif_channel_R);
    const bool alpha = heif_image_has_channel(decoded, heif_channel_Alpha) != 0;
    struct Plane {
        const std::uint8_t* data;
        int stride;
        double max;
    };
    const auto plane = [&](heif_channel channel) {
        Plane p{};
        p.data = heif_image_get_plane_readonly(decoded, channel, &p.stride);
        // The largest value a sample can take: 255 for 8 bits, 1023 for 10. `sample` uses it both
        // to scale and to tell one-byte from two-byte storage.
        p.max = std::ldexp(1.0, heif_image_get_bits_per_pixel_range(decoded, channel)) - 1;
        return p;
    };
    const auto sample = [](const Plane& p, int x, int y) {
        // Rows are found by the plane's stride, which can be larger than the width. The cast makes
        // the product wider than int on 64-bit platforms.
        const std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
        // Above 8 bits a sample takes two bytes, low byte first. The 10-bit bytes 0x00 0x02 are
        // 512, and 512 * 255 / 1023 rounds to 128. With 8 bits the scaling changes nothing.
        const double v = p.max > 255 ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
        return static_cast<std::uint8_t>(std::lround(v * 255.0 / p.max));
    };
    const Plane r = plane(heif_channel_R);
    const Plane g = plane(heif_channel_G);
    const Plane b = plane(heif_channel_B);
    std::vector<Bgra> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Without an alpha channel a pixel counts as opaque; the alpha plane is looked up only
            // when it exists.
            pixels.push_back({sample(b, x, y), sample(g, x, y), sample(r, x, y),
                              alpha ? sample(plane(heif_channel_Alpha), x, y) : std::uint8_t{255}});
        }
    }
    return pixels;
}

// The folder is fixed at compile time through VARNELLE_SOURCE_DIR. Moving or renaming files in
// that fuzz corpus breaks the tests that ask for them by name.
std::string heif_seed(const std::string& name) {
    return file_bytes(std::filesystem::path(VARNELLE_SOURCE_DIR) / "fuzz/corpus/heif_load_fuzzer" /
                      name);
}

// Encodes the bare image first and wraps it with metadata afterwards, since the simple encoder has
// no way to take EXIF or ICC data.
std::string reference_webp(const plughost::Image& image, bool lossless, int quality,
                           const plughost::ImageMetadata& metadata) {
    std::uint8_t* encoded = nullptr;
    const int stride = static_cast<int>(image.stride());
    // The stride lets rows have padding at their end. The lossless call takes no quality, so that
    // argument has no effect there. Size 0 stands for failure.
    const std::size_t size = lossless
                                 ? WebPEncodeLosslessBGRA(image.pixels.get(), image.width,
                                                          image.height, stride, &encoded)
                                 : WebPEncodeBGRA(image.pixels.get(), image.width, image.height,
                                                  stride, static_cast<float>(quality), &encoded);
    if (size == 0)
        throw std::runtime_error("WebP encoding failed");
    std::string file(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    // Without metadata the encoder's own file is returned untouched, and the muxer plays no part.
    if (metadata.exif.empty() && metadata.icc.empty())
        return file;
    WebPMux* mux = WebPMuxNew();
    const WebPData bitstream{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
    // With 1 as the last argument the muxer copies the data, so it doesn't depend on `file`, which
    // is overwritten with the assembled result below.
    WebPMuxSetImage(mux, &bitstream, 1);
    if (!metadata.icc.empty()) {
        const WebPData icc{reinterpret_cast<const std::uint8_t*>(metadata.icc.data()),
                           metadata.icc.size()};
        WebPMuxSetChunk(mux, "ICCP", &icc, 1);
    }
    if (!metadata.exif.empty()) {
        const WebPData exif{reinterpret_cast<const std::uint8_t*>(metadata.exif.data()),
                            metadata.exif.size()};
        WebPMuxSetChunk(mux, "EXIF", &exif, 1);
    }
    WebPData assembled{};
    // Assembling writes the container anew, with the added chunks in it. The muxer is deleted
    // before the check, so that it is released on failure too.
    const WebPMuxError error = WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK)
        throw std::runtime_error("WebP muxing failed");
    file.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return file;
}

// Feeds the frames to one encoder, each lossless and 100 ms after the one before. The canvas takes
// its size from the first frame, so the list must hold at least one.
std::string reference_webp_animation(const std::vector<plughost::Image>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(frames.front().width, frames.front().height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    // Collects the outcome of all steps. After the first failure `&&` skips the remaining encoder
    // calls, yet each picture and the encoder are still freed before the throw at the end.
    bool ok = encoder != nullptr;
    for (const plughost::Image& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Keeps the imported pixels as ARGB. With YUV the colours would be converted and
        // subsampled, and the result would no longer be lossless.
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        ok = ok && WebPPictureImportBGRA(&picture, frame.pixels.get(),
                                         static_cast<int>(frame.stride())) != 0;
        ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config) != 0;
        // The picture can go at once, as the encoder has taken what it needs from it by the time
        // the add call returns.
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A null frame closes the animation. Its timestamp is the end of the last frame: with two
    // frames at 0 and 100 it is 200, so both last 100 ms.
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) != 0;
    WebPData assembled{};
    ok = ok && WebPAnimEncoderAssemble(encoder, &assembled) != 0;
    WebPAnimEncoderDelete(encoder);
    if (!ok)
        throw std::runtime_error("WebP animation encoding failed");
    std::string file(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return file;
}

// Throws if the demuxer can't parse the file, which keeps a broken file apart from one that just
// lacks the chunk and gives "".
std::string webp_chunk(const std::string& file, const char* type) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr)
        throw std::runtime_error("not a WebP file");
    WebPChunkIterator chunk;
    std::string found;
    // Counting starts at 1, so this is the first chunk of the type. Its bytes are copied while the
    // iterator is still held.
    if (WebPDemuxGetChunk(demuxer, type, 1, &chunk) != 0) {
        found.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
    return found;
}

// Colour is stored at half resolution in both directions (4:2:0), and alpha is dropped. A failure
// gives an empty string and does not throw.
std::string reference_jpeg(const plughost::Image& image, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    std::string file;
    // With `raw` null, TurboJPEG allocates the output itself, which is why tjFree releases it.
    // Pitch 0 takes the rows to be width * 4 bytes apart, without padding.
    if (tjCompress2(handle, image.pixels.get(), image.width, 0, image.height, TJPF_BGRA, &raw,
                    &size, TJSAMP_420, quality, 0) == 0) {
        file.assign(reinterpret_cast<char*>(raw), size);
    }
    tjFree(raw);
    tjDestroy(handle);
    return file;
}

// Gathers a palette, writes the header chunks and then packs each row by hand for the chosen
// depth, once per interlace pass. The image needs at least one pixel if a transparency chunk is
// asked for. Errors inside libpng end as an exception.
std::string reference_png(const plughost::Image& image, const PngLayout& layout) {
    const std::vector<Bgra> pixels = pixels_of(image);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string file;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    std::map<std::uint32_t, png_byte> index_of;
    for (const Bgra& p : pixels) {
        // One number per colour, alpha in the top byte: red 1, green 2, blue 3, alpha 255 give
        // 0xFF030201. Colours that differ only in alpha thus get separate palette entries. The row
        // loop must build the key in the same way.
        const std::uint32_t key =
            std::uint32_t{p.red} | p.green << 8 | p.blue << 16 | std::uint32_t{p.alpha} << 24;
        // The map, the palette and its alphas grow together, so an index is valid in both lists.
        // Only the first 256 distinct colours get one, the most a PNG palette can hold.
        if (!index_of.contains(key) && index_of.size() < 256) {
            index_of[key] = static_cast<png_byte>(palette.size());
            palette.push_back({p.red, p.green, p.blue});
            palette_alpha.push_back(p.alpha);
        }
    }
    // As no error handlers were given, libpng reports an error by jumping back here, where setjmp
    // then returns non-zero. It has to come before the calls below, which may fail that way.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write the reference PNG");
    }
    png_set_write_fn(png, &file, reference_png_write, reference_png_flush);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // wider than a million pixels too
    // Size, depth and colour type go first, since libpng checks the palette and transparency data
    // against them.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        // For a palette, tRNS is a list of alphas, one per entry in palette order.
        if (layout.transparency_chunk) {
            png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()),
                         nullptr);
        }
    } else if (layout.transparency_chunk) {
        // The first pixel's samples at the file's depth, so that it is transparent.
        const auto sample = [&](std::uint8_t byte) {
            // Pixel 0 is written below with a low byte of value ^ 0, the value itself, so green
            // 200 is 0xC8C8 = 200 * 257 in both places and the colours match.
            if (layout.bit_depth == 16)
                return static_cast<png_uint_16>(byte * 257);  // its low-byte wiggle is the byte
            // Keeps the top bits, as the row loop does: 200 at 4 bits is 12, and at 8 bits the
            // shift is 0.
            return static_cast<png_uint_16>(byte >> (8 - layout.bit_depth));
        };
        png_color_16 colour{};
        // Grey images are made from green, so the grey key must be too. Red and blue are then
        // corrected for RGB files.
        colour.red = colour.green = colour.blue = colour.gray = sample(pixels[0].green);
        if (layout.color_type == PNG_COLOR_TYPE_RGB) {
            colour.red = sample(pixels[0].red);
            colour.blue = sample(pixels[0].blue);
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (layout.gamma > 0)
        png_set_gAMA(png, info, layout.gamma);
    // The layout's mask limits which filters libpng may use on a row; with a single bit set, every
    // row gets that filter.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
    // Writes the chunks that precede the pixels, so everything set on `info` above must be in
    // place by now.
    png_write_info(png, info);
    // 7 for Adam7, otherwise 1. With this on, libpng picks each pass's pixels itself and expects
    // full rows every time.
    const int passes = png_set_interlace_handling(png);

    const bool grey = (layout.color_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (layout.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    // The palette type is tested first, because it also has the colour bit set yet stores one
    // index per pixel. Grey with alpha gives 2 and RGB with alpha 4.
    const int samples = layout.color_type == PNG_COLOR_TYPE_PALETTE ? 1 : (grey ? 1 : 3) + alpha;
    const int bytes_per_sample = layout.bit_depth == 16 ? 2 : 1;
    // Sized at one or two whole bytes per sample, which is more than enough when several samples
    // share a byte.
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * samples * bytes_per_sample +
                              8);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int32_t y = 0; y < image.height; ++y) {
            // Packed samples are ORed in below, so what the previous row left behind would show
            // through.
            std::fill(row.begin(), row.end(), 0);
            for (std::int32_t x = 0; x < image.width; ++x) {
                const Bgra& p = pixels[static_cast<std::size_t>(y) * image.width + x];
                std::vector<png_byte> values;
                if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
                    const std::uint32_t key = std::uint32_t{p.red} | p.green << 8 | p.blue << 16 |
                                              std::uint32_t{p.alpha} << 24;
                    // A colour that found no place among the 256 entries falls back to index 0.
                    values = {index_of.contains(key) ? index_of[key] : png_byte{0}};
                } else if (grey) {
                    values = {p.green};
                } else {
                    values = {p.red, p.green, p.blue};
                }
                if (alpha)
                    values.push_back(p.alpha);
                for (std::size_t s = 0; s < values.size(); ++s) {
                    const std::size_t at = static_cast<std::size_t>(x) * samples + s;
                    if (layout.bit_depth == 16) {
                        // PNG stores the high byte first, so the pixel's own value leads and the
                        // low byte is only a variation.
                        row[at * 2] = values[s];
                        // Changes with the position so that low bytes aren't simply copies of the
                        // high ones: value 200 at x = 2, y = 1 gets 200 ^ 75 = 131.
                        row[at * 2 + 1] = static_cast<png_byte>(values[s] ^ (x * 37 + y));
                    } else if (layout.bit_depth == 8) {
                        row[at] = values[s];
                    } else {
                        // Fewer bits: the top bits of the sample, packed from the left.
                        const int bits = layout.bit_depth;
                        const std::size_t bit = at * bits;
                        const auto value = static_cast<png_byte>(values[s] >> (8 - bits));
                        // The first sample takes the highest bits. A 2-bit grey of 3 at x = 5
                        // starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4, which gives
                        // 0x30.
                        row[bit / 8] |= static_cast<png_byte>(value << (8 - bits - bit % 8));
                    }
                }
            }
            png_write_row(png, row.data());
        }
    }
    // Adds the closing IEND chunk; until then the string is not a complete PNG.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

// Hops from chunk to chunk by their lengths without checking signature or checksums, so it also
// lists the chunks of files that a decoder would reject.
std::vector<std::string> png_chunk_types(const std::string& file) {
    std::vector<std::string> types;
    // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, so the next lies 12 + length further: IHDR with 13 data bytes leads from 8 to
    // 33. Fewer than 12 bytes left end the walk.
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at))
        types.push_back(file.substr(at + 4, 4));
    return types;
}

// Takes the same steps as png_chunk_types and stops at the first match. A chunk without data, such
// as IEND, gives "" just like a missing one.
std::string png_chunk(const std::string& file, const std::string& type) {
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at)) {
        if (file.compare(at + 4, 4, type) == 0)
            return file.substr(at + 8, big_endian(file, at));
    }
    return "";
}

// Lists the header segments in file order, each with its marker byte and its content. Stops at the
// scan, at a byte that isn't 0xFF where a marker should be, or when fewer than four bytes are
// left.
std::vector<JpegSegment> jpeg_segments(const std::string& file) {
    std::vector<JpegSegment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(file[at + 1]);
        // Compressed image data follows the scan header, and it can't be skipped by a length as
        // the segments before it can.
        if (marker == 0xDA)  // start of scan
            break;
        const std::size_t length = std::size_t{static_cast<unsigned char>(file[at + 2])} << 8 |
                                   static_cast<unsigned char>(file[at + 3]);
        // The stored length counts its own two bytes but not the marker. A length of 16 means 14
        // bytes of content, and the next marker comes 18 bytes after this one.
        segments.push_back({marker, file.substr(at + 4, length - 2)});
        at += 2 + length;
    }
    return segments;
}

}  // namespace varnelle::test
