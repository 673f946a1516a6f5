// SPDX-License-Identifier: MIT
// The failure of one file of a batch: reported, and the batch goes on.
#ifndef VARNELLE_PLUGHOST_PLATFORM_FILE_ERROR_H
#define VARNELLE_PLUGHOST_PLATFORM_FILE_ERROR_H

#include <stdexcept>

namespace varnelle::plughost {

// Why one file could not be read, filtered or written; the message is the reason alone, without
// the file's name.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace varnelle::plughost

#endif
