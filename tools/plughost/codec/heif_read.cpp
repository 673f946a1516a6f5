// SPDX-License-Identifier: MIT
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/byte_order.h"
#include "codec/exif_thumbnail.h"
#include "codec/heif_codec.h"
#include "codec/heif_decoders.h"
#include "codec/heif_derived.h"

namespace varnelle::plughost {
namespace {

// A phone's photo is a few megabytes; a file beyond this is not one to hold whole.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// A metadata block beyond this is left out, as the other readers do.
constexpr std::size_t kMaxMetadataBlock = std::size_t{64} << 20;

template <typename T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* object) const { Release(object); }
};
template <typename T, void (*Release)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;
using Context = Owned<heif_context, heif_context_free>;
using Handle = Owned<const heif_image_handle, heif_image_handle_release>;
using DecodedImage = Owned<const heif_image, heif_image_release>;
using DecodingOptions = Owned<heif_decoding_options, heif_decoding_options_free>;

void check(const heif_error& error) {
    if (error.code == heif_error_Ok)
        return;
    if (error.subcode == heif_suberror_End_of_data)
        throw FileError("file is truncated");
    // libheif's own words, which also say when a corrupt size hit its security limits; some end
    // in a line feed, which the one line of a failure must not carry.
    std::string text = error.message != nullptr ? error.message : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.pop_back();
    // libheif names a sub-error it has no name for "Unspecified", which says nothing.
    for (std::size_t at = text.find(": Unspecified"); at != std::string::npos;
         at = text.find(": Unspecified"))
        text.erase(at, std::string_view(": Unspecified").size());
    throw FileError("HEIF: " + (text.empty() ? std::string("unknown error") : text));
}

std::vector<unsigned char> read_file(ImageSource& source, const DecodeBudget& budget) {
    const std::uint64_t most = std::min(kMaxFileBytes, budget.held_bytes());
    return read_whole(
        source, most,
        "HEIF file larger than " +
            (most == kMaxFileBytes ? std::string("1 GiB") : std::to_string(most) + " bytes"));
}

// The TIFF-structured record of an "Exif" block: HEIF puts a 4-byte big-endian offset to the TIFF
// header before it, usually past an "Exif\0\0" prefix. Empty when it doesn't hold one.
std::string exif_of(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > kMaxMetadataBlock)
        return {};
    std::string block(size, '\0');
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return {};
    const std::uint32_t offset = big_endian32(reinterpret_cast<const unsigned char*>(block.data()));
    if (offset > size - 4)
        return {};
    block.erase(0, 4 + std::size_t{offset});
    if (!starts_with_tiff_header(block))
        return {};
    return exif_upright(std::move(block));
}

std::string icc_of(const heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > kMaxMetadataBlock)
        return {};
    std::string icc(size, '\0');
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
    return icc;
}

// Interleaved RGB(A) samples, 8 bits or 16-bit little-endian words holding `bits` bits, into BGRA.
void to_bgra(const heif_image* decoded, bool alpha, Image& image) {
    int from_stride = 0;
    const std::uint8_t* from =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &from_stride);
    const int bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    if (from == nullptr || from_stride <= 0 || bits < 8 || bits > 16)
        throw FileError("HEIF: the decoder gave no usable pixels");
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* in =
            from + static_cast<std::size_t>(y) * static_cast<std::size_t>(from_stride);
        std::uint8_t* out = image.pixels.get() + static_cast<std::size_t>(y) * image.stride();
        if (bits == 8) {
            for (std::size_t x = 0; x < width; ++x, in += channels, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = alpha ? in[3] : 255;
            }
            continue;
        }
        const auto sample = [&](std::size_t c) {
            const std::uint32_t v = little_endian16(in + 2 * c);
            // Clamped: a stray high bit must not wrap around.
            const std::uint32_t clamped = v > max ? max : v;
            return static_cast<std::uint8_t>((clamped * 255 + max / 2) / max);
        };
        for (std::size_t x = 0; x < width; ++x, in += 2 * channels, out += 4) {
            out[0] = sample(2);
            out[1] = sample(1);
            out[2] = sample(0);
            out[3] = alpha ? sample(3) : 255;
        }
    }
}

}  // namespace

