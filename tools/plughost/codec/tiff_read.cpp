// SPDX-License-Identifier: MIT
// libtiff decodes each strip or tile of the first page into its own buffer (one per plane when the
// samples are planar); each row of it is then brought to 8-bit samples, pixel by pixel in the
// file's order, and from those to BGRA by the photometric interpretation.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/tiff_client.h"
#include "codec/tiff_codec.h"

namespace varnelle::plughost {
namespace {

// Classic TIFF addresses its contents with 32-bit offsets.
constexpr std::uint64_t kMaxTiffBytes = std::uint64_t{1} << 32;
// One decoded strip or tile, each plane of it: larger ones are refused before allocating.
constexpr std::uint64_t kMaxPieceBytes = std::uint64_t{1} << 30;

// Being [[noreturn]], it can end a switch case in read_layout with no break: control cannot run on
// into the next case.
[[noreturn]] void unsupported(const std::string& what) {
    throw FileError("unsupported TIFF: " + what);
}

// How to_bgra reads the samples. JPEG-compressed YCbCr has no value of its own, since libtiff is
// told to hand it over as RGB.
enum class Color { grey, grey_inverted, palette, rgb, cmyk };

// What read_layout learned and checked about the first page. A "piece" is a strip or a tile; a
// strip counts as a piece as wide as the image, so the decoder needs one loop for both.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;  // a pixel's, extra ones included
    bool planar = false;        // one plane a sample, each in its own strips or tiles
    Color color = Color::rgb;
    int alpha = -1;  // the alpha sample's index, -1: none
    // Colour is premultiplied by alpha. Looked at only when alpha is not -1.
    bool associated = false;
    bool tiled = false;
    std::uint32_t piece_width = 0;                // a tile's, or the image's for strips
    std::uint32_t piece_rows = 0;                 // a tile's, or a strip's
    std::array<std::uint8_t, 3 * 256> palette{};  // red, green and blue of each index, reduced

    // Samples a pixel within one buffer: a planar buffer holds a single sample of each pixel, a
    // chunky one all of them.
    std::uint16_t plane_samples() const { return planar ? 1 : samples; }
    std::uint64_t row_bytes() const {
        // Rows start on a whole byte, so the bits are rounded up: 10 pixels of one 1-bit sample
        // take (10 + 7) / 8 = 2 bytes. This is the full piece's row, also where a tile reaches
        // past the image's right edge.
        return (std::uint64_t{piece_width} * plane_samples() * bits + 7) / 8;
    }
};

// T must be exactly the type libtiff stores for the tag: the call is variadic, so the compiler
// cannot check it, and a wrong size would overrun the value or fill part of it. A tag absent from
// the file gives libtiff's default.
template <typename T>
T field(TIFF* tiff, ttag_t tag) {
    T value{};
    TIFFGetFieldDefaulted(tiff, tag, &value);
    return value;
}

// 16-bit to 8 with rounding, the same as png_set_scale_16: the nearest of 0-255 to v / 257.
std::uint8_t reduce16(std::uint32_t value) {
    // 128 gives (32640 + 32767) / 65535 = 0 and 129 gives 65662 / 65535 = 1; 65535 gives 255. The
    // largest product stays far below 32 bits.
    return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

// Called after the bit depth has been checked: with at most 8 bits there are at most 256 entries,
// which is what Layout::palette holds.
void read_palette(TIFF* tiff, Layout& layout) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    // The three arrays belong to libtiff and are only read here.
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        throw FileError("corrupt TIFF file: palette image without a colour map");
    const std::size_t entries = std::size_t{1} << layout.bits;
    // Some writers store 8-bit values in the 16-bit map, as libtiff's RGBA interface also allows.
    bool eight_bit = true;
    // One component of 256 or more anywhere proves a true 16-bit map. The whole map has to be
    // judged before any entry is converted: 255 stays 255 in an 8-bit map but reduces to 1 in a
    // 16-bit one.
    for (std::size_t i = 0; i < entries; ++i)
        eight_bit = eight_bit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::array<std::uint16_t, 3> rgb{red[i], green[i], blue[i]};
        for (std::size_t c = 0; c < 3; ++c) {
            layout.palette[3 * i + c] =
                eight_bit ? static_cast<std::uint8_t>(rgb[c]) : reduce16(rgb[c]);
        }
    }
}

