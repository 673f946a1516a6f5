// SPDX-License-Identifier: MIT
#include "reference/tiff_reference.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnelle::test {
namespace {

// libtiff over a string, growing as it writes.
struct TiffMemory {
    // The whole file. When writing, libtiff's output gathers here; when reading, the caller puts a
    // copy of the file in before opening.
    std::string bytes;
    // The one position that reading, writing and seeking share. It may lie past the end of `bytes`
    // after a seek: a read there gives nothing, and a write there first extends the string.
    std::size_t at = 0;
};
// Gives as many bytes as are left and moves the position on by that count. Asked for 64 bytes at
// position 90 of a 100-byte file it returns 10, and at the end or past it 0; the short count tells
// libtiff that the file has run out.
tmsize_t tiff_memory_read(thandle_t handle, void* out, tmsize_t size) {
    auto& file = *static_cast<TiffMemory*>(handle);
    // The position is compared with the size before subtracting, because both are unsigned and a
    // position past the end would wrap round to a huge remainder.
    const std::size_t count =
        std::min(static_cast<std::size_t>(size),
                 file.at < file.bytes.size() ? file.bytes.size() - file.at : 0);
    std::memcpy(out, file.bytes.data() + file.at, count);
    file.at += count;
    return static_cast<tmsize_t>(count);
}
// Overwrites in place where bytes exist and extends the string where they don't. Both happen in
// one file, since libtiff goes back to fill in offsets it could not know earlier.
tmsize_t tiff_memory_write(thandle_t handle, void* in, tmsize_t size) {
    auto& file = *static_cast<TiffMemory*>(handle);
    const auto count = static_cast<std::size_t>(size);
    // Only growth is wanted: a write in the middle must leave the bytes after it alone. Writing 4
    // bytes at position 16 of a 10-byte string makes it 20 long, with zeros in the gap from 10 to
    // 15.
    if (file.bytes.size() < file.at + count)
        file.bytes.resize(file.at + count);
    std::memcpy(file.bytes.data() + file.at, in, count);
    file.at += count;
    return size;
}
// Moves the position without touching the string, so seeking past the end costs nothing until
// something is written there. Returns the new position, as libtiff expects.
toff_t tiff_memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<TiffMemory*>(handle);
    // A `whence` other than SEEK_SET and SEEK_CUR counts from the end of the file.
    const std::uint64_t base = whence == SEEK_SET   ? 0
                               : whence == SEEK_CUR ? file.at
                                                    : file.bytes.size();
    // The offset type is unsigned, so a step back arrives as a huge number and the sum wraps to
    // the right place: base 100 with an offset of -4 gives 96.
    file.at = static_cast<std::size_t>(base + offset);
    return file.at;
}
// Nothing to release: the string belongs to the function that opened the file and is still needed
// after TIFFClose.
int tiff_memory_close(thandle_t) { return 0; }
toff_t tiff_memory_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
// Zero says that the file can't be mapped into memory, which makes libtiff go through the read and
// seek callbacks instead.
int tiff_memory_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_memory_unmap(thandle_t, void*, toff_t) {}

// Ties a TIFF handle to `file` by address, so `file` must stay in place and outlive the handle.
// The caller closes the handle with TIFFClose. The name passed first is no path, just what libtiff
// puts in its messages.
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
    // Adding 127 before the division rounds to the nearest value: colour 201 at alpha 128 is 100.9
    // and gives (25728 + 127) / 255 = 101. Alpha 255 leaves the colour as it is and alpha 0 makes
    // it 0.
    const auto premultiplied = [&](std::uint8_t color) {
        return static_cast<std::uint16_t>((color * pixel.alpha + 127) / 255);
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
            // Returned at once, past the 16-bit step below, because this is a single bit and not a
            // colour to be widened.
            return {static_cast<std::uint16_t>(pixel.green < 128 ? 1 : 0)};  // min-is-white
        case Kind::palette:
            // The position in the palette is the sample. reference_tiff puts each pixel's colour
            // in the palette beforehand, so the search succeeds. Returning here keeps the index
            // from being scaled like a colour.
            return {static_cast<std::uint16_t>(std::find(palette.begin(), palette.end(), pixel) -
                                               palette.begin())};
        case Kind::cmyk:
            // Each ink is what its colour lacks: red 255 needs no cyan and red 0 needs 255 of it.
            // The fourth sample, black, stays 0.
            samples = {static_cast<std::uint16_t>(255 - pixel.red),
                       static_cast<std::uint16_t>(255 - pixel.green),
                       static_cast<std::uint16_t>(255 - pixel.blue), 0};
            break;
    }
    // The samples so far are bytes. Here they are spread over 16 bits, alpha included, with low
    // bits that vary so that a reader's handling of them shows.
    if (layout.bits == 16) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Depends on both pixel and sample number, so neighbours differ, yet the same image
            // gives the same file each time. Pixel 10, sample 1: (370 + 11) % 128 = 125.
            const auto wiggle = static_cast<std::uint16_t>((index * 37 + i * 11) % 128);
            // 255 * 257 is already 65535, the largest 16-bit value, so there the wiggle is taken
            // off. The next byte down has room for it: 254 * 257 + 127 = 65405.
            samples[i] = static_cast<std::uint16_t>(samples[i] == 255 ? 65535 - wiggle
                                                                      : samples[i] * 257 + wiggle);
        }
    }
    return samples;
}

}  // namespace

