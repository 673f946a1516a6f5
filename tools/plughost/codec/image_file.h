// SPDX-License-Identifier: MIT
// Reading an image file of any format plughost knows, and writing one by format.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_FILE_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_FILE_H

#include <filesystem>
#include <span>

#include "codec/decode_budget.h"
#include "codec/encode_options.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// The format comes from the file's first bytes. Throws FileError for a missing, empty,
// unsupported, corrupt, truncated or oversized file, or one beyond its DecodeBudget. The observer,
// if any, hears of the rows as the decoder fills them (not every kind of file reports them). A
// decoder that can share its work (HEIF's) takes up to `threads` threads.
Image read_image(const std::filesystem::path& path, RowObserver* observer = nullptr,
                 const DecodeLimits& limits = {}, unsigned threads = 1);

// What read_image does once the file is open: the format from the first bytes, then the decoder,
// which reads the rest as it needs it. Throws FileError for an empty, unsupported, corrupt,
// truncated or oversized image.
Image decode_image(ImageSource& source, RowObserver* observer = nullptr,
                   const DecodeLimits& limits = {}, unsigned threads = 1);
// The same for a file's bytes held in memory.
Image decode_image(std::span<const unsigned char> bytes, RowObserver* observer = nullptr,
                   const DecodeLimits& limits = {}, unsigned threads = 1);

// Writes the image with its metadata unless stripped. Throws FileError, also for a format read, not
// written.
void write_image(OutputStream& out, const Image& image, ImageFormat format,
                 const EncodeOptions& options);

}  // namespace varnelle::plughost

#endif
