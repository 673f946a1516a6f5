// SPDX-License-Identifier: MIT
// What the user chose for the files plughost writes.
#ifndef VARNELLE_PLUGHOST_CODEC_ENCODE_OPTIONS_H
#define VARNELLE_PLUGHOST_CODEC_ENCODE_OPTIONS_H

namespace varnelle::plughost {

struct EncodeOptions {
    int quality = 90;       // JPEG and lossy WebP
    bool strip = false;     // leave out the image's EXIF record and colour profile
    unsigned threads = 1;   // PNG's bands, TIFF's strips compressed on this many; WebP: see there
    bool lossless = false;  // WebP alone
};

}  // namespace varnelle::plughost

#endif
