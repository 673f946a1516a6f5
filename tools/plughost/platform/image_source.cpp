// SPDX-License-Identifier: MIT
#include "platform/image_source.h"

#include <algorithm>
#include <cstring>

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
    std::vector<unsigned char> bytes;
    for (;;) {
        const std::size_t had = bytes.size();
        if (had >= max_bytes)
            throw FileError(too_large);
        bytes.resize(had + kReadBlock);
        const std::size_t got = source.read(std::span(bytes).subspan(had));
        bytes.resize(had + got);
        if (got < kReadBlock)  // the end of the file
            return bytes;
    }
}

}  // namespace varnelle::plughost
