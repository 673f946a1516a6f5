// SPDX-License-Identifier: MIT
#include "reference/webp_reference.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <stdexcept>

namespace varnelle::test {

// Reads and writes WebP with libwebp, passing files as strings and pixels as Bgra vectors or
// images. A still image goes through the simple encoder and, only if there is EXIF or ICC data, on
// through the muxer; an animation goes frame by frame through the animation encoder. The functions
// share no state. Each copies libwebp's result into its own string or vector and then frees the
// library's buffer. A failed decode gives an empty vector, while the other functions throw.
std::vector<Bgra> reference_webp_pixels(const std::string& file) {
    int width = 0;
    int height = 0;
    std::uint8_t* decoded = WebPDecodeBGRA(reinterpret_cast<const std::uint8_t*>(file.data()),
                                           file.size(), &width, &height);
    if (decoded == nullptr)
        return {};
    std::vector<Bgra> pixels(static_cast<std::size_t>(width) * height);
    // The copy relies on Bgra being four bytes in the decoder's order: blue, green, red, alpha.
    std::memcpy(pixels.data(), decoded, pixels.size() * sizeof(Bgra));
    WebPFree(decoded);
    return pixels;
}

std::string reference_webp(const plughost::Image& image, bool lossless, int quality,
                           const plughost::ImageMetadata& metadata) {
    std::uint8_t* encoded = nullptr;
    const int stride = static_cast<int>(image.stride());
    // `quality` counts for the lossy branch alone. Either encoder reports failure as size 0.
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
    // The 1 makes the muxer keep its own copy of the data.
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
    // The result is kept so that the muxer is deleted before a failure throws.
    const WebPMuxError error = WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK)
        throw std::runtime_error("WebP muxing failed");
    file.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
    return file;
}

// The first frame sets the canvas size, so `frames` must not be empty.
std::string reference_webp_animation(const std::vector<plughost::Image>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder =
        WebPAnimEncoderNew(frames.front().width, frames.front().height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    // Once this turns false, `&&` skips the later encoder calls, while the clean-up still runs.
    bool ok = encoder != nullptr;
    for (const plughost::Image& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Has the import fill ARGB pixels instead of YUV, which would lose colour detail.
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        ok = ok && WebPPictureImportBGRA(&picture, frame.pixels.get(),
                                         static_cast<int>(frame.stride())) != 0;
        ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config) != 0;
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // The null frame marks the end, and its time gives the last frame its length: three frames
    // start at 0, 100 and 200 ms and end at 300.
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
    // Chunks of a type are numbered from 1. The bytes are copied before the iterator and the
    // demuxer go.
    if (WebPDemuxGetChunk(demuxer, type, 1, &chunk) != 0) {
        found.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
    return found;
}

}  // namespace varnelle::test
