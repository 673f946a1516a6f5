// SPDX-License-Identifier: MIT
// Each decoder does what libheif's own does with its codec (the NAL units pushed one by one, the
// picture copied plane by plane with its colour description), with a look at the stream first:
// libde265's sequence parameter set and dav1d's sequence header state the coded size. libde265
// prints a few faults of a parameter set itself; those are checked here first, in its words, so
// that it never meets them.
#include "codec/heif_decoders.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/byte_order.h"

namespace varnelle::plughost {
namespace {

// One pointer per thread, set by the scope's constructor and put back by its destructor. Plugin
// calls carry no argument for the scope, so they find it here; a decoder called on another thread
// would see null and run without limits or reasons.
thread_local HeifDecodeScope* current_scope = nullptr;

// Wins over libheif's own decoders (100 and 150) inside a scope; outside one, libheif's own decode
// as ever (the tests' reference decoding among them).
constexpr int kPriority = 1000;
// Asked each time libheif looks for a decoder, so the answer follows the scope of the moment. A
// priority of 0 tells libheif that the plugin doesn't take the format.
int priority() { return HeifDecodeScope::current() != nullptr ? kPriority : 0; }
// The rows and columns a coded picture may have past the image's stated size: encoders round it up
// to whole coding blocks (64 at most), and a grid of one tile shows only part of it.
constexpr std::uint64_t kMargin = 64;

// heif_error carries a bare pointer, so the empty message needs static storage to outlast the
// function that returns it.
constexpr char kNoMessage[] = "";

heif_error ok() { return {heif_error_Ok, heif_suberror_Unspecified, kNoMessage}; }

// A failure whose reason, if any, the scope holds.
heif_error failed(heif_suberror_code code = heif_suberror_Unspecified) {
    // The message returned points into the scope's own reason string, so it holds only while the
    // scope lives and its reason is left unchanged. Call note() before failed(), not after.
    HeifDecodeScope* scope = HeifDecodeScope::current();
    return {heif_error_Decoder_plugin_error, code,
            scope != nullptr && !scope->reason().empty() ? scope->reason().c_str() : kNoMessage};
}

// Refuses a coded image the scope does not admit; no scope admits anything.
bool admitted(std::uint64_t shown_width, std::uint64_t shown_height, std::uint64_t coded_width,
              std::uint64_t coded_height) {
    // Asking has an effect: admit() adds a size that passes its first two checks to the scope's
    // running total, and keeps the first refusal as the reason.
    HeifDecodeScope* scope = HeifDecodeScope::current();
    return scope == nullptr ||
           scope->admit(shown_width, shown_height, coded_width, coded_height).empty();
}

void note(std::string message) {
    if (HeifDecodeScope* scope = HeifDecodeScope::current())
        scope->note(std::move(message));
}

// dav1d's error code, when it stopped without a message of its own.
heif_error av1_failed(int code) {
    // dav1d returns negated errno values, so the sign is turned back for strerror:
    // DAV1D_ERR(EINVAL) is -EINVAL and reads as the text of EINVAL. A message already logged
    // through av1_log says more than an errno text and is kept.
    HeifDecodeScope* scope = HeifDecodeScope::current();
    if (scope != nullptr && scope->reason().empty())
        scope->note(std::string("dav1d: ") + std::strerror(-code));
    return failed();
}

// ---- HEVC ----

// The bits of an RBSP, emulation prevention bytes taken out.
class BitReader {
public:
    // Copies the bytes without each 3 that follows two zeros: 00 00 03 01 becomes 00 00 01. The
    // count of zeros starts again after a dropped byte, so 00 00 03 00 00 03 loses both of its 3s.
    // Positions in the reader are therefore positions in the cleaned bytes, not in the NAL unit.
    explicit BitReader(const unsigned char* nal, std::size_t size) {
        int zeros = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            bytes_.push_back(nal[i]);
            zeros = nal[i] == 0 ? zeros + 1 : 0;
        }
    }
    // Reads most significant bit first, and gives nullopt once the bytes run out. A count of 0
    // gives 0, which ue() relies on for its shortest code. Past 32 bits the upper ones fall off
    // the value, so longer counts serve only for skipping.
    std::optional<std::uint32_t> bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= bytes_.size() * 8)
                return std::nullopt;
            value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }
    bool skip(int count) { return bits(count).has_value(); }
    // Exp-Golomb, as far as 32 bits hold.
    std::optional<std::uint32_t> ue() {
        // Counts the zeros before the first 1, then reads as many bits again. For 00101 that is
        // two zeros, then 01, so (4 - 1) + 1 = 4; a lone 1 gives 0. With 31 zeros at most, the
        // largest result is 2^32 - 2, which still fits.
        int zeros = 0;
        for (;;) {
            const auto bit = bits(1);
            if (!bit)
                return std::nullopt;
            if (*bit == 1)
                break;
            if (++zeros > 31)
                return std::nullopt;
        }
        const auto rest = bits(zeros);
        if (!rest)
            return std::nullopt;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
    }

