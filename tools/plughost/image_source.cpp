// SPDX-License-Identifier: MIT
#include "image_source.h"

#include <algorithm>
#include <cstring>

namespace varnelle::plughost {

// read_all drains a source in steps of 64 KiB and takes a read of 0 bytes as its end; MemorySource
// answers such reads from bytes already in memory, moving its position forward.
std::vector<unsigned char> read_all(ImageSource& source) {
    std::vector<unsigned char> bytes;
    std::size_t got = 0;
    do {
        const std::size_t before = bytes.size();
        bytes.resize(before + (std::size_t{1} << 16));
        got = source.read(std::span(bytes).subspan(before));
        // Cuts off what the read left unfilled: a short read is not the end.
        bytes.resize(before + got);
    } while (got != 0);
    return bytes;
}

std::size_t MemorySource::read(std::span<unsigned char> out) {
    const std::size_t count = std::min(out.size(), bytes_.size() - at_);
    // An empty span may hold a null pointer, which memcpy must not get even for 0 bytes.
    if (count != 0)
        std::memcpy(out.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
}

}  // namespace varnelle::plughost
