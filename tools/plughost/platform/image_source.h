// SPDX-License-Identifier: MIT
// The bytes of an image file, read front to back once by its decoder. A decoder pulls what it
// needs as it goes, so a file is never held whole (but by the decoders that need to seek, through
// read_whole), and a file that is no image is refused after its first bytes, however large or
// endless it is.
#ifndef VARNELLE_PLUGHOST_PLATFORM_IMAGE_SOURCE_H
#define VARNELLE_PLUGHOST_PLATFORM_IMAGE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnelle::plughost {

class ImageSource {
public:
    // Fills `out` with up to its size in bytes and returns how many; fewer only at the end of the
    // file. Throws FileError when reading fails.
    virtual std::size_t read(std::span<unsigned char> out) = 0;
    // The bytes still to be read, as the source knows them before reading: a regular file's size
    // less what was read; nullopt for a pipe or device. A guide for what to reserve and what the
    // file may decode to, not a promise: a file that changes while it is read ends where it ends.
    virtual std::optional<std::uint64_t> bytes_left() const { return std::nullopt; }

protected:
    ~ImageSource() = default;
};

// A file's bytes already in memory (the fuzzer, tests).
class MemorySource final : public ImageSource {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::size_t read(std::span<unsigned char> out) override;
    std::optional<std::uint64_t> bytes_left() const override { return bytes_.size() - at_; }

private:
    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

// The rest of the source, read whole, for the decoders that need to seek (TIFF, HEIF) and the
// animations that libwebp's demuxer takes whole. The bytes the source says are left are reserved
// at once, so the file is held in one block of its size and never copied; a source that says more
// than max_bytes is refused before a byte is read. Throws FileError(too_large) for that, or once
// it holds max_bytes with more to come; FileError for memory it cannot have; or what the source
// throws.
std::vector<unsigned char> read_whole(ImageSource& source, std::uint64_t max_bytes,
                                      const std::string& too_large);

}  // namespace varnelle::plughost

#endif
