// SPDX-License-Identifier: MIT
// The encoder writes the bitstream to memory; with metadata, libwebp's muxer wraps it in an
// extended file with ICCP and EXIF chunks. Both are far smaller than the pixels.
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <string>

#include "codec/webp_codec.h"

namespace varnelle::plughost {
namespace {

// WebP's format stores each side in 14 bits.
constexpr std::int32_t kMaxWebpSide = WEBP_MAX_DIMENSION;

// The deleters release the buffers a libwebp struct points to, not the struct, a local of
// write_webp, so a unique_ptr on its address cleans up on every return and throw.
struct PictureDeleter {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct MemoryWriterDeleter {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};
struct DataDeleter {
    void operator()(WebPData* data) const { WebPDataClear(data); }
};

// Reads the code WebPEncode leaves in the picture when it fails; VP8_ENC_ERROR_BAD_WRITE, for one,
// has no case and is shown as "libwebp error 8".
std::string encode_error(const WebPPicture& picture) {
    switch (picture.error_code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "not enough memory to encode WebP";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "image too large for a WebP file";
        default:
            return "cannot encode WebP (libwebp error " + std::to_string(picture.error_code) + ")";
    }
}

// A view, not a copy: the string must outlive every use of the result.
WebPData as_data(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

void write_webp(OutputStream& out, const Image& image, const WebpOptions& options,
                const ImageMetadata& metadata) {
    // A side of 16383 pixels passes; 16384 is refused before any buffer is allocated here.
    if (image.width > kMaxWebpSide || image.height > kMaxWebpSide) {
        throw FileError("image of " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " pixels exceeds WebP's limit of " +
                        std::to_string(kMaxWebpSide) + " pixels a side");
    }
    WebPConfig config;
    // Sets every field, so it must precede the settings below; it fails on an ABI mismatch between
    // header and library.
    if (!WebPConfigInit(&config))
        throw FileError("WebP encoder unavailable");
    if (options.lossless) {
        config.lossless = 1;
        // Colour under fully transparent pixels is kept too, not cleared to compress better.
        config.exact = 1;
    } else {
        // Lossless leaves quality at libwebp's default, where it means compression effort rather
        // than loss.
        config.quality = static_cast<float>(options.quality);
    }
    // A switch, not a count: 2 threads and 16 both give 1.
    config.thread_level = options.threads > 1 ? 1 : 0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw FileError("WebP encoder unavailable");
    // Owned only once initialised, since freeing an uninitialised picture would follow garbage
    // pointers.
    const std::unique_ptr<WebPPicture, PictureDeleter> owned_picture(&picture);
    // The import converts to ARGB or YUV as use_argb says and takes its size from the picture, so
    // these fields come first.
    picture.use_argb = options.lossless ? 1 : 0;
    picture.width = image.width;
    picture.height = image.height;
    // An opaque image gets no alpha plane.
    const bool opaque = every_alpha_opaque(view_of(image));
    const int stride = static_cast<int>(image.stride());
    const int imported = opaque ? WebPPictureImportBGRX(&picture, image.pixels.get(), stride)
                                : WebPPictureImportBGRA(&picture, image.pixels.get(), stride);
    if (!imported)
        throw FileError("not enough memory to encode WebP");
    WebPMemoryWriter bitstream;
    WebPMemoryWriterInit(&bitstream);
    const std::unique_ptr<WebPMemoryWriter, MemoryWriterDeleter> owned_bitstream(&bitstream);
    // WebPEncode hands its output to this callback piece by piece, which appends it to the writer
    // in custom_ptr.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &bitstream;
    if (!WebPEncode(&config, &picture))
        throw FileError(encode_error(picture));

    if (metadata.exif.empty() && metadata.icc.empty()) {
        out.write(bitstream.mem, bitstream.size);
        return;
    }
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxNew(), &WebPMuxDelete);
    // The 0 passed to the mux calls means no copy: bitstream and the metadata must outlive the
    // mux, which is declared after them and so destroyed first.
    const WebPData image_data{bitstream.mem, bitstream.size};
    // The first failure, a null mux included, makes ok false and skips the remaining steps,
    // leaving one throw below.
    bool ok = mux && WebPMuxSetImage(mux.get(), &image_data, 0) == WEBP_MUX_OK;
    if (ok && !metadata.icc.empty()) {
        const WebPData icc = as_data(metadata.icc);
        ok = WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) == WEBP_MUX_OK;
    }
    if (ok && !metadata.exif.empty()) {
        const WebPData exif = as_data(metadata.exif);
        ok = WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) == WEBP_MUX_OK;
    }
    // Zeroed so that the deleter has a null pointer to free when assembling never ran.
    WebPData assembled{};
    const std::unique_ptr<WebPData, DataDeleter> owned_assembled(&assembled);
    if (!ok || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw FileError("cannot add metadata to the WebP file");
    out.write(assembled.bytes, assembled.size);
}

}  // namespace varnelle::plughost
