// SPDX-License-Identifier: MIT
// An output written while its input is still being decoded: handed to the reader as its observer,
// it filters the rows as they become final and writes them on, so that decoding, filtering and
// encoding overlap and the output image is never held whole.
#ifndef VARNELLE_PLUGHOST_CODEC_STREAMED_WRITER_H
#define VARNELLE_PLUGHOST_CODEC_STREAMED_WRITER_H

#include <cstdint>
#include <functional>
#include <memory>

#include "codec/encode_options.h"
#include "codec/image_metadata.h"
#include "codec/row_observer.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

class StreamedWriter : public RowObserver {
public:
    // Filters `count` rows in place, starting at `rows`; called in order, one call at a time, on
    // the decoding thread or on a thread of the writer's own.
    using Filter = std::function<void(std::uint8_t* rows, std::int32_t width, std::int32_t count)>;

    virtual ~StreamedWriter() = default;

    // Whether it took the image: then every row has been filtered and handed to the encoder. When
    // it did not, nothing was filtered, and the image the reader returned is written whole.
    virtual bool active() const = 0;
    // Ends the file once the reader has returned, given the metadata of the whole input. Returns
    // false when what was written cannot stand; the caller then writes anew the filtered image that
    // the reader returned. Throws FileError.
    virtual bool finish(const ImageMetadata& metadata) = 0;
};

// Makes a format's streamed writer to `out`, which must outlive it.
using StreamedWriterMaker = std::unique_ptr<StreamedWriter> (*)(StreamedWriter::Filter filter,
                                                                unsigned threads, OutputStream& out,
                                                                const EncodeOptions& options);

}  // namespace varnelle::plughost

#endif
