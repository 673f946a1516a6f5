// SPDX-License-Identifier: MIT
// A decoded image in the module's pixel layout, and the size checks made before allocating one.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codec/image_metadata.h"
#include "platform/file_error.h"

namespace varnelle::plughost {

// What the rest of a file holds besides the image decoded: an animation's later frames, or the
// images of a HEIF collection or burst beside its primary one.
enum class FrameKind { frames, images };

// BGRA pixels, rows packed with a stride of width * 4 bytes, and the file's metadata. The pixels
// are shared: work started on them while the image was decoded (a PNG's bands compressed on other
// threads) holds them too, so they outlive it whatever is destroyed first.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    ImageMetadata metadata;
    // Frames or pages in the file (an animation's, a multi-page file's); only the first is decoded.
    std::uint32_t frames = 1;
    FrameKind frame_kind = FrameKind::frames;

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

// Pixels to write, borrowed: BGRA rows packed with a stride of width * 4 bytes.
struct PixelView {
    const std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t height;

    std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

inline PixelView view_of(const Image& image) {
    return {image.pixels.get(), image.width, image.height};
}

// Whether every alpha is 255: the writers leave the alpha channel out then.
bool every_alpha_opaque(PixelView image);

// The module's limit on one image.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 29;

// Checks width and height as a file's header states them, before anything is allocated: both at
// least 1, at most kMaxPixels pixels, and a row's bytes within a signed 32-bit stride (what the
// codecs take). `what` names it in the message. Throws FileError with the reason.
void check_image_size(std::uint64_t width, std::uint64_t height, std::string_view what = "image");

// An image of that size with uninitialised pixels: the decoder writes every byte, and leaving
// fresh pages untouched until then saves a pass over them. Throws FileError when memory is short.
Image allocate_image(std::uint64_t width, std::uint64_t height);

// The same with every byte 0 (transparent black), from memory the system hands out zeroed, so that
// pages nothing writes are never touched.
Image allocate_blank_image(std::uint64_t width, std::uint64_t height);

}  // namespace varnelle::plughost

#endif
