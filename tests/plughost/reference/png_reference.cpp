// SPDX-License-Identifier: MIT
#include "reference_codecs.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace varnelle::test {
namespace {

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

extern "C" void reference_png_write(png_structp png, png_bytep data, std::size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}
extern "C" void reference_png_flush(png_structp) {}

int reference_gif_write(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return size;
}

struct GifMemory {
    const std::string& file;
    std::size_t at = 0;
};
int reference_gif_read(GifFileType* gif, GifByteType* out, int size) {
    auto& memory = *static_cast<GifMemory*>(gif->UserData);
    const std::size_t take =
        std::min(static_cast<std::size_t>(size), memory.file.size() - memory.at);
    std::memcpy(out, memory.file.data() + memory.at, take);
    memory.at += take;
    return static_cast<int>(take);
}

using ColourMap = std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)>;
ColourMap gif_map(const std::vector<Bgra>& colours) {
    if (colours.empty())
        return {nullptr, &GifFreeMapObject};
    std::vector<GifColorType> entries;
    for (const Bgra& colour : colours)
        entries.push_back({colour.red, colour.green, colour.blue});
    ColourMap map(GifMakeMapObject(static_cast<int>(entries.size()), entries.data()),
                  &GifFreeMapObject);
    if (!map)
        throw std::runtime_error("GIF colour map of other than a power of 2 entries");
    return map;
}

// libtiff over a string, growing as it writes.
struct TiffMemory {
    std::string bytes;
    std::size_t at = 0;
};
tmsize_t tiff_memory_read(thandle_t handle, void* out, tmsize_t size) {
    auto& file = *static_cast<TiffMemory*>(handle);
    const std::size_t count =
        std::min(static_cast<std::size_t>(size),
                 file.at < file.bytes.size() ? file.bytes.size() - file.at : 0);
    std::memcpy(out, file.bytes.data() + file.at, count);
    file.at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiff_memory_write(thandle_t handle, void* in, tmsize_t size) {
    auto& file = *static_cast<TiffMemory*>(handle);
    const auto count = static_cast<std::size_t>(size);
    if (file.bytes.size() < file.at + count)
        file.bytes.resize(file.at + count);
    std::memcpy(file.bytes.data() + file.at, in, count);
    file.at += count;
    return size;
}
toff_t tiff_memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<TiffMemory*>(handle);
    const std::uint64_t base = whence == SEEK_SET   ? 0
                               : whence == SEEK_CUR ? file.at
                                                    : file.bytes.size();
    file.at = static_cast<std::size_t>(base + offset);
    return file.at;
}
int tiff_memory_close(thandle_t) { return 0; }
toff_t tiff_memory_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
int tiff_memory_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_memory_unmap(thandle_t, void*, toff_t) {}

TIFF* open_tiff_memory(TiffMemory& file, const char* mode) {
    TIFF* tiff = TIFFClientOpen("reference", mode, &file, tiff_memory_read, tiff_memory_write,
                                tiff_memory_seek, tiff_memory_close, tiff_memory_size,
                                tiff_memory_map, tiff_memory_unmap);
    if (tiff == nullptr)
        throw std::runtime_error("libtiff cannot open the file");
    return tiff;
}

// One pixel's samples in the layout's order, 16-bit values whatever the depth.
std::vector<std::uint16_t> tiff_samples(const TiffLayout& layout, const Bgra& pixel,
                                        const std::vector<Bgra>& palette, std::size_t index) {
    using Kind = TiffLayout::Kind;
    std::vector<std::uint16_t> samples;
    const auto premultiplied = [&](std::uint8_t colour) {
        return static_cast<std::uint16_t>((colour * pixel.alpha + 127) / 255);
    };
    switch (layout.kind) {
        case Kind::rgb:
            samples = {pixel.red, pixel.green, pixel.blue};
            break;
        case Kind::rgba:
            samples = {pixel.red, pixel.green, pixel.blue, pixel.alpha};
            break;
        case Kind::rgba_associated:
            samples = {premultiplied(pixel.red), premultiplied(pixel.green),
                       premultiplied(pixel.blue), pixel.alpha};
            break;
        case Kind::grey:
            samples = {pixel.green};
            break;
        case Kind::grey_alpha:
            samples = {pixel.green, pixel.alpha};
            break;
        case Kind::bilevel:
            return {static_cast<std::uint16_t>(pixel.green < 128 ? 1 : 0)};  // min-is-white
        case Kind::palette:
            return {static_cast<std::uint16_t>(std::find(palette.begin(), palette.end(), pixel) -
                                               palette.begin())};
        case Kind::cmyk:
            samples = {static_cast<std::uint16_t>(255 - pixel.red),
                       static_cast<std::uint16_t>(255 - pixel.green),
                       static_cast<std::uint16_t>(255 - pixel.blue), 0};
            break;
    }
    if (layout.bits == 16) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto wiggle = static_cast<std::uint16_t>((index * 37 + i * 11) % 128);
            samples[i] = static_cast<std::uint16_t>(samples[i] == 255 ? 65535 - wiggle
                                                                      : samples[i] * 257 + wiggle);
        }
    }
    return samples;
}

}  // namespace