// Turns the directory's tags into a Layout, or throws. The later steps index buffers by these
// numbers without checking them again, so a newly accepted kind of file has to be handled in
// row_samples and to_bgra too.
Layout read_layout(TIFF* tiff, const DecodeBudget& budget) {
    Layout layout;
    // An absent size tag leaves the field at 0, and that is what the budget check then sees.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    budget.check(layout.width, layout.height);
    // Read with defaults: a file without these tags has 1 bit a sample and 1 sample a pixel.
    layout.bits = field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE);
    layout.samples = field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL);
    const auto format = field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT);
    if (format == SAMPLEFORMAT_IEEEFP)
        unsupported("floating-point samples");
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        unsupported("signed or complex samples");

    const auto compression = field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION);
    // Only codings listed here go on to decoding, whatever else the linked libtiff could decode.
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_JPEG:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
            break;
        case COMPRESSION_OJPEG:
            unsupported("old-style JPEG compression");
        default:
            unsupported("compression " + std::to_string(compression));
    }

    // This tag has no default, so its absence is an error and not a guess.
    std::uint16_t photometric = 0;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        throw FileError("corrupt TIFF file: no photometric interpretation");
    // Stays 1 for grey and palette. It is the least number of samples a pixel may have, and also
    // the index of the first extra sample.
    int color_samples = 1;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
            layout.color = Color::grey;
            break;
        case PHOTOMETRIC_MINISWHITE:
            layout.color = Color::grey_inverted;
            break;
        case PHOTOMETRIC_PALETTE:
            layout.color = Color::palette;
            break;
        case PHOTOMETRIC_RGB:
            layout.color = Color::rgb;
            color_samples = 3;
            break;
        case PHOTOMETRIC_YCBCR:
            // libjpeg turns it into RGB; other YCbCr (subsampled, uncompressed) is rare.
            if (compression != COMPRESSION_JPEG)
                unsupported("YCbCr without JPEG compression");
            // From here on libtiff returns three full samples a pixel, which the row size and the
            // RGB conversion count on, so it must be set before any strip or tile is read.
            if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
                throw FileError("corrupt TIFF file: cannot decode its JPEG data as RGB");
            layout.color = Color::rgb;
            color_samples = 3;
            break;
        case PHOTOMETRIC_SEPARATED:
            if (field<std::uint16_t>(tiff, TIFFTAG_INKSET) != INKSET_CMYK)
                unsupported("inks other than CMYK");
            layout.color = Color::cmyk;
            color_samples = 4;
            break;
        default:
            unsupported("photometric interpretation " + std::to_string(photometric));
    }
    // to_bgra reads this many samples of every pixel, so fewer would take it into the next pixel
    // or past the row's end. More are accepted and skipped over.
    if (layout.samples < color_samples)
        throw FileError("corrupt TIFF file: " + std::to_string(layout.samples) +
                        " samples a pixel for its photometric interpretation");

    // Packed samples are unpacked in row_samples for one sample a pixel only, hence the tie
    // between small depths and one_sample.
    const bool small = layout.bits == 1 || layout.bits == 2 || layout.bits == 4;
    const bool one_sample = layout.samples == 1 &&
                            (layout.color == Color::grey || layout.color == Color::grey_inverted ||
                             layout.color == Color::palette);
    if (!(layout.bits == 8 || (layout.bits == 16 && layout.color != Color::palette) ||
          (small && one_sample))) {
        unsupported(std::to_string(layout.bits) + "-bit samples" +
                    (small ? " in colour or with more than one sample a pixel" : ""));
    }
    if (layout.color == Color::palette)
        read_palette(tiff, layout);

    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    // Only the first extra sample can be alpha; it follows the colour directly, so it is sample 3
    // for RGB and 1 for grey. A palette image is read as opaque, whatever extra samples it has.
    if (extra_count > 0 && layout.samples > color_samples && layout.color != Color::palette &&
        (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha = color_samples;
        layout.associated = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    // With a single sample both arrangements are the same bytes, so such a file takes the simpler
    // chunky path.
    layout.planar = layout.samples > 1 &&
                    field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    layout.tiled = TIFFIsTiled(tiff) != 0;
    if (layout.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.piece_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.piece_rows);
        // A zero here would divide by zero in the rounding below, and the decoding loops, which
        // step by these sizes, would never advance.
        if (layout.piece_width == 0 || layout.piece_rows == 0)
            throw FileError("corrupt TIFF file: tiles of no pixels");
    } else {
        layout.piece_width = layout.width;
        // Without the tag libtiff answers the largest 32-bit number, meaning one strip for the
        // whole image; the minimum brings that down to the height.
        layout.piece_rows =
            std::min(field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP), layout.height);
        if (layout.piece_rows == 0)
            throw FileError("corrupt TIFF file: strips of no rows");
    }
    if (layout.tiled) {
        // Tiles are decoded whole, the parts past the image's edges too: that is the work. Checked
        // first, it also keeps a tile's bytes below within 64 bits.
        const auto across = (std::uint64_t{layout.width} + layout.piece_width - 1) /
                            layout.piece_width * layout.piece_width;
        // Rounded up to whole tiles: 1000 rows in tiles of 256 make 1255 / 256 = 4 tiles, so 1024
        // rows are counted.
        const auto down = (std::uint64_t{layout.height} + layout.piece_rows - 1) /
                          layout.piece_rows * layout.piece_rows;
        budget.check(across, down, "TIFF tiles");
    }
    // Every plane of a piece is held at once.
    const std::uint64_t planes = layout.planar ? layout.samples : 1;
    // TiffDecoder allocates exactly this much for its piece buffers, so the limit has to be
    // applied before one is constructed.
    if (layout.row_bytes() * layout.piece_rows * planes > kMaxPieceBytes)
        unsupported(std::string(layout.tiled ? "a tile" : "a strip") + " larger than 1 GiB");
    return layout;
}

