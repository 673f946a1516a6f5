// SPDX-License-Identifier: MIT
// JPEG through libjpeg's own API (libjpeg-turbo), decoded straight into BGRA and encoded from it.
#ifndef VARNELLE_PLUGHOST_CODEC_JPEG_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_JPEG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// Decodes a whole JPEG file, with its EXIF (APP1) and ICC profile (APP2) segments;
// alpha is 255. CMYK and YCCK files become RGB: each colour is white less its ink and less the
// black ink, with the samples taken as 255 - ink when the file has an Adobe marker. A file the
// decoder only warns about, such as a truncated one, is refused rather than returned half grey, and
// so is a progressive file of more than 500 scans. The observer, if any, hears of the rows as they
// come; a file of one scan is handed over in bands when it asks for them, and the image returned
// then has no pixels. Throws FileError, or what the observer throws.
Image read_jpeg(ImageSource& source, RowObserver* observer = nullptr,
                const DecodeLimits& limits = {});

// Encodes with the given quality (1-100) and 4:2:0 chroma subsampling; alpha is dropped. Writes
// `metadata` as APP1 and APP2 segments; an EXIF record beyond one segment's 65527 bytes is left
// out, as is a profile beyond 255 segments. Throws FileError.
void write_jpeg(OutputStream& out, const Image& image, int quality, const ImageMetadata& metadata);

// What write_jpeg does, a band of rows at a time: the same bytes for the same rows however they are
// split. Used by one thread at a time. Each call throws FileError, and after a failure every later
// call does too.
class JpegEncoder {
public:
    // Starts the file: the header and `metadata`, as write_jpeg writes them.
    JpegEncoder(OutputStream& out, std::int32_t width, std::int32_t height, int quality,
                const ImageMetadata& metadata);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The next `count` BGRA rows, `stride` bytes apart.
    void add_rows(const std::uint8_t* rows, std::size_t stride, std::int32_t count);
    // Ends the file once every row is in; its last bytes reach `out`.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// JPEG's entry in the format table: read, written, and streamed band by band from a JPEG of one
// scan (jpeg_pipeline.h).
extern const FormatEntry kJpegFormat;

}  // namespace varnelle::plughost

#endif