std::string reference_gif(int width, int height, const std::vector<Bgra>& global_map,
                          const std::vector<GifFrame>& frames) {
    std::string file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, &reference_gif_write, &error);
    if (gif == nullptr)
        throw std::runtime_error(GifErrorString(error));
    const auto check = [&](int result) {
        if (result == GIF_ERROR) {
            const std::string reason = GifErrorString(gif->Error);
            EGifCloseFile(gif, &error);
            throw std::runtime_error(reason);
        }
    };
    EGifSetGifVersion(gif, true);
    const ColourMap global = gif_map(global_map);
    check(EGifPutScreenDesc(gif, width, height, 8, 0, global.get()));
    for (const GifFrame& frame : frames) {
        if (frame.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
        }
        const ColourMap local = gif_map(frame.local_map);
        // giflib's encoder forgets, without freeing it, the last image's local map when the next
        // has none.
        if (!local && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                               frame.interlaced, local.get()));
        // The encoder takes the rows in the order they are stored.
        std::vector<int> rows;
        if (frame.interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step)
                    rows.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y)
                rows.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
        for (const int y : rows) {
            std::copy_n(frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width,
                        frame.width, line.begin());
            check(EGifPutLine(gif, line.data(), frame.width));
        }
    }
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        throw std::runtime_error(GifErrorString(error));
    return file;
}

std::vector<Bgra> reference_gif_pixels(const std::string& file) {
    GifMemory memory{file};
    int error = 0;
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        DGifOpen(&memory, &reference_gif_read, &error), [](GifFileType* g) {
            int ignored = 0;
            DGifCloseFile(g, &ignored);
        });
    if (!gif)
        throw std::runtime_error(GifErrorString(error));
    if (DGifSlurp(gif.get()) == GIF_ERROR || gif->ImageCount == 0)
        throw std::runtime_error(GifErrorString(gif->Error));
    const SavedImage& image = gif->SavedImages[0];
    const GifImageDesc& desc = image.ImageDesc;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);
    std::vector<Bgra> pixels(static_cast<std::size_t>(gif->SWidth) * gif->SHeight, Bgra{});
    for (int y = 0; y < desc.Height && desc.Top + y < gif->SHeight; ++y) {
        for (int x = 0; x < desc.Width && desc.Left + x < gif->SWidth; ++x) {
            const int index = image.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
            Bgra& pixel =
                pixels[static_cast<std::size_t>(desc.Top + y) * gif->SWidth + desc.Left + x];
            if (index == control.TransparentColor)
                pixel = Bgra{};
            else if (map == nullptr || index >= map->ColorCount)
                pixel = Bgra{0, 0, 0, 255};
            else
                pixel = {map->Colors[index].Blue, map->Colors[index].Green, map->Colors[index].Red,
                         255};
        }
    }
    return pixels;
}

std::vector<Bgra> reference_png_pixels(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0)
        throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_BGRA;
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    std::vector<Bgra> pixels(static_cast<std::size_t>(image.width) * image.height);
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
    return pixels;
}

std::vector<Bgra> reference_jpeg_pixels(const std::string& file) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    std::vector<Bgra> pixels;
    if (tjDecompressHeader3(handle, bytes, file.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        pixels.resize(static_cast<std::size_t>(width) * height);
        if (tjDecompress2(handle, bytes, file.size(),
                          reinterpret_cast<unsigned char*>(pixels.data()), width, 0, height,
                          TJPF_BGRA, 0) != 0) {
            pixels.clear();
        }
    }
    tjDestroy(handle);
    return pixels;
}

