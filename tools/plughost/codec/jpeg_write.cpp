// SPDX-License-Identifier: MIT
// libjpeg reports errors by longjmp (jpeg_error.h). The calls that can fail sit in functions that
// hold no object with a destructor, so that the jump skips nothing that needs cleaning up.
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "codec/jpeg_codec.h"
#include "codec/jpeg_error.h"
// After jpeglib.h, which jpeg_error.h brings: ERREXIT and the message codes.
#include <jerror.h>

namespace varnelle::plughost {
namespace {

// A marker segment holds at most 65533 bytes after its length field; an ICC profile is split into
// at most 255 of them, each also holding "ICC_PROFILE\0" and two numbering bytes.
constexpr std::size_t kMaxSegmentBytes = 65533;
constexpr std::size_t kMaxJpegProfileBytes = 255 * (kMaxSegmentBytes - 14);

// libjpeg's destination: a buffer emptied into the output stream. The stream's exception cannot
// pass through libjpeg's C frames, so it is kept and libjpeg stopped by its own error exit.
struct Destination {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
    OutputStream* out;
    std::exception_ptr failure;
    std::array<JOCTET, 1 << 16> buffer;
};

extern "C" void plughost_jpeg_start(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->manager.next_output_byte = destination->buffer.data();
    destination->manager.free_in_buffer = destination->buffer.size();
}

void pass_on(j_compress_ptr info, std::size_t size) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    try {
        destination->out->write(destination->buffer.data(), size);
        return;
    } catch (...) {
        destination->failure = std::current_exception();
    }
    // Outside the handler: the jump must not leave a caught exception behind.
    ERREXIT(info, JERR_FILE_WRITE);
}

extern "C" boolean plughost_jpeg_empty(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    pass_on(info, destination->buffer.size());
    plughost_jpeg_start(info);
    return TRUE;
}

extern "C" void plughost_jpeg_finish(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    pass_on(info, destination->buffer.size() - destination->manager.free_in_buffer);
}

// The calls below jump out of libjpeg on an error; each returns false then.
bool start(j_compress_ptr info, JpegError* error, Destination* destination, JDIMENSION width,
           JDIMENSION height, int quality, const std::string* exif, const std::string* icc) {
    if (setjmp(error->jump))
        return false;
    jpeg_create_compress(info);
    info->dest = &destination->manager;
    info->image_width = width;
    info->image_height = height;
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    // The accurate integer transform only at quality 96 and above, where its precision shows, as
    // TurboJPEG chooses.
    info->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    // 4:2:0: the colour planes at half the width and half the height of the brightness plane.
    info->comp_info[0].h_samp_factor = 2;
    info->comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(info, TRUE);
    if (!exif->empty()) {
        jpeg_write_marker(info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif->data()),
                          static_cast<unsigned int>(exif->size()));
    }
    if (!icc->empty()) {
        jpeg_write_icc_profile(info, reinterpret_cast<const JOCTET*>(icc->data()),
                               static_cast<unsigned int>(icc->size()));
    }
    return true;
}

bool write_rows(j_compress_ptr info, JpegError* error, const std::uint8_t* pixels,
                std::size_t stride, JDIMENSION count) {
    if (setjmp(error->jump))
        return false;
    JSAMPROW rows[16];
    for (JDIMENSION done = 0; done < count;) {
        const JDIMENSION chunk = count - done < 16 ? count - done : 16;
        for (JDIMENSION i = 0; i < chunk; ++i)
            rows[i] = const_cast<std::uint8_t*>(pixels + (done + i) * stride);
        done += jpeg_write_scanlines(info, rows, chunk);
    }
    return true;
}

bool end(j_compress_ptr info, JpegError* error) {
    if (setjmp(error->jump))
        return false;
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

struct JpegEncoder::State {
    State() { info.err = install_jpeg_error(error); }
    ~State() { jpeg_destroy_compress(&info); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Once a call has failed the compressor is in no state to go on: every later call fails.
    void check(bool done) {
        failed = failed || !done;
        if (!failed)
            return;
        if (destination.failure)
            std::rethrow_exception(destination.failure);
        throw FileError(std::string("cannot write JPEG: ") + error.message);
    }

    Destination destination{};
    JpegError error;
    jpeg_compress_struct info{};
    bool failed = false;
};

JpegEncoder::JpegEncoder(OutputStream& out, std::int32_t width, std::int32_t height, int quality,
                         const ImageMetadata& metadata)
    : state_(std::make_unique<State>()) {
    std::string exif;
    if (!metadata.exif.empty() && 6 + metadata.exif.size() <= kMaxSegmentBytes)
        exif = std::string("Exif\0\0", 6) + metadata.exif;
    const std::string no_profile;
    const std::string& icc =
        metadata.icc.size() <= kMaxJpegProfileBytes ? metadata.icc : no_profile;
    Destination& destination = state_->destination;
    destination.manager.init_destination = plughost_jpeg_start;
    destination.manager.empty_output_buffer = plughost_jpeg_empty;
    destination.manager.term_destination = plughost_jpeg_finish;
    destination.out = &out;
    state_->check(start(&state_->info, &state_->error, &destination, static_cast<JDIMENSION>(width),
                        static_cast<JDIMENSION>(height), quality, &exif, &icc));
}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::add_rows(const std::uint8_t* rows, std::size_t stride, std::int32_t count) {
    state_->check(!state_->failed && write_rows(&state_->info, &state_->error, rows, stride,
                                                static_cast<JDIMENSION>(count)));
}

void JpegEncoder::finish() { state_->check(!state_->failed && end(&state_->info, &state_->error)); }

void write_jpeg(OutputStream& out, const Image& image, int quality, const ImageMetadata& metadata) {
    JpegEncoder encoder(out, image.width, image.height, quality, metadata);
    encoder.add_rows(image.pixels.get(), image.stride(), image.height);
    encoder.finish();
}

}  // namespace varnelle::plughost
