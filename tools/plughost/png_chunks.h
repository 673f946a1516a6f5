// SPDX-License-Identifier: MIT
// PNG's container: the signature, chunks with their CRCs, and the metadata chunks plughost keeps.
#ifndef VARNELLE_PLUGHOST_PNG_CHUNKS_H
#define VARNELLE_PLUGHOST_PNG_CHUNKS_H

#include <span>
#include <string_view>

#include "image_metadata.h"
#include "output_stream.h"

namespace varnelle::plughost {

// Writes one chunk: length, type, data, CRC. Throws FileError when the output refuses the bytes.
void write_png_chunk(OutputStream& out, std::string_view type, std::span<const unsigned char> data);

// The EXIF record of an eXIf chunk and the profile of an iCCP chunk, wherever they stand before
// IEND. A chunk whose CRC is wrong, whose EXIF lacks the TIFF byte-order mark, or whose profile
// does not inflate (or inflates beyond 64 MiB) is left out: metadata never makes a file fail.
ImageMetadata read_png_metadata(std::span<const unsigned char> file);

// eXIf and iCCP chunks for what metadata holds; nothing for an empty field.
void write_png_metadata(OutputStream& out, const ImageMetadata& metadata);

}  // namespace varnelle::plughost

#endif