private:
    // Cleaned bytes; at_ counts bits into them, so at_ / 8 is the byte and at_ % 8 the bit from
    // its top.
    std::vector<unsigned char> bytes_;
    std::size_t at_ = 0;
};

// A sequence parameter set's sizes, and the faults of its block sizes that libde265 would print.
// nullopt where it cannot be read this far: libde265 then refuses it quietly.
struct SpsSize {
    // In luma samples, before and after the cropping window. The decoder allocates by the coded
    // pair, so that is the one whose pixels are counted.
    std::uint64_t coded_width, coded_height, shown_width, shown_height;
    // Empty when no fault was found, and also when the set ended before its block sizes could be
    // read.
    std::string fault;
};

// Walks the fields in stream order, since each one's position depends on those before it: a wrong
// width anywhere shifts all that follows. The result has two stages. Up to the picture size a
// failed read gives nullopt; past it, the sizes found so far are returned without a fault, so that
// the caller can still check them.
std::optional<SpsSize> read_sps(const unsigned char* nal, std::size_t size) {
    BitReader in(nal + 2, size - 2);  // past the NAL unit header
    if (!in.skip(4))
        return std::nullopt;
    const auto sub_layers = in.bits(3);
    if (!sub_layers || !in.skip(1) || !in.skip(88 + 8))  // nesting; general profile and level
        return std::nullopt;
    // The presence flags of all sub-layers come first and their data afterwards, so the flags are
    // kept until the second loop.
    std::vector<std::pair<bool, bool>> present;
    for (std::uint32_t i = 0; i < *sub_layers; ++i) {
        const auto profile = in.bits(1);
        const auto level = in.bits(1);
        if (!profile || !level)
            return std::nullopt;
        present.emplace_back(*profile == 1, *level == 1);
    }
    // The flags are padded to eight pairs when there is at least one sub-layer: with 2 of them, 4
    // bits of flags are followed by 2 * (8 - 2) = 12 bits to skip, 16 in all.
    if (*sub_layers > 0 && !in.skip(2 * (8 - static_cast<int>(*sub_layers))))
        return std::nullopt;
    for (const auto& [profile, level] : present) {
        if ((profile && !in.skip(88)) || (level && !in.skip(8)))
            return std::nullopt;
    }
    const auto id = in.ue();
    const auto chroma = in.ue();
    if (!id || !chroma || *chroma > 3)
        return std::nullopt;
    // With 4:4:4 the three colour planes may be coded separately. The flag is in the stream only
    // for that format, so reading it for another would shift the width.
    bool separate = false;
    if (*chroma == 3) {
        const auto flag = in.bits(1);
        if (!flag)
            return std::nullopt;
        separate = *flag == 1;
    }
    const auto width = in.ue();
    const auto height = in.ue();
    const auto window = in.bits(1);
    if (!width || !height || !window || *width == 0 || *height == 0)
        return std::nullopt;
    std::uint64_t crop_x = 0;
    std::uint64_t crop_y = 0;
    if (*window == 1) {
        std::optional<std::uint32_t> offsets[4];
        for (auto& offset : offsets)
            offset = in.ue();
        if (!offsets[0] || !offsets[1] || !offsets[2] || !offsets[3])
            return std::nullopt;
        // Window offsets count chroma samples, so they are scaled to luma. A 4:2:0 picture coded
        // as 1920 x 1088 with a bottom offset of 4 loses 2 * 4 = 8 rows and shows 1080.
        const std::uint64_t sub_x = !separate && (*chroma == 1 || *chroma == 2) ? 2 : 1;
        const std::uint64_t sub_y = !separate && *chroma == 1 ? 2 : 1;
        crop_x = sub_x * (std::uint64_t{*offsets[0]} + *offsets[1]);
        crop_y = sub_y * (std::uint64_t{*offsets[2]} + *offsets[3]);
    }
    // A window as large as the picture, or larger, gives a shown size of 0 instead of wrapping
    // around. The coded size still counts in admit(), which takes the larger of the two.
    SpsSize sps{*width,
                *height,
                *width > crop_x ? *width - crop_x : 0,
                *height > crop_y ? *height - crop_y : 0,
                {}};

    // From here on a failed read returns the sizes already known, not nullopt: the size check must
    // still happen even if the rest of the set is cut short.
    const auto depth_luma = in.ue();
    const auto depth_chroma = in.ue();
    const auto poc = in.ue();
    const auto ordering = in.bits(1);
    if (!depth_luma || !depth_chroma || !poc || !ordering)
        return sps;
    // Three values for each sub-layer, or for the highest alone if the flag is 0. With *sub_layers
    // at 2 that is three rounds or one.
    for (std::uint32_t i = *ordering == 1 ? 0 : *sub_layers; i <= *sub_layers; ++i) {
        if (!in.ue() || !in.ue() || !in.ue())
            return sps;
    }
    const auto min_cb = in.ue();
    const auto cb_range = in.ue();
    const auto min_tb = in.ue();
    const auto tb_range = in.ue();
    const auto depth_inter = in.ue();
    const auto depth_intra = in.ue();
    if (!min_cb || !cb_range || !min_tb || !tb_range || !depth_inter || !depth_intra)
        return sps;
    // The ranges libde265 refuses quietly first.
    const std::uint64_t log2_min_cb = std::uint64_t{*min_cb} + 3;
    // The sums are made in 64 bits because the fields may be near 2^32 and would wrap in 32.
    // Stream values 0 and 3 give log2 sizes 3 and 6: coding blocks of 8 up to 64.
    const std::uint64_t log2_ctb = log2_min_cb + *cb_range;
    const std::uint64_t log2_min_tb = std::uint64_t{*min_tb} + 2;
    const std::uint64_t log2_max_tb = log2_min_tb + *tb_range;
    if (log2_min_cb > 6 || log2_ctb > 6 || log2_min_tb > 5 || log2_max_tb > 5)
        return sps;
    // The shift is by 6 at most after the ranges above. The first fault in the chain is the one
    // reported. For example, a coding tree block of 64 (6) with a smallest transform of 4 (2)
    // allows a depth of 4, and a depth of 5 is a fault; a coded width of 1081 with blocks of 8
    // fails the alignment.
    const std::uint64_t min_cb_size = std::uint64_t{1} << log2_min_cb;
    if (log2_min_tb <= log2_ctb && *depth_inter > log2_ctb - log2_min_tb)
        sps.fault = "SPS error: transform hierarchy depth (inter) > CTB size - min TB size";
    else if (log2_min_tb <= log2_ctb && *depth_intra > log2_ctb - log2_min_tb)
        sps.fault = "SPS error: transform hierarchy depth (intra) > CTB size - min TB size";
    else if (sps.coded_width % min_cb_size != 0 || sps.coded_height % min_cb_size != 0)
        sps.fault = "SPS error: CB alignment";
    else if (log2_min_tb > log2_min_cb)
        sps.fault = "SPS error: TB > CB";
    else if (log2_max_tb > std::min<std::uint64_t>(log2_ctb, 5))
        sps.fault = "SPS error: TB_max > 32 or CTB";
    return sps;
}

