// SPDX-License-Identifier: MIT
// A PNG written while its image is still being decoded: as rows arrive they are filtered, and each
// band of them is deflated on another thread as soon as it is complete, so one core decodes while
// the others compress. The file's bytes are those write_png gives for the finished image.
#ifndef VARNELLE_PLUGHOST_PNG_PIPELINE_H
#define VARNELLE_PLUGHOST_PNG_PIPELINE_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image_metadata.h"
#include "output_stream.h"
#include "png_bands.h"
#include "row_observer.h"

namespace varnelle::plughost {

class PngPipeline final : public RowObserver {
public:
    // Filters `count` rows in place, starting at `rows`; called on the decoding thread, in order.
    using Filter = std::function<void(std::uint8_t* rows, std::int32_t width, std::int32_t count)>;

    PngPipeline(Filter filter, unsigned threads);
    // Stops the threads, also when decoding failed half way.
    ~PngPipeline();
    PngPipeline(const PngPipeline&) = delete;
    PngPipeline& operator=(const PngPipeline&) = delete;

    // Starts for an image without alpha, written as RGB; bands found not to be opaque after the
    // filter make write() fall back to the whole-image writer. An image with alpha is left alone.
    void begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
               std::int32_t height, bool has_alpha) override;
    void rows_done(std::int32_t end_row) override;
    void cancel() override;

    // Whether the pipeline took the image: then every row has been filtered and write() writes it.
    bool active() const { return active_; }
    // Waits for the last bands and writes the file. Throws FileError.
    void write(OutputStream& out, const ImageMetadata& metadata);

private:
    void work();
    void stop();

    Filter filter_;
    unsigned threads_;
    bool active_ = false;
    // Declared before the workers, so that it is released only after they are joined.
    std::shared_ptr<std::uint8_t[]> pixels_;
    PixelView image_{};
    std::int32_t band_rows_ = 0;
    std::int32_t filtered_rows_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::int32_t rows_ready_ = 0;  // filtered rows, shared with the workers
    std::size_t next_band_ = 0;
    std::size_t bands_done_ = 0;
    bool stopping_ = false;
    std::vector<std::optional<DeflatedBand>> bands_;
    std::exception_ptr error_;
    std::vector<std::jthread> workers_;
};

}  // namespace varnelle::plughost

#endif
