// SPDX-License-Identifier: MIT
// HEIF files, HEIC (HEVC-coded) and AVIF (AV1-coded), read through libheif. plughost doesn't write
// them: encoding HEVC or AV1 costs seconds a photo.
#ifndef VARNELLE_PLUGHOST_CODEC_HEIF_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_HEIF_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "platform/image_source.h"

namespace varnelle::plughost {

// Decodes the primary image, upright: libheif applies the file's rotation and mirroring while
// decoding, so the EXIF record's orientation, if any, is set to 1 (top-left) and never applied a
// second time. Alpha is kept (255 without); 10- and 12-bit samples are reduced to 8 bits rounded to
// nearest, v8 = (v * 255 + max / 2) / max with max = 2^bits - 1. The EXIF block (past the offset
// to its TIFF header that HEIF puts before it) and an ICC profile ('prof' or 'rICC') come with it;
// metadata blocks beyond 64 MiB are left out. The file is read whole, since its item locations may
// point anywhere in it; a file beyond 1 GiB is refused. The size is checked before the pixels are
// decoded, and so is the canvas of every grid and overlay in the file; a file whose derived
// images reference what is no image, or each other in a cycle, or nest deeper than 16, is refused.
// Image::frames says how many top-level images the file has, the primary among them. The decoders
// take up to `threads` threads. Throws FileError with libheif's message, or what the source throws.
Image read_heif(ImageSource& source, const DecodeLimits& limits = {}, unsigned threads = 1);

// HEIF's entry in the format table (HEIC, HEIF and AVIF): read, not written.
extern const FormatEntry kHeifFormat;

}  // namespace varnelle::plughost

#endif
