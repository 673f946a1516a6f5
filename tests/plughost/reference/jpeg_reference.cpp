// SPDX-License-Identifier: MIT
#include "reference/jpeg_reference.h"

#include <turbojpeg.h>

namespace varnelle::test {

// Reads the header for the size, then decodes into a vector of that size. A failure of either step
// gives an empty vector.
std::vector<Bgra> reference_jpeg_pixels(const std::string& file) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    std::vector<Bgra> pixels;
    if (tjDecompressHeader3(handle, bytes, file.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        pixels.resize(static_cast<std::size_t>(width) * height);
        // The decoder writes straight into the vector, which relies on Bgra being four bytes in
        // the order blue, green, red, alpha. A pitch of 0 means rows without padding.
        if (tjDecompress2(handle, bytes, file.size(),
                          reinterpret_cast<unsigned char*>(pixels.data()), width, 0, height,
                          TJPF_BGRA, 0) != 0) {
            pixels.clear();
        }
    }
    tjDestroy(handle);
    return pixels;
}

std::string reference_jpeg(const plughost::Image& image, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    std::string file;
    // The null buffer makes TurboJPEG allocate one, so it is copied and then released with tjFree.
    // On failure the result stays empty.
    if (tjCompress2(handle, image.pixels.get(), image.width, 0, image.height, TJPF_BGRA, &raw,
                    &size, TJSAMP_420, quality, 0) == 0) {
        file.assign(reinterpret_cast<char*>(raw), size);
    }
    tjFree(raw);
    tjDestroy(handle);
    return file;
}

std::vector<JpegSegment> jpeg_segments(const std::string& file) {
    std::vector<JpegSegment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(file[at + 1]);
        if (marker == 0xDA)  // start of scan
            break;
        // The length is big-endian and counts its own two bytes but not the marker. A length of 16
        // means 14 bytes of content, with the next marker 18 bytes after this one.
        const std::size_t length = std::size_t{static_cast<unsigned char>(file[at + 2])} << 8 |
                                   static_cast<unsigned char>(file[at + 3]);
        segments.push_back({marker, file.substr(at + 4, length - 2)});
        at += 2 + length;
    }
    return segments;
}

}  // namespace varnelle::test