std::string reference_tiff(const plughost::Image& image, const TiffLayout& layout) {
    using Kind = TiffLayout::Kind;
    const std::vector<Bgra> pixels = pixels_of(image);
    std::vector<Bgra> palette;
    if (layout.kind == Kind::palette) {
        for (const Bgra& pixel : pixels) {
            if (std::find(palette.begin(), palette.end(), pixel) == palette.end())
                palette.push_back(pixel);
        }
        if (palette.size() > (std::size_t{1} << layout.bits))
            throw std::runtime_error("too many colours for the palette");
    }
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    const int samples = static_cast<int>(tiff_samples(layout, pixels[0], palette, 0).size());
    TiffMemory file;
    TIFF* tiff = open_tiff_memory(file, "w");
    for (int page = 0; page < layout.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                     layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        const int photometric = layout.kind == Kind::grey || layout.kind == Kind::grey_alpha
                                    ? PHOTOMETRIC_MINISBLACK
                                : layout.kind == Kind::bilevel ? PHOTOMETRIC_MINISWHITE
                                : layout.kind == Kind::palette ? PHOTOMETRIC_PALETTE
                                : layout.kind == Kind::cmyk    ? PHOTOMETRIC_SEPARATED
                                                               : PHOTOMETRIC_RGB;
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        if (layout.compression == COMPRESSION_JPEG && layout.kind == Kind::rgb) {
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        }
        if (layout.kind == Kind::rgba || layout.kind == Kind::grey_alpha) {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        } else if (layout.kind == Kind::rgba_associated) {
            const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (layout.kind == Kind::palette) {
            std::vector<std::uint16_t> map(3 << layout.bits);
            const std::size_t entries = std::size_t{1} << layout.bits;
            for (std::size_t i = 0; i < palette.size(); ++i) {
                map[i] = static_cast<std::uint16_t>(palette[i].red * 257);
                map[entries + i] = static_cast<std::uint16_t>(palette[i].green * 257);
                map[2 * entries + i] = static_cast<std::uint16_t>(palette[i].blue * 257);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                         map.data() + 2 * entries);
        }
        if (layout.orientation != 0)
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
        if (!layout.icc.empty()) {
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(layout.icc.size()),
                         layout.icc.data());
        }
        const std::uint32_t piece_width = layout.tiled ? 16 : width;
        // JPEG's strips hold whole blocks of its subsampled colour.
        const std::uint32_t piece_rows =
            layout.tiled || layout.compression == COMPRESSION_JPEG ? 16 : 3;
        if (layout.tiled) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, piece_width);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, piece_rows);
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, piece_rows);
        }
        // Each piece's samples packed as the file holds them, one plane at a time when planar.
        const int planes = layout.planar ? samples : 1;
        const int plane_samples = layout.planar ? 1 : samples;
        const std::size_t row_bits = std::size_t{piece_width} * plane_samples * layout.bits;
        const std::size_t row_bytes = (row_bits + 7) / 8;
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < height; top += piece_rows) {
                for (std::uint32_t left = 0; left < width; left += piece_width) {
                    std::vector<unsigned char> piece(row_bytes * piece_rows);
                    const std::uint32_t rows = std::min(piece_rows, height - top);
                    for (std::uint32_t y = 0; y < rows; ++y) {
                        for (std::uint32_t x = 0; x < piece_width && left + x < width; ++x) {
                            const std::size_t index = std::size_t{top + y} * width + left + x;
                            const std::vector<std::uint16_t> values =
                                tiff_samples(layout, pixels[index], palette, index);
                            for (int s = 0; s < plane_samples; ++s) {
                                const std::uint16_t value =
                                    values[static_cast<std::size_t>(layout.planar ? plane : s)];
                                const std::size_t bit =
                                    y * row_bytes * 8 +
                                    (std::size_t{x} * plane_samples + static_cast<std::size_t>(s)) *
                                        static_cast<std::size_t>(layout.bits);
                                if (layout.bits == 16) {
                                    std::memcpy(&piece[bit / 8], &value, 2);
                                } else if (layout.bits == 8) {
                                    piece[bit / 8] = static_cast<unsigned char>(value);
                                } else {
                                    piece[bit / 8] = static_cast<unsigned char>(
                                        piece[bit / 8] | value << (8 - layout.bits - bit % 8));
                                }
                            }
                        }
                    }
                    const auto size =
                        static_cast<tmsize_t>(layout.tiled ? piece.size() : row_bytes * rows);
                    const auto sample = static_cast<std::uint16_t>(plane);
                    const tmsize_t written =
                        layout.tiled
                            ? TIFFWriteEncodedTile(tiff,
                                                   TIFFComputeTile(tiff, left, top, 0, sample),
                                                   piece.data(), size)
                            : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, sample),
                                                    piece.data(), size);
                    if (written < 0)
                        throw std::runtime_error("libtiff cannot write the piece");
                }
            }
        }
        if (!TIFFWriteDirectory(tiff))
            throw std::runtime_error("libtiff cannot write the directory");
    }
    TIFFClose(tiff);
    return file.bytes;
}

