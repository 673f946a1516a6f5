// SPDX-License-Identifier: MIT
// Told about an image's rows while a decoder fills them, so that work on the first rows can start
// before the last ones are decoded.
#ifndef VARNELLE_PLUGHOST_CODEC_ROW_OBSERVER_H
#define VARNELLE_PLUGHOST_CODEC_ROW_OBSERVER_H

#include <cstdint>
#include <memory>

#include "codec/image_metadata.h"

namespace varnelle::plughost {

class RowObserver {
public:
    // The decoder has allocated the image's BGRA pixels (none when streamed, below) and fills them
    // from the top row down (an interlaced PNG in passes over the whole image); has_alpha says
    // whether the file has an alpha channel or a transparency chunk (without either, every alpha is
    // 255). The pixels stay where they are when the image is returned; an observer that keeps
    // working on them keeps its share. `metadata` is what the file holds before its pixels, as read
    // (more may follow them).
    virtual void begin(const std::shared_ptr<std::uint8_t[]>& pixels, std::int32_t width,
                       std::int32_t height, bool has_alpha, const ImageMetadata& metadata) = 0;
    // Rows above end_row are final. Called with growing end_row, last with the height.
    virtual void rows_done(std::int32_t end_row) = 0;
    // Decoding failed after begin: the pixels are about to be freed. Returns once nothing the
    // observer started touches them any more.
    virtual void cancel() = 0;

    // A decoder that fills each row once, from the top down (a single-scan JPEG), may hand its rows
    // over in bands instead of holding the whole image. It asks here once, after the file's header:
    // an observer that takes the rows so answers the band height (0: it does not). Then begin comes
    // with no pixels, each band is decoded where band_pixels says, rows_done reports its end once
    // it is filled (the last band may be shorter), and the image returned has no pixels: the
    // observer has them all.
    virtual std::int32_t streamed_band_rows(std::int32_t /*width*/, std::int32_t /*height*/) {
        return 0;
    }
    // Where the band starting at first_row goes: its rows of width * 4 bytes, packed. May wait
    // until the observer has room for it; throws when the observer can take no more rows (its own
    // output failed), which ends decoding with that exception.
    virtual std::uint8_t* band_pixels(std::int32_t /*first_row*/) { return nullptr; }

protected:
    ~RowObserver() = default;
};

// Cancels the observer on the way out of a decoder that failed, unless released on success.
// Declared after the image, so that it runs before the pixels are freed.
class CancelUnlessFinished {
public:
    explicit CancelUnlessFinished(RowObserver* observer) : observer_(observer) {}
    ~CancelUnlessFinished() {
        if (observer_ != nullptr)
            observer_->cancel();
    }
    CancelUnlessFinished(const CancelUnlessFinished&) = delete;
    CancelUnlessFinished& operator=(const CancelUnlessFinished&) = delete;
    void release() { observer_ = nullptr; }

private:
    RowObserver* observer_;
};

}  // namespace varnelle::plughost

#endif
