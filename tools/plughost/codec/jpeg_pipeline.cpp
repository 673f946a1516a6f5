// SPDX-License-Identifier: MIT
#include "codec/jpeg_pipeline.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace varnelle::plughost {
namespace {

// A band's size: small enough that the few in flight stay in the processor's cache, large enough
// that handing one over costs nothing next to decoding it. Rows come in groups of 16, the tallest
// group a JPEG decoder or the 4:2:0 encoder works in.
constexpr std::size_t kBandBytes = std::size_t{1} << 19;
constexpr std::int32_t kRowGroup = 16;
// With an encoding thread: one band being decoded, one encoded and the rest for the two to drift.
constexpr std::size_t kSlots = 4;
// A thread of its own pays for its start, its slots and the handing over from about this many
// bands on (bands of 512 KiB: about two megapixels); a smaller image is encoded as it is decoded.
constexpr std::size_t kBandsForAThread = 16;

}  // namespace

JpegPipeline::JpegPipeline(Filter filter, unsigned threads, OutputStream& out, int quality,
                           bool strip, std::int32_t band_rows)
    : filter_(std::move(filter)),
      own_thread_(threads > 1),
      out_(out),
      quality_(quality),
      strip_(strip),
      band_rows_(band_rows) {}

JpegPipeline::~JpegPipeline() { stop(); }

void JpegPipeline::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (encoder_thread_.joinable())
        encoder_thread_.join();
}

void JpegPipeline::cancel() {
    stop();
    active_ = false;
}

std::int32_t JpegPipeline::streamed_band_rows(std::int32_t width, std::int32_t height) {
    if (band_rows_ == 0) {
        const std::size_t groups = kBandBytes / (std::size_t{4} * static_cast<std::size_t>(width) *
                                                 static_cast<std::size_t>(kRowGroup));
        band_rows_ = kRowGroup * static_cast<std::int32_t>(std::max<std::size_t>(groups, 1));
    }
    band_rows_ = std::min(band_rows_, height);
    return band_rows_;
}

void JpegPipeline::begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                         std::int32_t height, bool /*has_alpha*/, const ImageMetadata& metadata) {
    if (pixels != nullptr || band_rows_ == 0)
        return;
    width_ = width;
    height_ = height;
    band_count_ = static_cast<std::size_t>((height - 1) / band_rows_ + 1);
    own_thread_ = own_thread_ && band_count_ >= kBandsForAThread;
    const std::size_t slot_bytes =
        std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(band_rows_);
    slots_.resize(own_thread_ ? std::min(kSlots, band_count_) : 1);
    for (auto& slot : slots_)
        slot = std::make_unique_for_overwrite<std::uint8_t[]>(slot_bytes);
    if (own_thread_)
        filtered_here_.assign(slots_.size(), false);
    encoder_.emplace(out_, width, height, quality_,
                     strip_ ? ImageMetadata{} : metadata_for_output(metadata));
    active_ = true;
    if (own_thread_)
        encoder_thread_ = std::thread([this] { encode_bands(); });
}

std::uint8_t* JpegPipeline::slot(std::size_t band) const {
    return slots_[band % slots_.size()].get();
}

std::int32_t JpegPipeline::rows_of(std::size_t band) const {
    const std::int64_t first = std::int64_t{band_rows_} * static_cast<std::int64_t>(band);
    return static_cast<std::int32_t>(std::min<std::int64_t>(band_rows_, height_ - first));
}

std::uint8_t* JpegPipeline::band_pixels(std::int32_t first_row) {
    const auto band = static_cast<std::size_t>(first_row / band_rows_);
    if (own_thread_) {
        std::unique_lock lock(mutex_);
        // The slot is free once the band that last held it is encoded.
        changed_.wait(lock, [&] { return error_ || encoded_ + slots_.size() > band; });
        if (error_)
            std::rethrow_exception(error_);
    }
    return slot(band);
}

void JpegPipeline::rows_done(std::int32_t end_row) {
    if (!active_)
        return;
    const auto band = static_cast<std::size_t>(done_rows_ / band_rows_);
    const std::int32_t first = band_rows_ * static_cast<std::int32_t>(band);
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(width_);
    done_rows_ = end_row;
    if (end_row - first < rows_of(band))
        return;
    if (!own_thread_) {
        filter_(slot(band), width_, rows_of(band));
        encoder_->add_rows(slot(band), stride, rows_of(band));
        return;
    }
    // Filtered here only while the encoder lags behind: which stage is the longer one changes
    // with the picture's content from band to band.
    std::size_t waiting = 0;
    {
        const std::lock_guard lock(mutex_);
        waiting = band - encoded_;
    }
    const bool filter_here = waiting >= 2;
    if (filter_here)
        filter_(slot(band), width_, rows_of(band));
    {
        const std::lock_guard lock(mutex_);
        filtered_here_[band % slots_.size()] = filter_here;
        filled_ = band + 1;
    }
    changed_.notify_all();
}

void JpegPipeline::encode_bands() {
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(width_);
    try {
        for (std::size_t band = 0; band < band_count_; ++band) {
            bool filtered = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || filled_ > band; });
                if (stopping_)
                    return;
                filtered = filtered_here_[band % slots_.size()];
            }
            if (!filtered)
                filter_(slot(band), width_, rows_of(band));
            encoder_->add_rows(slot(band), stride, rows_of(band));
            {
                const std::lock_guard lock(mutex_);
                encoded_ = band + 1;
            }
            changed_.notify_all();
        }
        encoder_->finish();
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

bool JpegPipeline::finish(const ImageMetadata& /*metadata*/) {
    if (!own_thread_) {
        encoder_->finish();
        return true;
    }
    // Every band is filled, so the thread encodes them all and ends the file, or stops at a
    // failure.
    encoder_thread_.join();
    if (error_)
        std::rethrow_exception(error_);
    return true;
}

std::unique_ptr<StreamedWriter> make_jpeg_pipeline(StreamedWriter::Filter filter, unsigned threads,
                                                   OutputStream& out,
                                                   const EncodeOptions& options) {
    return std::make_unique<JpegPipeline>(std::move(filter), threads, out, options.quality,
                                          options.strip);
}

}  // namespace varnelle::plughost
