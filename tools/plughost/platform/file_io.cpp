// SPDX-License-Identifier: MIT
// What the file operations share on every system: the buffering of inputs and outputs.
#include "platform/file_io.h"

#include <algorithm>
#include <cstring>

namespace varnelle::plughost {

std::size_t InputFile::read(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (at_ == end_) {
            end_ = read_in();
            at_ = 0;
            if (end_ == 0)
                break;
        }
        const std::size_t take = std::min(out.size() - done, end_ - at_);
        std::memcpy(out.data() + done, buffer_.get() + at_, take);
        at_ += take;
        done += take;
    }
    handed_out_ += done;
    return done;
}

std::optional<std::uint64_t> InputFile::bytes_left() const {
    if (!size_)
        return std::nullopt;
    return *size_ > handed_out_ ? *size_ - handed_out_ : 0;
}

void OutputFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size > kFileBufferBytes - used_) {
        // What is held goes first; then a large piece goes straight to the system, uncopied.
        if (used_ != 0) {
            write_out(buffer_.get(), used_);
            used_ = 0;
        }
        if (size >= kFileBufferBytes) {
            write_out(bytes, size);
            return;
        }
    }
    if (size != 0)
        std::memcpy(buffer_.get() + used_, bytes, size);
    used_ += size;
}

}  // namespace varnelle::plughost
