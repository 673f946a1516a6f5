// SPDX-License-Identifier: MIT
#include "codec/png_pipeline.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "codec/png_codec.h"

namespace varnelle::plughost {
namespace {

// Each Process call costs a few microseconds before its first pixel on a virtual machine (the
// module asks the CPU which kernel to take): calls of this many pixels keep that near 1%.
constexpr std::int64_t kPixelsPerCall = std::int64_t{1} << 18;

}  // namespace

PngPipeline::PngPipeline(Filter filter, unsigned threads, OutputStream& out, bool strip)
    : filter_(std::move(filter)), threads_(std::max(1u, threads)), out_(out), strip_(strip) {}

PngPipeline::~PngPipeline() { stop(); }

void PngPipeline::cancel() {
    stop();
    active_ = false;
}

void PngPipeline::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
}

void PngPipeline::begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                        std::int32_t height, bool has_alpha, const ImageMetadata& metadata) {
    if (has_alpha)
        return;
    pixels_ = pixels;
    image_ = {pixels.get(), width, height};
    band_rows_ = png_band_rows(image_, 3);
    bands_.resize(png_band_count(image_, 3));
    if (!strip_)
        written_metadata_ = metadata_for_output(metadata);
    writer_.emplace(out_, image_, true, written_metadata_);
    active_ = true;
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threads_, bands_.size()));
    for (unsigned t = 0; t < count; ++t)
        workers_.emplace_back([this] { work(); });
}

void PngPipeline::rows_done(std::int32_t end_row) {
    if (!active_)
        return;
    // The decoder reports each row; the filter takes them in calls of at least kPixelsPerCall,
    // or up to the end of a band, which can then be compressed at once.
    const std::int64_t band_end = std::min<std::int64_t>(
        image_.height, (std::int64_t{filtered_rows_} / band_rows_ + 1) * band_rows_);
    const std::int64_t pixels = std::int64_t{end_row - filtered_rows_} * image_.width;
    if (end_row < band_end && pixels < kPixelsPerCall)
        return;
    auto* rows = const_cast<std::uint8_t*>(image_.pixels) + filtered_rows_ * image_.stride();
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
            if (error && !error_) {
                error_ = error;
                stopping_ = true;
            }
        }
        changed_.notify_all();
        // Whoever stores a band writes what is ready: a band that waits for an earlier one is
        // written by the worker that stores that one.
        write_ready();
    }
}

void PngPipeline::write_ready() {
    const std::lock_guard writing(write_mutex_);
    for (;;) {
        std::optional<DeflatedBand> band;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_ || next_write_ == bands_.size() || !bands_[next_write_])
                return;
            band.swap(bands_[next_write_]);
        }
        std::exception_ptr error;
        if (band->opaque) {
            try {
                writer_->add(*band);
            } catch (...) {
                error = std::current_exception();
            }
        }
        {
            const std::lock_guard lock(mutex_);
            if (!band->opaque) {
                // The file needs its alpha channel after all: no use writing more of this one.
                transparent_ = true;
                stopping_ = true;
            } else if (error) {
                error_ = error;
                stopping_ = true;
            } else {
                ++next_write_;
            }
        }
        changed_.notify_all();
    }
}

bool PngPipeline::finish(const ImageMetadata& metadata) {
    // Every row is there, so the workers finish every band, or stop at a failure.
    workers_.clear();
    if (error_)
        std::rethrow_exception(error_);
    if (transparent_ || next_write_ != bands_.size())
        return false;
    if (!strip_ && metadata_for_output(metadata) != written_metadata_)
        return false;
    writer_->finish();
    return true;
}

std::unique_ptr<StreamedWriter> make_png_pipeline(StreamedWriter::Filter filter, unsigned threads,
                                                  OutputStream& out, const EncodeOptions& options) {
    return std::make_unique<PngPipeline>(std::move(filter), threads, out, options.strip);
}

}  // namespace varnelle::plughost
