// SPDX-License-Identifier: MIT
// TIFF through libtiff, decoded into BGRA and encoded from it.
#ifndef VARNELLE_PLUGHOST_CODEC_TIFF_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_TIFF_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// Decodes the first page of a classic TIFF file. libtiff seeks to the directory and the strips
// wherever they lie (the directory usually comes last), so the file is read whole into memory
// first; classic TIFF's 32-bit offsets reach no further than 4 GiB, the most held.
//
// Read: grey (min-is-black and min-is-white), grey with alpha, palette, RGB, RGBA, CMYK and
// JPEG-compressed YCbCr; 1, 2 and 4 bits a sample for grey and palette, 8 and 16 for all, 16 bits
// reduced to 8 with rounding as for 16-bit PNG; strips or tiles, chunky or planar; uncompressed,
// LZW, Deflate, PackBits, JPEG and the CCITT fax codings. Associated (premultiplied) alpha is
// divided out, so the image holds straight alpha as every BGRA image here does. CMYK becomes RGB
// as libtiff's RGBA interface converts it, without its profile. The ICC profile comes with the
// image, and an orientation other than the default as a one-tag EXIF record, the form the writers
// carry it in. Image::frames counts the pages. The observer, if any, hears of the rows as strips
// or rows of tiles are decoded. Throws FileError with one message for anything refused, corrupt
// or cut short (libtiff's own report of it inside), or what the source throws.
Image read_tiff(ImageSource& source, RowObserver* observer = nullptr,
                const DecodeLimits& limits = {});

// Encodes Deflate-compressed (with the horizontal predictor) 8-bit RGB, or RGBA with unassociated
// alpha when some alpha is below 255, with the ICC profile and the EXIF record's orientation tag;
// the rest of the EXIF record is left out. Strips of about 256 KiB are compressed on `threads`
// threads; the bytes are the same for any number. The file is assembled in memory, since libtiff
// goes back to patch offsets, and then written in one go. Throws FileError.
void write_tiff(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                unsigned threads = 1);

// TIFF's entry in the format table: read and written.
extern const FormatEntry kTiffFormat;

}  // namespace varnelle::plughost

#endif
