// SPDX-License-Identifier: MIT
// What the TIFF reader and writer share: libtiff opened over bytes in memory, with its warnings
// dropped and its errors kept for the one message a failure gives, never printed by libtiff itself.
#ifndef VARNELLE_PLUGHOST_CODEC_TIFF_CLIENT_H
#define VARNELLE_PLUGHOST_CODEC_TIFF_CLIENT_H

#include <tiffio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace varnelle::plughost {

// A TIFF file's bytes and the position libtiff reads or writes at. Writes grow the bytes.
struct TiffBytes {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    bool failed = false;  // a write could not grow the bytes
    std::string error;    // libtiff's first error report, "" while there is none
};

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens `file` in libtiff's `mode` ("r" or "w"). On failure returns null, with the reason in
// file.error. A file opened for reading is mapped: libtiff decodes from the bytes in place.
TiffHandle open_tiff(TiffBytes& file, const char* mode);

// What failed, with libtiff's first report of why when it made one: "corrupt TIFF data (libtiff:
// ...)".
std::string tiff_reason(const TiffBytes& file, const std::string& what);

}  // namespace varnelle::plughost

#endif