// Writes each page in three steps: the tags, then the pixels cut into tiles or strips and packed
// by hand from tiff_samples, then the directory that closes the page. The image needs at least one
// pixel. Throws when the palette overflows or libtiff refuses a piece or a directory.
std::string reference_tiff(const plughost::Image& image, const TiffLayout& layout) {
    using Kind = TiffLayout::Kind;
    const std::vector<Bgra> pixels = pixels_of(image);
    std::vector<Bgra> palette;
    // Colours enter in the order they are first met, and that order sets the index tiff_samples
    // finds for them.
    if (layout.kind == Kind::palette) {
        for (const Bgra& pixel : pixels) {
            if (std::find(palette.begin(), palette.end(), pixel) == palette.end())
                palette.push_back(pixel);
        }
        // An index has to fit in one sample: 4 bits allow 16 colours, 8 bits 256.
        if (palette.size() > (std::size_t{1} << layout.bits))
            throw std::runtime_error("too many colours for the palette");
    }
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    // A trial run on the first pixel gives the number of samples, so the count can't drift from
    // what tiff_samples returns for this kind.
    const int samples = static_cast<int>(tiff_samples(layout, pixels[0], palette, 0).size());
    TiffMemory file;
    TIFF* tiff = open_tiff_memory(file, "w");
    // The tags are set afresh for each page, because TIFFWriteDirectory leaves libtiff with a new,
    // empty directory.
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
        // The file holds YCbCr while the pieces below stay RGB: the colour mode makes libtiff's
        // JPEG codec convert. This replaces the photometric just set, and has to follow the
        // compression tag, as the JPEG tags exist only once that codec is chosen.
        if (layout.compression == COMPRESSION_JPEG && layout.kind == Kind::rgb) {
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        }
        // The photometric accounts for the colour samples alone. The sample beyond them must be
        // declared as alpha, and as plain or premultiplied, for a reader to blend it rightly.
        if (layout.kind == Kind::rgba || layout.kind == Kind::grey_alpha) {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        } else if (layout.kind == Kind::rgba_associated) {
            const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (layout.kind == Kind::palette) {
            // A TIFF colour map is all reds, then all greens, then all blues, each 2^bits long. At
            // 4 bits that is 48 values with greens from 16 and blues from 32. Entries past the
            // palette's end stay 0.
            std::vector<std::uint16_t> map(3 << layout.bits);
            const std::size_t entries = std::size_t{1} << layout.bits;
            for (std::size_t i = 0; i < palette.size(); ++i) {
                // Colour map entries are 16-bit whatever the sample depth; times 257 maps 0 to 0
                // and 255 to 65535.
                map[i] = static_cast<std::uint16_t>(palette[i].red * 257);
                map[entries + i] = static_cast<std::uint16_t>(palette[i].green * 257);
                map[2 * entries + i] = static_cast<std::uint16_t>(palette[i].blue * 257);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                         map.data() + 2 * entries);
        }
        // Only the tag changes. The pixels are still written in the image's own row order, so
        // turning them is left to the reader.
        if (layout.orientation != 0)
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
        if (!layout.icc.empty()) {
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(layout.icc.size()),
                         layout.icc.data());
        }
        // A strip spans the full width, so the loop over `left` below runs once for strips and
        // once per tile column for tiles.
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
        // When planar, a piece holds one sample per pixel and the whole image is gone through once
        // per plane; otherwise a pixel's samples lie side by side in one piece.
        const int plane_samples = layout.planar ? 1 : samples;
        // Rows start on a whole byte: 5 pixels of one 4-bit sample are 20 bits and take 3 bytes,
        // the last half unused.
        const std::size_t row_bits = std::size_t{piece_width} * plane_samples * layout.bits;
        const std::size_t row_bytes = (row_bits + 7) / 8;
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t top = 0; top < height; top += piece_rows) {
                for (std::uint32_t left = 0; left < width; left += piece_width) {
                    // Starts zeroed for two reasons: samples below 8 bits are ORed in, and the
                    // part of a tile outside the image is never filled.
                    std::vector<unsigned char> piece(row_bytes * piece_rows);
                    // The last piece may be short: with 10 rows in strips of 3, the one starting
                    // at row 9 holds a single row.
                    const std::uint32_t rows = std::min(piece_rows, height - top);
                    for (std::uint32_t y = 0; y < rows; ++y) {
                        // The second test stops at the image's right edge, inside a tile: at width
                        // 20 the tile starting at 16 gets columns 0 to 3 only.
                        for (std::uint32_t x = 0; x < piece_width && left + x < width; ++x) {
                            const std::size_t index = std::size_t{top + y} * width + left + x;
                            const std::vector<std::uint16_t> values =
                                tiff_samples(layout, pixels[index], palette, index);
                            for (int s = 0; s < plane_samples; ++s) {
                                const std::uint16_t value =
                                    values[static_cast<std::size_t>(layout.planar ? plane : s)];
                                // Offset in bits from the start of the piece. With 3-byte rows of
                                // one 4-bit sample, x = 3 and y = 1 give 24 + 12 = 36: byte 4, its
                                // lower half.
                                const std::size_t bit =
                                    y * row_bytes * 8 +
                                    (std::size_t{x} * plane_samples + static_cast<std::size_t>(s)) *
                                        static_cast<std::size_t>(layout.bits);
                                if (layout.bits == 16) {
                                    // Copied in the machine's own byte order, which is how libtiff
                                    // takes 16-bit samples; it swaps them itself if the file's
                                    // order differs.
                                    std::memcpy(&piece[bit / 8], &value, 2);
                                } else if (layout.bits == 8) {
                                    piece[bit / 8] = static_cast<unsigned char>(value);
                                } else {
                                    // The first pixel takes the highest bits of a byte. One-bit
                                    // samples at bit offset 3 are shifted left by 8 - 1 - 3 = 4.
                                    piece[bit / 8] = static_cast<unsigned char>(
                                        piece[bit / 8] | value << (8 - layout.bits - bit % 8));
                                }
                            }
                        }
                    }
                    // A tile is written at its full size even where it hangs over the edge, but
                    // the last strip only with the rows it has.
                    const auto size =
                        static_cast<tmsize_t>(layout.tiled ? piece.size() : row_bytes * rows);
                    const auto sample = static_cast<std::uint16_t>(plane);
                    // libtiff numbers the pieces itself from position and plane; when planar, each
                    // plane has its own run of tiles or strips.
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
        // Ends the page, so it must come after the page's last piece. Tags set from here on belong
        // to the next page.
        if (!TIFFWriteDirectory(tiff))
            throw std::runtime_error("libtiff cannot write the directory");
    }
    // Closing flushes what libtiff still holds, so the string may be taken only after it.
    TIFFClose(tiff);
    return file.bytes;
}