struct HevcDecoder {
    de265_decoder_context* context = nullptr;
};

const char* hevc_name() { return "plughost HEVC (libde265)"; }
void hevc_init() { de265_init(); }
void hevc_deinit() { de265_free(); }
int hevc_supports(heif_compression_format format) {
    return format == heif_compression_HEVC ? priority() : 0;
}

// *out is set only once the context exists and its threads are started. A failure on the way
// deletes the wrapper, so libheif has nothing to free.
heif_error hevc_new(void** out) {
    auto* decoder = new (std::nothrow) HevcDecoder;
    if (decoder == nullptr)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoMessage};
    decoder->context = de265_new_decoder();
    if (decoder->context == nullptr) {
        delete decoder;
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoMessage};
    }
    // libde265 takes no more than its MAX_THREADS, 32.
    const HeifDecodeScope* scope = HeifDecodeScope::current();
    de265_start_worker_threads(
        decoder->context,
        static_cast<int>(std::min(scope != nullptr ? scope->threads() : 1u, 32u)));
    *out = decoder;
    return ok();
}

void hevc_free(void* raw) {
    auto* decoder = static_cast<HevcDecoder*>(raw);
    de265_free_decoder(decoder->context);
    delete decoder;
}

// The strict setting is accepted and has no effect; av1_strict does the same.
void hevc_strict(void*, int) {}

