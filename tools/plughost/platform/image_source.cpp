// SPDX-License-Identifier: MIT
#include "platform/image_source.h"

#include <algorithm>
#include <cstring>

namespace varnelle::plughost {

std::size_t MemorySource::read(std::span<unsigned char> out) {
    const std::size_t count = std::min(out.size(), bytes_.size() - at_);
    if (count != 0)
        std::memcpy(out.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
}

}  // namespace varnelle::plughost