std::vector<Bgra> reference_tiff_pixels(const std::string& file) {
    TiffMemory memory{file, 0};
    TIFF* tiff = open_tiff_memory(memory, "r");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> abgr(std::size_t{width} * height);
    std::vector<Bgra> pixels;
    if (TIFFReadRGBAImageOriented(tiff, width, height, abgr.data(), ORIENTATION_TOPLEFT, 0)) {
        for (const std::uint32_t value : abgr) {
            pixels.push_back({static_cast<std::uint8_t>(TIFFGetB(value)),
                              static_cast<std::uint8_t>(TIFFGetG(value)),
                              static_cast<std::uint8_t>(TIFFGetR(value)),
                              static_cast<std::uint8_t>(TIFFGetA(value))});
        }
    }
    TIFFClose(tiff);
    return pixels;
}

TiffTags tiff_tags(const std::string& file) {
    TiffMemory memory{file, 0};
    TIFF* tiff = open_tiff_memory(memory, "r");
    TiffTags tags;
    std::uint16_t value = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &value);
    tags.compression = value;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &value);
    tags.samples = value;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &value);
    tags.bits = value;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &value))
        tags.photometric = value;
    std::uint16_t count = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0)
        tags.extra_sample = extra[0];
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &value))
        tags.orientation = value;
    std::uint32_t size = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile))
        tags.icc.assign(static_cast<const char*>(profile), size);
    tags.pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return tags;
}

std::vector<Bgra> reference_webp_pixels(const std::string& file) {
    int width = 0;
    int height = 0;
    std::uint8_t* decoded = WebPDecodeBGRA(reinterpret_cast<const std::uint8_t*>(file.data()),
                                           file.size(), &width, &height);
    if (decoded == nullptr)
        return {};
    std::vector<Bgra> pixels(static_cast<std::size_t>(width) * height);
    std::memcpy(pixels.data(), decoded, pixels.size() * sizeof(Bgra));
    WebPFree(decoded);
    return pixels;
}

std::vector<Bgra> reference_heif_pixels(const std::string& file) {
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> owned_handle(
        handle, &heif_image_handle_release);
    heif_image* decoded = nullptr;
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
        p.max = std::ldexp(1.0, heif_image_get_bits_per_pixel_range(decoded, channel)) - 1;
        return p;
    };
    const auto sample = [](const Plane& p, int x, int y) {
        const std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
        const double v = p.max > 255 ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
        return static_cast<std::uint8_t>(std::lround(v * 255.0 / p.max));
    };
    const Plane r = plane(heif_channel_R);
    const Plane g = plane(heif_channel_G);
    const Plane b = plane(heif_channel_B);
    std::vector<Bgra> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back({sample(b, x, y), sample(g, x, y), sample(r, x, y),
                              alpha ? sample(plane(heif_channel_Alpha), x, y) : std::uint8_t{255}});
        }
    }
    return pixels;
}

std::string heif_seed(const std::string& name) {
    return file_bytes(std::filesystem::path(VARNELLE_SOURCE_DIR) / "fuzz/corpus/heif_load_fuzzer" /
                      name);
}