// One row of a strip or tile, `count` pixels, brought to 8-bit samples, `samples` a pixel in the
// file's order: palette indices as they are, everything else reduced to 0-255.
const std::uint8_t* row_samples(const Layout& layout, const std::vector<const std::uint8_t*>& rows,
                                std::size_t count, std::vector<std::uint8_t>& scratch) {
    const std::size_t samples = layout.samples;
    // Already in the wanted form, so the decoded buffer itself is returned and scratch stays
    // untouched. Either way the result holds only until the next row or piece is decoded.
    if (layout.bits == 8 && !layout.planar)
        return rows[0];
    std::uint8_t* out = scratch.data();
    if (layout.bits == 16) {
        // One loop serves both arrangements. Chunky: a single buffer, copied straight through with
        // step 1. Planar: sample i of a plane goes to plane + i * samples, so with 3 samples pixel
        // 2 of plane 1 lands at 7.
        for (std::size_t plane = 0; plane < rows.size(); ++plane) {
            const std::size_t each = layout.planar ? 1 : samples;
            const std::size_t step = layout.planar ? samples : 1;
            for (std::size_t i = 0; i < count * each; ++i) {
                std::uint16_t value;
                // The buffer holds bytes, so the value is copied out instead of read through a
                // cast pointer. libtiff has already put it in the machine's byte order.
                std::memcpy(&value, rows[plane] + 2 * i, 2);
                out[plane + i * step] = reduce16(value);
            }
        }
    } else if (layout.bits == 8) {
        for (std::size_t plane = 0; plane < rows.size(); ++plane) {
            for (std::size_t i = 0; i < count; ++i)
                out[plane + i * samples] = rows[plane][i];
        }
    } else {
        // One sample a pixel, packed from the high bits of each byte down.
        const unsigned bits = layout.bits;
        const unsigned mask = (1u << bits) - 1;
        // Stretches grey to the full range: by 255 for 1 bit, 85 for 2 and 17 for 4, so the
        // highest value becomes 255. A palette index must keep its value.
        const unsigned scale = layout.color == Color::palette ? 1 : 255 / mask;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * bits;
            // For 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, which
            // leaves its second pair from the top.
            const unsigned value = (rows[0][bit / 8] >> (8 - bits - bit % 8)) & mask;
            out[i] = static_cast<std::uint8_t>(value * scale);
        }
    }
    return out;
}