// Works on a private copy of the file. A file libtiff can't open throws from open_tiff_memory,
// while one that opens but can't be decoded gives an empty vector.
std::vector<Bgra> reference_tiff_pixels(const std::string& file) {
    TiffMemory memory{file, 0};
    TIFF* tiff = open_tiff_memory(memory, "r");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> abgr(std::size_t{width} * height);
    std::vector<Bgra> pixels;
    // The orientation argument asks for the top row first; libtiff's plain RGBA call would start
    // at the bottom. The final 0 lets it carry on after a decoding error where it can.
    if (TIFFReadRGBAImageOriented(tiff, width, height, abgr.data(), ORIENTATION_TOPLEFT, 0)) {
        for (const std::uint32_t value : abgr) {
            // Each pixel is one 32-bit number, and the macros take the channels out by shifting,
            // so this holds on either byte order.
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
    // libtiff writes through this pointer with the tag's own type, 16 bits for these tags, so the
    // value goes through here before it is widened to int.
    std::uint16_t value = 0;
    // The defaulted call answers with the TIFF default when the tag is absent: 1 for compression,
    // for samples per pixel and for bits per sample.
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
    // `extra` points into libtiff's own memory, so its first value is copied out before the handle
    // is closed.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0)
        tags.extra_sample = extra[0];
    // Asked without defaults on purpose of the result: the defaulted call would report 1 for a
    // missing tag, and 0 could no longer mean that there is none.
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &value))
        tags.orientation = value;
    std::uint32_t size = 0;
    void* profile = nullptr;
    // Copied by length, since a profile is binary and may hold zero bytes, and before TIFFClose
    // frees the memory it lies in.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile))
        tags.icc.assign(static_cast<const char*>(profile), size);
    tags.pages = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return tags;
}

}  // namespace varnelle::test
