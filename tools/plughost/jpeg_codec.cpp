// SPDX-License-Identifier: MIT
#include "jpeg_codec.h"

#include <turbojpeg.h>

#include <memory>
#include <string>

namespace varnelle::plughost {
namespace {

// Decodes a JPEG in memory to BGRA pixels and encodes such pixels to a file, each through one
// TurboJPEG handle made for that call. The handle and the encoder's buffer have owners that free
// them on every way out, and a failed library call becomes a FileError with the library's own
// message.
struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// The buffer comes from TurboJPEG's allocator, so it must go back through tjFree, not free or
// delete.
struct BufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// The handle must still be alive, as it holds the message; the text is copied into the exception
// before unwinding destroys the handle.
[[noreturn]] void fail(const char* what, tjhandle handle) {
    throw FileError(std::string(what) + ": " + tjGetErrorStr2(handle));
}

}  // namespace

Image read_jpeg(std::span<const unsigned char> bytes) {
    const Handle handle(tjInitDecompress());
    if (!handle)
        throw FileError(std::string("cannot start JPEG decoder: ") + tjGetErrorStr2(nullptr));
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // Reads the header alone, since the size is needed to allocate the pixels before decoding.
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        fail("bad JPEG", handle.get());
    }
    // Keeps a negative size from turning into a huge one in the unsigned casts below.
    if (width <= 0 || height <= 0)
        throw FileError("bad JPEG: no pixels");
    Image image =
        allocate_image(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    // STOPONWARNING: libjpeg only warns about a truncated or damaged stream and fills the rest
    // grey. LIMITSCANS: a progressive file with thousands of scans would take minutes.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.get(), width,
                      static_cast<int>(image.stride()), height, TJPF_BGRA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        fail("bad JPEG", handle.get());
    }
    return image;
}

void write_jpeg(std::FILE* file, const Image& image, int quality) {
    const Handle handle(tjInitCompress());
    if (!handle)
        throw FileError(std::string("cannot start JPEG encoder: ") + tjGetErrorStr2(nullptr));
    // A null buffer makes tjCompress2 allocate one of the size it needs.
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    const int status =
        tjCompress2(handle.get(), image.pixels.get(), image.width, static_cast<int>(image.stride()),
                    image.height, TJPF_BGRA, &raw, &size, TJSAMP_420, quality, 0);
    // Takes ownership before the status is looked at, so a buffer left by a failed call is freed
    // too.
    const std::unique_ptr<unsigned char, BufferDeleter> encoded(raw);
    if (status != 0)
        fail("cannot write JPEG", handle.get());
    if (std::fwrite(encoded.get(), 1, size, file) != size) {
        throw FileError("cannot write JPEG: write failed");
    }
}

}  // namespace varnelle::plughost
