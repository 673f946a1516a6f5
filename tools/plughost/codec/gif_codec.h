// SPDX-License-Identifier: MIT
// GIF through giflib, decoded into BGRA.
#ifndef VARNELLE_PLUGHOST_CODEC_GIF_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_GIF_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"

namespace varnelle::plughost {

// Decodes a GIF's first frame onto its logical screen, which gives the image's size: the frame's
// local colour map or else the global one, interlaced or not, its Graphics Control Extension's
// transparent index as alpha 0; what the frame does not cover is transparent black, and so is a
// transparent pixel. An index beyond the colour map is opaque black. The other frames are counted
// by walking their compressed blocks, never decoded nor held: Image::frames says how many there
// are. The file is read to its trailer, so a cut or corrupt file, or one with no image, is
// refused. The observer, if any, hears of a non-interlaced frame's rows as they are decoded.
// Throws FileError, or what the source throws.
Image read_gif(ImageSource& source, RowObserver* observer = nullptr,
               const DecodeLimits& limits = {});

// GIF's entry in the format table: read, not written.
extern const FormatEntry kGifFormat;

}  // namespace varnelle::plughost

#endif