// NAL units of 4-byte big-endian sizes, as libheif hands them over.
heif_error hevc_push(void* raw, const void* data, std::size_t size) {
    // Splits the data into its NAL units and queues them one at a time; decoding waits for
    // hevc_decode. A unit of 5 bytes takes 9: its size field, then its content.
    auto* decoder = static_cast<HevcDecoder*>(raw);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4)
            return failed(heif_suberror_End_of_data);
        const std::size_t length = big_endian32(bytes + at);
        at += 4;
        // Compared with what is left, not as a sum with `at`, so a huge stated length can't wrap
        // past the check.
        if (length > size - at)
            return failed(heif_suberror_End_of_data);
        const unsigned char* nal = bytes + at;
        constexpr unsigned kSps = 33;
        // The unit type is in bits 1 to 6 of the first byte: 0x42 >> 1 is 33, a sequence parameter
        // set. The length of 3 covers the two header bytes that read_sps steps over, without which
        // its size - 2 would wrap.
        if (length >= 3 && (nal[0] >> 1 & 0x3F) == kSps) {
            // Checked before the unit is pushed, faults first and then the size, so a refused set
            // never reaches libde265. Each set in the stream is checked and counted. One that
            // can't be read goes through to libde265.
            if (const auto sps = read_sps(nal, length)) {
                if (!sps->fault.empty()) {
                    note(sps->fault);
                    return failed();
                }
                if (!admitted(sps->shown_width, sps->shown_height, sps->coded_width,
                              sps->coded_height)) {
                    return failed(heif_suberror_Security_limit_exceeded);
                }
            }
        }
        de265_push_NAL(decoder->context, nal, static_cast<int>(length), 0, nullptr);
        at += length;
    }
    return ok();
}

void set_color(heif_image* image, heif_color_profile_nclx* nclx, int primaries, int transfer,
               int matrix, bool full_range) {
    // An unknown code is taken as unspecified, with a warning on the image, as libheif does.
    for (const heif_error& error :
         {heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(primaries)),
          heif_nclx_color_profile_set_transfer_characteristics(
              nclx, static_cast<std::uint16_t>(transfer)),
          heif_nclx_color_profile_set_matrix_coefficients(nclx,
                                                          static_cast<std::uint16_t>(matrix))}) {
        // A code libheif doesn't know costs a warning, not the picture. All three setters have run
        // by the time the loop looks at their results, so a bad primaries value doesn't keep the
        // matrix from being set.
        if (error.code != heif_error_Ok)
            heif_image_add_decoding_warning(image, error);
    }
    nclx->full_range_flag = full_range ? 1 : 0;
    // The caller keeps ownership of nclx and frees it after this call.
    heif_image_set_nclx_color_profile(image, nclx);
}

