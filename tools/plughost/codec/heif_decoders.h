// SPDX-License-Identifier: MIT
// plughost's own HEVC and AV1 decoders for libheif, in place of the ones it brings: the same
// libde265 and dav1d, but the size of each coded image is read from its stream and checked before
// a pixel of it is decoded, and the codecs' own messages become the reason of the one failure
// line instead of lines of their own on stderr.
#ifndef VARNELLE_PLUGHOST_CODEC_HEIF_DECODERS_H
#define VARNELLE_PLUGHOST_CODEC_HEIF_DECODERS_H

#include <cstdint>
#include <string>

namespace varnelle::plughost {

// What the decoders may make while it lives, on the thread that made it: libheif decodes an
// image's tiles and its alpha on the calling thread when its decoding threads are set to 0. A
// coded image may exceed width x height (the image's ispe) by a coding block's 64 rows and
// columns at most, and take no more than `pixels`; all the coded images of one decode, tiles and
// alpha included, no more than four times the image with that margin. Each decoder takes up to
// `threads` threads of its own (libde265 at most 32).
class HeifDecodeScope {
public:
    HeifDecodeScope(std::uint32_t width, std::uint32_t height, std::uint64_t pixels,
                    unsigned threads = 1);
    ~HeifDecodeScope();
    HeifDecodeScope(const HeifDecodeScope&) = delete;
    HeifDecodeScope& operator=(const HeifDecodeScope&) = delete;

    unsigned threads() const { return threads_; }
    // Why a decode failed, in plughost's words or the codec's; "" when it gave none.
    const std::string& reason() const { return reason_; }

    // For the decoders: the scope of this thread, or null.
    static HeifDecodeScope* current();
    // "" when a coded image of that size may be decoded, else why not (and it is the reason).
    // `shown`: its size after the stream's own cropping; `coded`: the size decoded.
    std::string admit(std::uint64_t shown_width, std::uint64_t shown_height,
                      std::uint64_t coded_width, std::uint64_t coded_height);
    // Keeps the codec's message as the reason, unless plughost's own refusal is: a codec's last
    // message is the one that says why it stopped.
    void note(std::string message);

private:
    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t pixels_;
    unsigned threads_;
    std::uint64_t decoded_ = 0;
    std::string reason_;
    bool refused_ = false;  // the reason is plughost's own
    HeifDecodeScope* outer_;
};

// Registers the decoders with libheif, once for the process, before its first use: libheif then
// takes them over its own for every HEVC and AV1 image decoded inside a HeifDecodeScope, and its
// own outside one.
void use_plughost_heif_decoders();

}  // namespace varnelle::plughost

#endif
