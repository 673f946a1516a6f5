// SPDX-License-Identifier: MIT
#include "platform/output_stream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_error.h"

namespace varnelle::plughost {

// Hands the whole buffer to one fwrite and turns a short count into a FileError.
void StdioOutput::write(const void* data, std::size_t size) {
    if (size == 0)
        return;
    // Cleared first, so that a stale value from an earlier call is not reported as the reason.
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        throw FileError(std::string("cannot write: ") +
                        (errno != 0 ? std::strerror(errno) : "write failed"));
    }
}

}  // namespace varnelle::plughost