std::string reference_webp(const plughost::Image& image, bool lossless, int quality,
                           const plughost::ImageMetadata& metadata) {
    std::uint8_t* encoded = nullptr;
    const int stride = static_cast<int>(image.stride());
    const std::size_t size = lossless
                                 ? WebPEncodeLosslessBGRA(image.pixels.get(), image.width,
                                                          image.height, stride, &encoded)
                                 : WebPEncodeBGRA(image.pixels.get(), image.width, image.height,
                                                  stride, static_cast<float>(quality), &encoded);
    if (size == 0)
        throw std::runtime_error("WebP encoding failed");
    std::string file(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    if (metadata.exif.empty() && metadata.icc.empty())
        return file;
    WebPMux* mux = WebPMuxNew();
    const WebPData bitstream{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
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
    const WebPMuxError error = WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK)
        throw std::runtime_error("WebP muxing failed");
    file.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return file;
}

std::string reference_webp_animation(const std::vector<plughost::Image>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(frames.front().width, frames.front().height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    bool ok = encoder != nullptr;
    for (const plughost::Image& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        ok = ok && WebPPictureImportBGRA(&picture, frame.pixels.get(),
                                         static_cast<int>(frame.stride())) != 0;
        ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config) != 0;
        WebPPictureFree(&picture);
        timestamp += 100;
    }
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

std::string webp_chunk(const std::string& file, const char* type) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr)
        throw std::runtime_error("not a WebP file");
    WebPChunkIterator chunk;
    std::string found;
    if (WebPDemuxGetChunk(demuxer, type, 1, &chunk) != 0) {
        found.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
    return found;
}

std::string reference_jpeg(const plughost::Image& image, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    std::string file;
    if (tjCompress2(handle, image.pixels.get(), image.width, 0, image.height, TJPF_BGRA, &raw,
                    &size, TJSAMP_420, quality, 0) == 0) {
        file.assign(reinterpret_cast<char*>(raw), size);
    }
    tjFree(raw);
    tjDestroy(handle);
    return file;
}

std::string reference_png(const plughost::Image& image, const PngLayout& layout) {
    const std::vector<Bgra> pixels = pixels_of(image);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string file;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    std::map<std::uint32_t, png_byte> index_of;
    for (const Bgra& p : pixels) {
        const std::uint32_t key =
            std::uint32_t{p.red} | p.green << 8 | p.blue << 16 | std::uint32_t{p.alpha} << 24;
        if (!index_of.contains(key) && index_of.size() < 256) {
            index_of[key] = static_cast<png_byte>(palette.size());
            palette.push_back({p.red, p.green, p.blue});
            palette_alpha.push_back(p.alpha);
        }
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write the reference PNG");
    }
    png_set_write_fn(png, &file, reference_png_write, reference_png_flush);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // wider than a million pixels too
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (layout.transparency_chunk) {
            png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()),
                         nullptr);
        }
    } else if (layout.transparency_chunk) {
        // The first pixel's samples at the file's depth, so that it is transparent.
        const auto sample = [&](std::uint8_t byte) {
            if (layout.bit_depth == 16)
                return static_cast<png_uint_16>(byte * 257);  // its low-byte wiggle is the byte
            return static_cast<png_uint_16>(byte >> (8 - layout.bit_depth));
        };
        png_color_16 colour{};
        colour.red = colour.green = colour.blue = colour.gray = sample(pixels[0].green);
        if (layout.color_type == PNG_COLOR_TYPE_RGB) {
            colour.red = sample(pixels[0].red);
            colour.blue = sample(pixels[0].blue);
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (layout.gamma > 0)
        png_set_gAMA(png, info, layout.gamma);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);

    const bool grey = (layout.color_type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (layout.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    const int samples = layout.color_type == PNG_COLOR_TYPE_PALETTE ? 1 : (grey ? 1 : 3) + alpha;
    const int bytes_per_sample = layout.bit_depth == 16 ? 2 : 1;
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * samples * bytes_per_sample +
                              8);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int32_t y = 0; y < image.height; ++y) {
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
                    const std::size_t at = static_cast<std::size_t>(x) * samples + s;
                    if (layout.bit_depth == 16) {
                        row[at * 2] = values[s];
                        row[at * 2 + 1] = static_cast<png_byte>(values[s] ^ (x * 37 + y));
                    } else if (layout.bit_depth == 8) {
                        row[at] = values[s];
                    } else {
                        // Fewer bits: the top bits of the sample, packed from the left.
                        const int bits = layout.bit_depth;
                        const std::size_t bit = at * bits;
                        const auto value = static_cast<png_byte>(values[s] >> (8 - bits));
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
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at))
        types.push_back(file.substr(at + 4, 4));
    return types;
}

std::string png_chunk(const std::string& file, const std::string& type) {
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + big_endian(file, at)) {
        if (file.compare(at + 4, 4, type) == 0)
            return file.substr(at + 8, big_endian(file, at));
    }
    return "";
}

std::vector<JpegSegment> jpeg_segments(const std::string& file) {
    std::vector<JpegSegment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(file[at + 1]);
        if (marker == 0xDA)  // start of scan
            break;
        const std::size_t length = std::size_t{static_cast<unsigned char>(file[at + 2])} << 8 |
                                   static_cast<unsigned char>(file[at + 3]);
        segments.push_back({marker, file.substr(at + 4, length - 2)});
        at += 2 + length;
    }
    return segments;
}

}  // namespace varnelle::test
