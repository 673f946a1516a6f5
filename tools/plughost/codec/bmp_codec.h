// SPDX-License-Identifier: MIT
// BMP, read by hand: the format is a header, a palette or colour masks, and rows of pixels.
#ifndef VARNELLE_PLUGHOST_CODEC_BMP_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_BMP_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"

namespace varnelle::plughost {

// Decodes a BMP into BGRA. Headers: the OS/2 1.x core header (12 bytes), the Windows info header
// (40) and its later forms (52, 56, V4 108, V5 124); the OS/2 2.x header and others are refused.
//  - 1, 2, 4 and 8 bits a pixel index a palette of the entries the header counts (all the depth
//    allows when it says 0), bounded by the room before the pixel data. An index beyond the
//    palette gives opaque black. Palette entries are opaque.
//  - 16 and 32 bits without masks are 5-5-5 and 8-8-8 with the rest unused: opaque. With masks
//    (BI_BITFIELDS, BI_ALPHABITFIELDS), each of any contiguous run of bits, scaled to 8 bits with
//    rounding; alpha from the alpha mask where the header has one, opaque otherwise.
//  - 24 bits are blue, green, red.
//  - RLE8 and RLE4 fill what their runs, absolute runs and deltas reach; pixels they skip stay
//    transparent black, and runs past the end of a row or the last row are cut off there.
// Rows are bottom-up, or top-down for a negative height (uncompressed only), each padded to 4
// bytes, from the offset the file header gives. A V5 header's embedded ICC profile is the image's
// profile. The bytes are read once, front to back; the size is checked against the host's limits
// before the pixels are allocated. Top-down rows are reported to the observer as they are read;
// bottom-up and compressed rows are not reported. Throws FileError with the reason for a file
// that is cut short, corrupt or of a kind not read, or what the source throws.
Image read_bmp(ImageSource& source, RowObserver* observer = nullptr,
               const DecodeLimits& limits = {});

// BMP's entry in the format table: read, not written.
extern const FormatEntry kBmpFormat;

}  // namespace varnelle::plughost

#endif