// Copies `planes` planes (Y, Cb, Cr) of `bits` bits into a new image of that layout.
struct Plane {
    // Borrowed from the codec's picture, which must not be released until make_image has copied
    // the rows.
    const std::uint8_t* data;
    // Bytes from one row to the next, padding included, so it may be more than the row holds.
    std::ptrdiff_t stride;
    // In samples of this plane: chroma sizes are already reduced.
    int width, height;
};
heif_error make_image(int width, int height, heif_chroma chroma, int bits,
                      const std::vector<Plane>& planes, heif_image** out) {
    // Planes are matched to channels by position, so `planes` holds Y alone or Y, Cb, Cr in that
    // order. On success the caller owns *out.
    const heif_colorspace space =
        chroma == heif_chroma_monochrome ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
    heif_error error = heif_image_create(width, height, space, chroma, out);
    if (error.code != heif_error_Ok)
        return error;
    constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (std::size_t c = 0; c < planes.size(); ++c) {
        const Plane& plane = planes[c];
        error = heif_image_add_plane(*out, kChannels[c], plane.width, plane.height, bits);
        if (error.code != heif_error_Ok) {
            // The half-built image is dropped here and the pointer cleared, so a caller never sees
            // an image that lacks a plane.
            heif_image_release(*out);
            *out = nullptr;
            return error;
        }
        // Both sides have row padding of their own, so the plane is copied row by row and not as
        // one block.
        int to_stride = 0;
        std::uint8_t* to = heif_image_get_plane(*out, kChannels[c], &to_stride);
        // Samples above 8 bits take two bytes: (8 + 7) / 8 is 1, while 10 and 12 bits give 2.
        const std::size_t row = static_cast<std::size_t>(plane.width) * ((bits + 7) / 8);
        for (int y = 0; y < plane.height; ++y)
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * to_stride,
                        plane.data + y * plane.stride, row);
    }
    return ok();
}

// Gathers pointers to the picture's planes, has make_image copy them, then adds the colour
// description. The picture stays the caller's to release.
heif_error hevc_convert(const de265_image* picture, heif_image** out) {
    const de265_chroma format = de265_get_chroma_format(picture);
    const int planes = format == de265_chroma_mono ? 1 : 3;
    const int bits = de265_get_bits_per_pixel(picture, 0);
    std::vector<Plane> copied;
    for (int c = 0; c < planes; ++c) {
        // make_image takes one bit depth for all planes, so 8-bit luma with 10-bit chroma is
        // refused.
        if (de265_get_bits_per_pixel(picture, c) != bits) {
            return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                    "Channels with different number of bits per pixel are not supported"};
        }
        int stride = 0;
        const std::uint8_t* data = de265_get_image_plane(picture, c, &stride);
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        if (data == nullptr || width <= 0 || height <= 0)
            return {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, kNoMessage};
        copied.push_back({data, stride, width, height});
    }
    // libde265's chroma codes are libheif's.
    const heif_error error =
        make_image(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                   static_cast<heif_chroma>(format), bits, copied, out);
    if (error.code != heif_error_Ok)
        return error;
    // Without memory for the colour description the picture is still returned, only without one.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (nclx == nullptr)
        return ok();
    set_color(*out, nclx, de265_get_image_colour_primaries(picture),
              de265_get_image_transfer_characteristics(picture),
              de265_get_image_matrix_coefficients(picture),
              de265_get_image_full_range_flag(picture) != 0);
    heif_nclx_color_profile_free(nclx);
    return ok();
}

