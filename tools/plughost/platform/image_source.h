// SPDX-License-Identifier: MIT
// The bytes of an image file, read front to back once by its decoder. A decoder pulls what it
// needs as it goes, so a file is never held whole (but by the decoders that need to seek, through
// read_whole), and a file that is no image is refused after its first bytes, however large or
// endless it is.
#ifndef VARNELLE_PLUGHOST_PLATFORM_IMAGE_SOURCE_H
#define VARNELLE_PLUGHOST_PLATFORM_IMAGE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnelle::plughost {

class ImageSource {
public:
    // Fills `out` with up to its size in bytes and returns how many; fewer only at the end of the
    // file. Throws FileError when reading fails.
    virtual std::size_t read(std::span<unsigned char> out) = 0;

protected:
    ~ImageSource() = default;
};

// A file's bytes already in memory (the fuzzer, tests).
class MemorySource final : public ImageSource {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::size_t read(std::span<unsigned char> out) override;

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

// The rest of the source, read whole, for the decoders that need to seek (TIFF, HEIF). Throws
// FileError(too_large) once it holds max_bytes with more to come, or what the source throws.
std::vector<unsigned char> read_whole(ImageSource& source, std::uint64_t max_bytes,
                                      const std::string& too_large);

}  // namespace varnelle::plughost

#endif