// Writes colour with alpha 255 first, then the real alpha over it, and last divides the colour by
// that alpha. The order matters, as the division reads alpha back from the output.
void to_bgra(const Layout& layout, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    const std::size_t n = layout.samples;
    switch (layout.color) {
        case Color::grey:
        case Color::grey_inverted: {
            // XOR with 255 is 255 minus the value: 64 becomes 191. XOR with 0 changes nothing, so
            // both greys share the loop.
            const std::uint8_t flip = layout.color == Color::grey_inverted ? 255 : 0;
            for (std::size_t i = 0; i < count; ++i) {
                const auto grey = static_cast<std::uint8_t>(in[i * n] ^ flip);
                out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = grey;
                out[4 * i + 3] = 255;
            }
            break;
        }
        case Color::palette:
            for (std::size_t i = 0; i < count; ++i) {
                // Entries are stored red first, the output blue first, hence the reversed order
                // below.
                const std::uint8_t* rgb = &layout.palette[3 * std::size_t{in[i * n]}];
                out[4 * i] = rgb[2];
                out[4 * i + 1] = rgb[1];
                out[4 * i + 2] = rgb[0];
                out[4 * i + 3] = 255;
            }
            break;
        case Color::rgb:
            for (std::size_t i = 0; i < count; ++i) {
                out[4 * i] = in[i * n + 2];
                out[4 * i + 1] = in[i * n + 1];
                out[4 * i + 2] = in[i * n];
                out[4 * i + 3] = 255;
            }
            break;
        case Color::cmyk:
            // As libtiff's RGBA interface: each of red, green and blue is what its ink and black
            // leave of the paper, (255 - ink) * (255 - black) / 255, truncated.
            for (std::size_t i = 0; i < count; ++i) {
                // With black at 55 white is 200; cyan at 155 leaves 100, so red is 200 * 100 / 255
                // = 78.
                const unsigned white = 255u - in[i * n + 3];
                out[4 * i] = static_cast<std::uint8_t>(white * (255u - in[i * n + 2]) / 255);
                out[4 * i + 1] = static_cast<std::uint8_t>(white * (255u - in[i * n + 1]) / 255);
                out[4 * i + 2] = static_cast<std::uint8_t>(white * (255u - in[i * n]) / 255);
                out[4 * i + 3] = 255;
            }
            break;
    }
    if (layout.alpha < 0)
        return;
    const auto alpha = static_cast<std::size_t>(layout.alpha);
    for (std::size_t i = 0; i < count; ++i)
        out[4 * i + 3] = in[i * n + alpha];
    if (!layout.associated)
        return;
    // Premultiplied colour divided by alpha, rounded; colour above its alpha (not premultiplied
    // as it claims) is taken as full. Where alpha is 0 nothing shows and the colour is 0.
    for (std::size_t i = 0; i < count; ++i) {
        // With alpha 128 a stored 64 becomes (16320 + 64) / 128 = 128. With alpha 100 a stored 200
        // would give 510 and is held at 255.
        const unsigned a = out[4 * i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned v = out[4 * i + c];
            out[4 * i + c] =
                a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
        }
    }
}

