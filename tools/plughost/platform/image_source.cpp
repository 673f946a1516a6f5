// SPDX-License-Identifier: MIT
#include "platform/image_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/file_error.h"

namespace varnelle::plughost {

std::size_t MemorySource::read(std::span<unsigned char> out) {
    const std::size_t count = std::min(out.size(), bytes_.size() - at_);
    if (count != 0)
        std::memcpy(out.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
}

std::vector<unsigned char> read_whole(ImageSource& source, std::uint64_t max_bytes,
                                      const std::string& too_large) {
    constexpr std::size_t kReadBlock = std::size_t{1} << 20;
    const std::optional<std::uint64_t> expected = source.bytes_left();
    if (expected && *expected > max_bytes)
        throw FileError(too_large);
    std::vector<unsigned char> bytes;
    try {
        // One block more than the file, so that its end is seen without growing the block.
        if (expected)
            bytes.reserve(static_cast<std::size_t>(*expected) + 1);
        for (;;) {
            const std::size_t had = bytes.size();
            if (had >= max_bytes)
                throw FileError(too_large);
            // Into the room reserved, or a block more for a file that grew or told nothing.
            const std::size_t room = bytes.capacity() > had ? bytes.capacity() - had : kReadBlock;
            bytes.resize(had + std::min(room, kReadBlock));
            const std::size_t want = bytes.size() - had;
            const std::size_t got = source.read(std::span(bytes).subspan(had));
            bytes.resize(had + got);
            if (got < want)  // the end of the file
                return bytes;
        }
    } catch (const std::bad_alloc&) {
        throw FileError("not enough memory to hold the file");
    }
}

}  // namespace varnelle::plughost
