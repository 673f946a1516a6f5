// SPDX-License-Identifier: MIT
#include "png_pipeline.h"

#include <algorithm>

#include "png_codec.h"

namespace varnelle::plughost {

// Compresses an image while its rows are still arriving: rows_done filters new rows in place and
// raises rows_ready_, workers deflate each band once its rows are ready, and write waits for them
// all and emits the bands in order. Call begin, then rows_done up to the full height, then write,
// which would otherwise keep waiting. While workers run, the counters and band slots they share
// change under mutex_, and changed_ wakes whoever waits on them.
PngPipeline::PngPipeline(Filter filter, unsigned threads)
    : filter_(std::move(filter)), threads_(std::max(1u, threads)) {}

PngPipeline::~PngPipeline() { stop(); }

void PngPipeline::cancel() {
    stop();
    active_ = false;
}

void PngPipeline::stop() {
    {
        // Set under the lock, so that a worker about to sleep can't miss the wake-up.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
}

void PngPipeline::begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                        std::int32_t height, bool has_alpha) {
    if (has_alpha)
        return;
    // Shared ownership keeps the buffer alive for the workers, since image_ gets just a raw
    // pointer.
    pixels_ = pixels;
    image_ = {pixels.get(), width, height};
    band_rows_ = png_band_rows(image_, 3);
    bands_.resize(png_band_count(image_, 3));
    active_ = true;
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threads_, bands_.size()));
    for (unsigned t = 0; t < count; ++t)
        workers_.emplace_back([this] { work(); });
}

void PngPipeline::rows_done(std::int32_t end_row) {
    if (!active_)
        return;
    auto* rows = const_cast<std::uint8_t*>(image_.pixels) + filtered_rows_ * image_.stride();
    // Must finish before rows_ready_ rises, or a worker could deflate rows the filter is still
    // changing.
    filter_(rows, image_.width, end_row - filtered_rows_);
    filtered_rows_ = end_row;
    {
        const std::lock_guard lock(mutex_);
        rows_ready_ = end_row;
    }
    changed_.notify_all();
}

void PngPipeline::work() {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            if (stopping_ || next_band_ >= bands_.size())
                return;
            index = next_band_++;
            // A band reads its own rows and the one above, which an earlier band holds.
            const auto end = static_cast<std::int32_t>(
                std::min<std::int64_t>(image_.height, std::int64_t{band_rows_} * (index + 1)));
            // With 32 rows a band and a height of 100, band 3 waits for row 100, not 128.
            changed_.wait(lock, [&] { return stopping_ || rows_ready_ >= end; });
            if (stopping_)
                return;
        }
        std::optional<DeflatedBand> band;
        std::exception_ptr error;
        try {
            band = deflate_png_band(image_, 3, index);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            bands_[index] = std::move(band);
            if (error && !error_)
                error_ = error;
            // Counts failed bands too, or write would never stop waiting.
            ++bands_done_;
        }
        changed_.notify_all();
    }
}

void PngPipeline::write(OutputStream& out, const ImageMetadata& metadata) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return bands_done_ == bands_.size(); });
    }
    workers_.clear();
    // Comes before the opacity test, which dereferences slots that a failed band leaves empty.
    if (error_)
        std::rethrow_exception(error_);
    const bool opaque = std::ranges::all_of(bands_, [](const auto& band) { return band->opaque; });
    if (!opaque) {
        // The filter made some pixel transparent: the file needs its alpha channel after all.
        std::vector<std::optional<DeflatedBand>>().swap(bands_);
        write_png_view(out, image_, metadata, threads_);
        return;
    }
    PngBandWriter writer(out, image_, true, metadata);
    for (auto& band : bands_) {
        writer.add(*band);
        band.reset();
    }
    writer.finish();
}

}  // namespace varnelle::plughost