// Decodes one band of pieces at a time into the image. The buffers are allocated once and
// overwritten by each piece, so one decoder cannot serve two threads.
class TiffDecoder {
public:
    // Keeps references to the file, layout and image, which must all outlive it.
    TiffDecoder(TIFF* tiff, TiffBytes& file, const Layout& layout, Image& image)
        : tiff_(tiff),
          file_(file),
          layout_(layout),
          image_(image),
          planes_(layout.planar ? layout.samples : 1),
          buffers_(planes_, std::vector<std::uint8_t>(
                                static_cast<std::size_t>(layout.row_bytes() * layout.piece_rows))),
          scratch_(std::size_t{layout.piece_width} * layout.samples) {}

    // Decodes the pieces covering rows [top, top + rows) across the image.
    void decode_band(std::uint32_t top, std::uint32_t rows) {
        // A strip spans the width, so this runs once for strips. For tiles, columns cuts off what
        // lies past the right edge, while rows in the buffer still lie a full tile's row_bytes
        // apart.
        for (std::uint32_t left = 0; left < layout_.width; left += layout_.piece_width) {
            const std::uint32_t columns = std::min(layout_.piece_width, layout_.width - left);
            std::vector<const std::uint8_t*> row_starts(planes_);
            // All planes of the piece are read before any row is converted, since each pixel needs
            // a sample from every one.
            for (std::uint16_t plane = 0; plane < planes_; ++plane)
                read_piece(left, top, plane);
            for (std::uint32_t y = 0; y < rows; ++y) {
                for (std::uint16_t plane = 0; plane < planes_; ++plane)
                    row_starts[plane] = buffers_[plane].data() + y * layout_.row_bytes();
                const std::uint8_t* samples = row_samples(layout_, row_starts, columns, scratch_);
                to_bgra(layout_, samples, columns,
                        image_.pixels.get() + (top + y) * image_.stride() + std::size_t{left} * 4);
            }
        }
    }

private:
    // Fills the plane's buffer with one decoded piece, or throws. Strips are found by row and
    // plane alone; left matters only for tiles.
    void read_piece(std::uint32_t left, std::uint32_t top, std::uint16_t plane) {
        const std::uint32_t index = layout_.tiled ? TIFFComputeTile(tiff_, left, top, 0, plane)
                                                  : TIFFComputeStrip(tiff_, top, plane);
        // A piece that would lie past the end of the file: cut short, not corrupt.
        int missing = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, index, &missing);
        const std::uint64_t size = TIFFGetStrileByteCountWithErr(tiff_, index, &missing);
        // Testing the offset first keeps the subtraction from wrapping around. Cases not caught
        // here go on to the read below, which reports a failure as corrupt data.
        if (missing == 0 && size != 0 && offset <= file_.bytes.size() &&
            size > file_.bytes.size() - offset) {
            throw FileError("file is truncated");
        }
        std::vector<std::uint8_t>& buffer = buffers_[plane];
        const auto buffer_size = static_cast<tmsize_t>(buffer.size());
        const tmsize_t got = layout_.tiled
                                 ? TIFFReadEncodedTile(tiff_, index, buffer.data(), buffer_size)
                                 : TIFFReadEncodedStrip(tiff_, index, buffer.data(), buffer_size);
        // A tile always decodes to its full height, but the last strip holds only the rows left:
        // for 1000 rows in strips of 256 it needs 232. Fewer bytes than that would leave rows of
        // the previous piece in the buffer.
        const std::uint32_t rows =
            layout_.tiled ? layout_.piece_rows : std::min(layout_.piece_rows, layout_.height - top);
        if (got < 0 || static_cast<std::uint64_t>(got) < rows * layout_.row_bytes())
            throw FileError(tiff_reason(file_, "corrupt TIFF data"));
    }

    TIFF* tiff_;
    TiffBytes& file_;
    const Layout& layout_;
    Image& image_;
    // Must stay declared above buffers_, whose initialiser uses it.
    std::uint16_t planes_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<std::uint8_t> scratch_;
};

