// SPDX-License-Identifier: MIT
// A PNG written while its image is still being decoded: as rows arrive they are filtered, each band
// of them is deflated on another thread as soon as it is complete, and written as soon as the bands
// before it are, so one core decodes while the others compress and only a few compressed bands are
// ever held. The file's bytes are those write_png gives for the finished image.
#ifndef VARNELLE_PLUGHOST_CODEC_PNG_PIPELINE_H
#define VARNELLE_PLUGHOST_CODEC_PNG_PIPELINE_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/encode_options.h"
#include "codec/image_metadata.h"
#include "codec/png_bands.h"
#include "codec/streamed_writer.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

class PngPipeline final : public StreamedWriter {
public:
    // Writes to `out`, which must outlive the pipeline; with `strip`, without metadata.
    PngPipeline(Filter filter, unsigned threads, OutputStream& out, bool strip);
    // Stops the threads, also when decoding failed half way.
    ~PngPipeline();
    PngPipeline(const PngPipeline&) = delete;
    PngPipeline& operator=(const PngPipeline&) = delete;

    // Starts for an image without alpha, written as RGB: the signature, the header and the
    // metadata go out at once (a failed write throws FileError). An image with alpha is left alone.
    void begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
               std::int32_t height, bool has_alpha, const ImageMetadata& metadata) override;
    // Filters the rows a quarter of a megapixel at a time, or up to where a band ends.
    void rows_done(std::int32_t end_row) override;
    void cancel() override;

    // Whether the pipeline took the image: then every row has been filtered.
    bool active() const override { return active_; }
    // Waits for the last bands and ends the file, given the metadata of the whole input. Returns
    // false when what was written cannot stand: the filter made a pixel transparent, or metadata
    // the file's start lacks came after the pixels; the caller then writes the filtered image
    // anew. Throws FileError.
    bool finish(const ImageMetadata& metadata) override;

private:
    void work();
    void write_ready();
    void stop();

    Filter filter_;
    unsigned threads_;
    OutputStream& out_;
    bool strip_;
    bool active_ = false;
    ImageMetadata written_metadata_;
    // Declared before the workers, so that it is released only after they are joined.
    std::shared_ptr<std::uint8_t[]> pixels_;
    PixelView image_{};
    std::int32_t band_rows_ = 0;
    std::int32_t filtered_rows_ = 0;
    std::optional<PngBandWriter> writer_;  // used by one worker at a time, under write_mutex_

    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int32_t rows_ready_ = 0;  // filtered rows, shared with the workers
    std::size_t next_band_ = 0;    // the next to deflate
    std::size_t next_write_ = 0;   // the next to write
    bool stopping_ = false;
    bool transparent_ = false;  // a band was found not opaque after the filter
    std::vector<std::optional<DeflatedBand>> bands_;  // deflated, waiting for their turn
    std::exception_ptr error_;
    std::vector<std::jthread> workers_;
};

// The PNG format's streamed writer: a PngPipeline on `threads` threads, stripped as `options` say.
std::unique_ptr<StreamedWriter> make_png_pipeline(StreamedWriter::Filter filter, unsigned threads,
                                                  OutputStream& out, const EncodeOptions& options);

}  // namespace varnelle::plughost

#endif
