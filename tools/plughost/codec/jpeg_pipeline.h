// SPDX-License-Identifier: MIT
// A JPEG written while its source JPEG is still being decoded: the decoder fills a few bands of
// rows in turn, and each is filtered and encoded while the next ones are decoded, so neither image
// is ever held whole and, with a thread to spare, decoding and encoding overlap. The file's bytes
// are those write_jpeg gives for the whole filtered image.
#ifndef VARNELLE_PLUGHOST_CODEC_JPEG_PIPELINE_H
#define VARNELLE_PLUGHOST_CODEC_JPEG_PIPELINE_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "codec/encode_options.h"
#include "codec/jpeg_codec.h"
#include "codec/streamed_writer.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

class JpegPipeline final : public StreamedWriter {
public:
    // Writes to `out`, which must outlive the pipeline, at `quality`; with `strip`, without
    // metadata. With more than one thread, and an image of at least 16 bands, the bands are
    // encoded on a thread of their own, else each as soon as it is decoded. band_rows, when not 0,
    // sets the bands' height (tests).
    JpegPipeline(Filter filter, unsigned threads, OutputStream& out, int quality, bool strip,
                 std::int32_t band_rows = 0);
    // Stops the encoding thread, also when decoding failed half way.
    ~JpegPipeline();
    JpegPipeline(const JpegPipeline&) = delete;
    JpegPipeline& operator=(const JpegPipeline&) = delete;

    // Takes the rows of a decoder that streams them, in bands of about 1 MiB.
    std::int32_t streamed_band_rows(std::int32_t width, std::int32_t height) override;
    std::uint8_t* band_pixels(std::int32_t first_row) override;
    // Starts the file when the rows are streamed (no pixels): the header and metadata (a failed
    // write throws FileError). An image decoded whole is left alone.
    void begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
               std::int32_t height, bool has_alpha, const ImageMetadata& metadata) override;
    void rows_done(std::int32_t end_row) override;
    void cancel() override;

    // Whether the pipeline took the image: then every row has been filtered and given to the
    // encoder, and the decoder returned no pixels.
    bool active() const override { return active_; }
    // Waits for the last band and ends the file. The metadata went out with the header, which the
    // whole input's can't change: JPEG's segments come before its pixels. Returns true. Throws
    // FileError.
    bool finish(const ImageMetadata& metadata) override;

private:
    std::uint8_t* slot(std::size_t band) const;
    std::int32_t rows_of(std::size_t band) const;
    void encode_bands();
    void stop();

    Filter filter_;
    bool own_thread_;
    OutputStream& out_;
    int quality_;
    bool strip_;
    bool active_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t band_rows_;
    std::size_t band_count_ = 0;
    std::int32_t done_rows_ = 0;          // decoded
    std::optional<JpegEncoder> encoder_;  // used by one thread at a time
    // Bands are decoded into these in turn; band b goes into slot b % their number.
    std::vector<std::unique_ptr<std::uint8_t[]>> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;           // bands filtered and ready to encode
    std::size_t encoded_ = 0;          // bands encoded, whose slots are free again
    std::vector<bool> filtered_here_;  // by slot: whether the decoding thread filtered its band
    bool stopping_ = false;
    std::exception_ptr error_;
    // Last: joined before anything it uses goes.
    std::thread encoder_thread_;
};

// The JPEG format's streamed writer: a JpegPipeline at the quality `options` give, stripped as they
// say.
std::unique_ptr<StreamedWriter> make_jpeg_pipeline(StreamedWriter::Filter filter, unsigned threads,
                                                   OutputStream& out, const EncodeOptions& options);

}  // namespace varnelle::plughost

#endif