// Runs before the first row is decoded, because the observer's begin is given this metadata.
ImageMetadata read_metadata(TIFF* tiff) {
    ImageMetadata metadata;
    std::uint32_t size = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile) && profile != nullptr)
        metadata.icc.assign(static_cast<const char*>(profile), size);
    std::uint16_t orientation = 0;
    // Orientation 1 is the default and gets no record; values outside 1 to 8 are ignored.
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 2 &&
        orientation <= 8) {
        metadata.exif = exif_with_orientation(orientation);
    }
    return metadata;
}

}  // namespace

// Everything that can be refused from the header is refused in read_layout, before the image is
// allocated and before the observer hears of it.
Image read_tiff(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    TiffBytes file;
    // The smaller of the format's own reach and the budget's; the message names whichever of the
    // two applied.
    const std::uint64_t held = std::min(kMaxTiffBytes, budget.held_bytes());
    file.bytes =
        read_whole(source, held,
                   held == kMaxTiffBytes ? "TIFF file larger than 4 GiB"
                                         : "TIFF file larger than " + std::to_string(held) +
                                               " bytes, 8 a pixel of --max-pixels");
    // Declared after file, so that libtiff is closed before the bytes it decodes from are freed.
    const TiffHandle tiff = open_tiff(file, "r");
    if (!tiff)
        throw FileError(tiff_reason(file, "corrupt or truncated TIFF file"));
    const Layout layout = read_layout(tiff.get(), budget);
    Image image = allocate_image(layout.width, layout.height);
    image.metadata = read_metadata(tiff.get());
    TiffDecoder decoder(tiff.get(), file, layout, image);

    // Set up before begin, so a begin that throws is also followed by cancel.
    CancelUnlessFinished cancel(observer);
    if (observer != nullptr) {
        observer->begin(image.pixels, image.width, image.height, layout.alpha >= 0, image.metadata);
    }
    // Each step covers the full width, so all rows above top + rows are final when reported. 1000
    // rows in pieces of 256 are reported as 256, 512, 768 and 1000.
    for (std::uint32_t top = 0; top < layout.height; top += layout.piece_rows) {
        const std::uint32_t rows = std::min(layout.piece_rows, layout.height - top);
        decoder.decode_band(top, rows);
        if (observer != nullptr)
            observer->rows_done(static_cast<std::int32_t>(top + rows));
    }
    cancel.release();
    // Counting follows the chain of directories through the file. The page just decoded counts
    // even if libtiff finds none.
    image.frames = std::max<std::uint32_t>(1, TIFFNumberOfDirectories(tiff.get()));
    return image;
}

namespace {

// Classic TIFF, either byte order.
bool has_tiff_signature(std::span<const unsigned char> head) {
    // The length is given because the signature contains a zero byte, at which a plain literal
    // would end. BigTIFF has another version number in these bytes and does not match.
    return has_bytes_at(head, 0, std::string_view("II*\0", 4)) ||
           has_bytes_at(head, 0, std::string_view("MM\0*", 4));
}

// Fits write_tiff to the format table's signature; of the options only the thread count has a use
// here.
void write_tiff_with(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                     const EncodeOptions& options) {
    write_tiff(out, image, metadata, options.threads);
}

constexpr std::array<std::string_view, 2> kTiffExtensions{"tif", "tiff"};

}  // namespace

// constinit makes the compiler reject any run-time initialisation, so the entry can be used during
// the start-up of other source files.
constinit const FormatEntry kTiffFormat{
    .format = ImageFormat::tiff,
    .id = "tiff",
    .name = "TIFF",
    .extensions = kTiffExtensions,
    .has_signature = has_tiff_signature,
    .read = read_tiff,
    .write = write_tiff_with,
};

}  // namespace varnelle::plughost