heif_error hevc_decode(void* raw, heif_image** out) {
    auto* decoder = static_cast<HevcDecoder*>(raw);
    *out = nullptr;
    // Tells libde265 that no more data will come; without it, it could go on waiting for more
    // before giving out the last picture.
    de265_flush_data(decoder->context);
    int more = 0;
    do {
        more = 0;
        const de265_error error = de265_decode(decoder->context, &more);
        if (error != DE265_OK) {
            // An error after a picture has been converted doesn't lose it: the picture is returned
            // as a success.
            if (*out != nullptr)
                return ok();
            note(std::string("libde265: ") + de265_get_error_text(error));
            return failed();
        }
        if (const de265_image* picture = de265_get_next_picture(decoder->context)) {
            // If the stream holds several pictures the last one is returned, and each earlier copy
            // is released here before its pointer is overwritten.
            if (*out != nullptr)
                heif_image_release(*out);
            const heif_error converted = hevc_convert(picture, out);
            // Released before the result is looked at, so a failed conversion gives the picture
            // back too.
            de265_release_next_picture(decoder->context);
            if (converted.code != heif_error_Ok)
                return converted;
        }
    } while (more != 0);
    // The stream ended without an error but also without a picture, for example when it held
    // parameter sets alone.
    if (*out == nullptr) {
        note("libde265 gave no picture");
        return failed();
    }
    return ok();
}

// Filled by position, in the order heif_decoder_plugin declares its fields. Swapping two functions
// of the same type, such as init and deinit, would compile without a word.
const heif_decoder_plugin kHevc{
    3,         hevc_name, hevc_init,   hevc_deinit, hevc_supports,   hevc_new,
    hevc_free, hevc_push, hevc_decode, hevc_strict, "plughost-hevc",
};

// ---- AV1 ----

struct Av1Decoder {
    Dav1dContext* context = nullptr;
    // The item's bytes between av1_push and av1_decode. Its sz falls to 0 as dav1d takes them,
    // which is how the functions here tell an empty queue from a full one.
    Dav1dData data{};
};

const char* av1_name() { return "plughost AV1 (dav1d)"; }
void av1_init() {}
void av1_deinit() {}
int av1_supports(heif_compression_format format) {
    return format == heif_compression_AV1 ? priority() : 0;
}

// dav1d's messages, on the thread that decodes: the one that made the decoder.
void av1_log(void* cookie, const char* format, va_list arguments) {
    auto* scope = static_cast<HeifDecodeScope*>(cookie);
    if (scope == nullptr)
        return;
    // A longer message is cut to 255 characters. Trailing newlines and spaces go, since the text
    // becomes part of a single failure line.
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    scope->note("dav1d: " + message);
}

heif_error av1_new(void** out) {
    auto* decoder = new (std::nothrow) Av1Decoder;
    if (decoder == nullptr)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoMessage};
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    // With a layered stream, dav1d then gives out only the highest spatial layer, not a picture
    // for each.
    settings.all_layers = 0;
    // The scope is fixed here as the logger's cookie, not looked up at each message, so it must
    // outlive the decoder.
    settings.logger = {HeifDecodeScope::current(), av1_log};
    // Its own default is a thread for every processor of the machine. One picture: no frames to
    // decode ahead.
    settings.n_threads = static_cast<int>(
        HeifDecodeScope::current() != nullptr ? HeifDecodeScope::current()->threads() : 1);
    settings.max_frame_delay = 1;
    if (dav1d_open(&decoder->context, &settings) != 0) {
        delete decoder;
        return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, kNoMessage};
    }
    *out = decoder;
    return ok();
}

void av1_free(void* raw) {
    auto* decoder = static_cast<Av1Decoder*>(raw);
    // Data that was pushed but never wholly decoded still holds its buffer, and closing the
    // context doesn't release it.
    if (decoder->data.sz != 0)
        dav1d_data_unref(&decoder->data);
    dav1d_close(&decoder->context);
    delete decoder;
}

void av1_strict(void*, int) {}