Image read_heif(ImageSource& source, const DecodeLimits& limits, unsigned threads) {
    use_plughost_heif_decoders();
    const DecodeBudget budget(limits, source.bytes_left());
    const std::vector<unsigned char> bytes = read_file(source, budget);
    // Before libheif reads the file: it would follow the references of derived images into a
    // crash, and allocate their canvases at sizes that neither the handle's size (its 'ispe') nor
    // its bound on a side limits.
    const HeifDerived derived = read_heif_derived(bytes);
    if (!derived.fault.empty())
        throw FileError("HEIF: " + derived.fault);
    for (const HeifCanvas& canvas : derived.canvases)
        budget.check(canvas.width, canvas.height);
    const Context context(heif_context_alloc());
    if (!context)
        throw FileError("not enough memory to decode the HEIF image");
    // libheif's own bound on a side (32768 by default) would refuse in its words what the budget
    // allows, a panorama of 40000 x 5000: it is set to the longest side the budget allows, and the
    // budget decides.
    heif_context_set_maximum_image_size_limit(
        context.get(), static_cast<int>(std::min<std::uint64_t>(budget.pixels(), INT_MAX)));
    // Tiles decoded on this thread, where the decoders' scope is.
    heif_context_set_max_decoding_threads(context.get(), 0);
    check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                     nullptr));
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &primary));
    const Handle handle(primary);

    // The size after rotation, as the pixels come out.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    budget.check(static_cast<std::uint64_t>(width < 0 ? 0 : width),
                 static_cast<std::uint64_t>(height < 0 ? 0 : height));
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    Image image =
        allocate_image(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    {
        const DecodingOptions options(heif_decoding_options_alloc());
        if (!options)
            throw FileError("not enough memory to decode the HEIF image");
        heif_image* out = nullptr;
        // Every coded image shows at most what the image's header states, before rotation.
        const HeifDecodeScope scope(
            static_cast<std::uint32_t>(std::max(heif_image_handle_get_ispe_width(handle.get()), 0)),
            static_cast<std::uint32_t>(
                std::max(heif_image_handle_get_ispe_height(handle.get()), 0)),
            budget.pixels(), threads);
        const heif_error error =
            heif_decode_image(handle.get(), &out, heif_colorspace_RGB, chroma, options.get());
        const DecodedImage decoded(out);
        if (error.code != heif_error_Ok && !scope.reason().empty())
            throw FileError("HEIF: " + scope.reason());
        check(error);
        if (heif_image_get_width(decoded.get(), heif_channel_interleaved) != width ||
            heif_image_get_height(decoded.get(), heif_channel_interleaved) != height) {
            throw FileError("HEIF: the decoded image is not the size its header states");
        }
        to_bgra(decoded.get(), alpha, image);
    }
    image.metadata.exif = exif_of(handle.get());
    image.metadata.icc = icc_of(handle.get());
    const int images = heif_context_get_number_of_top_level_images(context.get());
    image.frames = images > 1 ? static_cast<std::uint32_t>(images) : 1;
    image.frame_kind = FrameKind::images;
    return image;
}

namespace {

// The major brands of HEIF still images and sequences, HEVC- and AV1-coded: the ftyp box's first
// field, after its size and type.
constexpr std::array<std::string_view, 10> kHeifBrands{"heic", "heix", "hevc", "hevx", "heim",
                                                       "heis", "mif1", "msf1", "avif", "avis"};

// An ISO base media file: its first box is "ftyp", whose major brand says what it holds.
bool has_heif_signature(std::span<const unsigned char> head) {
    return has_bytes_at(head, 4, "ftyp") &&
           std::ranges::any_of(
               kHeifBrands, [&](std::string_view brand) { return has_bytes_at(head, 8, brand); });
}

// Its rows come from libheif all at once: there are none to report.
Image read_heif_file(ImageSource& source, RowObserver* /*observer*/, const DecodeLimits& limits) {
    return read_heif(source, limits);
}

constexpr std::array<std::string_view, 3> kHeifExtensions{"heic", "heif", "avif"};

}  // namespace

constinit const FormatEntry kHeifFormat{
    .format = ImageFormat::heif,
    .id = "heif",
    .name = "HEIC/AVIF",
    .extensions = kHeifExtensions,
    .has_signature = has_heif_signature,
    .read = read_heif_file,
    .read_on_threads = read_heif,
    .write = nullptr,
};

}  // namespace varnelle::plughost
