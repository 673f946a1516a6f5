// SPDX-License-Identifier: MIT
// What the file operations share on every system: the output's buffering.
#include "file_io.h"

#include <algorithm>
#include <cstring>

namespace varnelle::plughost {

void OutputFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size != 0) {
        if (used_ == 0 && size >= kFileBufferBytes) {
            // Large pieces go straight to the system, without a copy.
            const std::size_t whole = size - size % kFileBufferBytes;
            write_out(bytes, whole);
            bytes += whole;
            size -= whole;
            continue;
        }
        const std::size_t take = std::min(size, kFileBufferBytes - used_);
        std::memcpy(buffer_.get() + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
        if (used_ == kFileBufferBytes) {
            write_out(buffer_.get(), used_);
            used_ = 0;
        }
    }
}

}  // namespace varnelle::plughost