heif_error av1_push(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Av1Decoder*>(raw);
    // One push for each decode: creating a second buffer over one still queued would lose the
    // reference to the first.
    if (decoder->data.sz != 0)
        return failed();
    // An empty item queues nothing: decoding then finds no frame and says so.
    if (size == 0)
        return ok();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The largest frame the stream may code, before dav1d decodes any.
    Dav1dSequenceHeader sequence;
    // A result of 0 means that a header was found. If none was, the data goes on to dav1d, and
    // av1_decode still checks the picture it gives. The header states only a maximum and no
    // cropping, so the same size serves as shown and coded.
    if (dav1d_parse_sequence_header(&sequence, bytes, size) == 0 && sequence.max_width > 0 &&
        sequence.max_height > 0) {
        const auto width = static_cast<std::uint64_t>(sequence.max_width);
        const auto height = static_cast<std::uint64_t>(sequence.max_height);
        if (!admitted(width, height, width, height))
            return failed(heif_suberror_Security_limit_exceeded);
    }
    // The buffer belongs to dav1d's reference counting and has its own copy of the bytes, so
    // `data` needn't outlive this call.
    std::uint8_t* to = dav1d_data_create(&decoder->data, size);
    if (to == nullptr)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, kNoMessage};
    std::memcpy(to, bytes, size);
    return ok();
}

heif_error av1_decode(void* raw, heif_image** out) {
    auto* decoder = static_cast<Av1Decoder*>(raw);
    *out = nullptr;
    Dav1dPicture picture{};
    bool flushed = false;
    for (;;) {
        // Takes as much of the queued data as dav1d accepts. EAGAIN here means only that a picture
        // must be fetched first, so it isn't a failure.
        const int sent = dav1d_send_data(decoder->context, &decoder->data);
        if (sent < 0 && sent != DAV1D_ERR(EAGAIN))
            return av1_failed(sent);
        const int got = dav1d_get_picture(decoder->context, &picture);
        // EAGAIN from here means that no picture is ready. While data is left, the loop sends
        // more. Once it is used up, `flushed` allows one more round to draw out a delayed picture;
        // a second EAGAIN is then reported as a failure, which also ends the loop for an empty
        // item.
        if (!flushed && got == DAV1D_ERR(EAGAIN)) {
            if (decoder->data.sz == 0)
                flushed = true;
            continue;
        }
        if (got < 0)
            return av1_failed(got);
        // The first picture is the result; later ones in the stream are not fetched.
        break;
    }
    // Every frame of the stream too, whatever its sequence header said.
    if (!admitted(static_cast<std::uint64_t>(picture.p.w), static_cast<std::uint64_t>(picture.p.h),
                  static_cast<std::uint64_t>(picture.p.w),
                  static_cast<std::uint64_t>(picture.p.h))) {
        // From here on dav1d's picture is held, so each way out must release it.
        dav1d_picture_unref(&picture);
        return failed(heif_suberror_Security_limit_exceeded);
    }
    heif_chroma chroma = heif_chroma_420;
    switch (picture.p.layout) {
        case DAV1D_PIXEL_LAYOUT_I420:
            chroma = heif_chroma_420;
            break;
        case DAV1D_PIXEL_LAYOUT_I422:
            chroma = heif_chroma_422;
            break;
        case DAV1D_PIXEL_LAYOUT_I444:
            chroma = heif_chroma_444;
            break;
        case DAV1D_PIXEL_LAYOUT_I400:
            chroma = heif_chroma_monochrome;
            break;
    }
    const int width = picture.p.w;
    const int height = picture.p.h;
    // Halved sizes are rounded up so that an odd last row or column keeps its chroma: a 5 x 3
    // picture has chroma planes of 3 x 2 in 4:2:0, 3 x 3 in 4:2:2 and 5 x 3 in 4:4:4.
    const int chroma_width = chroma == heif_chroma_444 ? width : (width + 1) / 2;
    const int chroma_height = chroma == heif_chroma_420 ? (height + 1) / 2 : height;
    std::vector<Plane> planes{
        {static_cast<const std::uint8_t*>(picture.data[0]), picture.stride[0], width, height}};
    if (chroma != heif_chroma_monochrome) {
        // dav1d keeps two strides, one for luma and one shared by both chroma planes, hence
        // stride[1] for c = 1 and 2 alike.
        for (int c = 1; c < 3; ++c) {
            planes.push_back({static_cast<const std::uint8_t*>(picture.data[c]), picture.stride[1],
                              chroma_width, chroma_height});
        }
    }
    const heif_error error = make_image(width, height, chroma, picture.p.bpc, planes, out);
    if (error.code == heif_error_Ok) {
        if (heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc()) {
            // The sequence header is held by the picture, so it is read before the picture is
            // released.
            set_color(*out, nclx, picture.seq_hdr->pri, picture.seq_hdr->trc, picture.seq_hdr->mtrx,
                      picture.seq_hdr->color_range != 0);
            heif_nclx_color_profile_free(nclx);
        }
    }
    dav1d_picture_unref(&picture);
    return error;
}

const heif_decoder_plugin kAv1{
    3,        av1_name, av1_init,   av1_deinit, av1_supports,   av1_new,
    av1_free, av1_push, av1_decode, av1_strict, "plughost-av1",
};

}  // namespace

// Scopes nest: each remembers the one it hides and puts it back when it ends, so they must end in
// reverse order, on the thread that made them. A thread count of 0 becomes 1.
HeifDecodeScope::HeifDecodeScope(std::uint32_t width, std::uint32_t height, std::uint64_t pixels,
                                 unsigned threads)
    : width_(width),
      height_(height),
      pixels_(pixels),
      threads_(std::max(threads, 1u)),
      outer_(current_scope) {
    current_scope = this;
}

HeifDecodeScope::~HeifDecodeScope() { current_scope = outer_; }

HeifDecodeScope* HeifDecodeScope::current() { return current_scope; }

std::string HeifDecodeScope::admit(std::uint64_t shown_width, std::uint64_t shown_height,
                                   std::uint64_t coded_width, std::uint64_t coded_height) {
    const auto size = [](std::uint64_t w, std::uint64_t h) {
        return std::to_string(w) + " x " + std::to_string(h);
    };
    std::string why;
    // An image stated as 1000 wide admits coded widths up to 1064 and refuses 1065. The sides are
    // checked before the product, so a size refused here isn't added to the total.
    if (std::max(shown_width, coded_width) > width_ + kMargin ||
        std::max(shown_height, coded_height) > height_ + kMargin) {
        why = "the coded image of " + size(coded_width, coded_height) +
              " pixels is larger than the " + size(width_, height_) + " its header states";
    } else if (coded_width * coded_height > pixels_) {
        why = "the coded image of " + size(coded_width, coded_height) + " pixels exceeds " +
              std::to_string(pixels_) + " pixels";
    } else {
        // Tiles with their margins, and an alpha image as large again, twice over.
        const std::uint64_t most = 4 * (width_ + kMargin) * (height_ + kMargin);
        // Added before the comparison and never taken back: once the total is over, later images
        // in this scope are refused as well.
        decoded_ += coded_width * coded_height;
        if (decoded_ > most) {
            why = "its coded images hold more than " + std::to_string(most) +
                  " pixels for an image of " + size(width_, height_);
        }
    }
    // Only the first refusal becomes the reason. Later ones still return their own text, but what
    // set off the failure stays on record.
    if (!why.empty() && !refused_) {
        reason_ = why;
        refused_ = true;
    }
    return why;
}

void HeifDecodeScope::note(std::string message) {
    // Until plughost itself refuses, each message replaces the one before it. After a refusal,
    // what the codec says is dropped, as it would only describe the consequences.
    if (!refused_)
        reason_ = std::move(message);
}

void use_plughost_heif_decoders() {
    // A static local is initialised once even if several threads arrive together, so repeated
    // calls don't register the plugins again. libheif keeps the pointers, which is why both tables
    // are globals.
    static const bool registered = [] {
        heif_register_decoder_plugin(&kHevc);
        heif_register_decoder_plugin(&kAv1);
        return true;
    }();
    (void)registered;
}

}  // namespace varnelle::plughost
