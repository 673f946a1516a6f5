// SPDX-License-Identifier: MIT
// giflib reads through a callback, a few bytes at a time: they come from a buffer filled in
// blocks, and an exception from the source is kept there, since it cannot cross giflib's C frames,
// and thrown once giflib has returned.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/gif_codec.h"

namespace varnelle::plughost {
namespace {

// Bytes read from the source at a time.
constexpr std::size_t kReadBlock = 64 * 1024;

std::string error_text(int error) {
    switch (error) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_NO_SCRN_DSCR:  // what giflib says when the header is cut short
            return "file is truncated";
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return "not enough memory to decode the GIF image";
        default: {
            const char* text = GifErrorString(error);
            std::string reason = text != nullptr ? text : "unknown error";
            if (!reason.empty())
                reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
            return "corrupt GIF file: " + reason;
        }
    }
}

class GifInput {
public:
    explicit GifInput(ImageSource& source) : source_(source) {}

    static int read(GifFileType* gif, GifByteType* out, int count) noexcept {
        return static_cast<GifInput*>(gif->UserData)->read(out, count);
    }

    // After giflib reported `error`: the source's own exception if it threw; a cut file if giflib
    // asked for bytes past the end; else giflib's reason. giflib gives a read error for an LZW
    // code size beyond 8 bits too, and none at all for a code size cut off, so the reader's own
    // count decides.
    [[noreturn]] void fail(int error) const {
        if (failure_)
            std::rethrow_exception(failure_);
        if (ended_early_)
            throw FileError("file is truncated");
        if (error == D_GIF_ERR_READ_FAILED)
            throw FileError("corrupt GIF file: LZW code size beyond 8 bits");
        throw FileError(error_text(error));
    }

private:
    int read(GifByteType* out, int count) noexcept {
        if (failure_ || count <= 0)
            return 0;
        const auto wanted = static_cast<std::size_t>(count);
        std::size_t done = 0;
        try {
            while (done < wanted) {
                if (at_ == held_) {
                    if (ended_)
                        break;
                    held_ = source_.read(buffer_);
                    at_ = 0;
                    ended_ = held_ < buffer_.size();
                    if (held_ == 0)
                        break;
                }
                const std::size_t take = std::min(wanted - done, held_ - at_);
                std::memcpy(out + done, buffer_.data() + at_, take);
                done += take;
                at_ += take;
            }
        } catch (...) {
            failure_ = std::current_exception();
            return 0;
        }
        ended_early_ = ended_early_ || done < wanted;
        return static_cast<int>(done);
    }

    ImageSource& source_;
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kReadBlock);
    std::size_t at_ = 0;
    std::size_t held_ = 0;
    bool ended_ = false;
    bool ended_early_ = false;  // a read found fewer bytes than giflib asked for
    std::exception_ptr failure_;
};

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Walks past the rest of an extension, noting a Graphics Control Extension's transparent index.
void read_extension(GifFileType* gif, const GifInput& input, int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
        input.fail(gif->Error);
    GraphicsControlBlock control;
    // A malformed one is ignored, as viewers do.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            input.fail(gif->Error);
    }
}

// Walks past an image's compressed blocks without decoding them.
void skip_frame(GifFileType* gif, const GifInput& input) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR)
        input.fail(gif->Error);
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            input.fail(gif->Error);
    }
}

// The colour map as BGRA, indexed by the pixel byte: opaque black past the map's end.
std::array<std::uint8_t, 256 * 4> bgra_palette(const ColorMapObject& map, int transparent) {
    std::array<std::uint8_t, 256 * 4> palette{};
    const int colors = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t* entry = palette.data() + static_cast<std::size_t>(i) * 4;
        if (i < colors) {
            entry[0] = map.Colors[i].Blue;
            entry[1] = map.Colors[i].Green;
            entry[2] = map.Colors[i].Red;
        }
        entry[3] = 255;
    }
    if (transparent >= 0 && transparent < 256)
        std::fill_n(palette.data() + static_cast<std::size_t>(transparent) * 4, 4, 0);
    return palette;
}

// Decodes the first frame, whose descriptor was just read, onto the logical screen.
void decode_first_frame(GifFileType* gif, const GifInput& input, int transparent,
                        const DecodeBudget& budget, Image& image, RowObserver* observer,
                        std::optional<CancelUnlessFinished>& cancel) {
    const GifImageDesc& frame = gif->Image;
    const std::int32_t width = gif->SWidth;
    const std::int32_t height = gif->SHeight;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr)
        throw FileError("corrupt GIF file: the first image has no colour map");
    if (frame.Width > 0 && frame.Height > 0) {
        // Its size bounds the decoding work, whatever part of it the screen shows.
        budget.check(static_cast<std::uint64_t>(frame.Width),
                     static_cast<std::uint64_t>(frame.Height));
    }
    const auto palette = bgra_palette(*map, transparent);
    const bool covers =
        frame.Left == 0 && frame.Top == 0 && frame.Width >= width && frame.Height >= height;
    const bool has_alpha = !covers || (transparent >= 0 && transparent < 256);
    image = covers ? allocate_image(static_cast<std::uint64_t>(width),
                                    static_cast<std::uint64_t>(height))
                   : allocate_blank_image(static_cast<std::uint64_t>(width),
                                          static_cast<std::uint64_t>(height));
    if (observer != nullptr) {
        observer->begin(image.pixels, width, height, has_alpha, image.metadata);
        cancel.emplace(observer);
    }
    if (frame.Width <= 0 || frame.Height <= 0) {
        skip_frame(gif, input);
    } else {
        // The part of each row on the screen.
        const int first_x = std::min(frame.Left, width);
        const int end_x = std::min(frame.Left + frame.Width, width);
        std::vector<GifPixelType> indices(static_cast<std::size_t>(frame.Width));
        const auto decode_row = [&](int y) {
            if (DGifGetLine(gif, indices.data(), frame.Width) == GIF_ERROR)
                input.fail(gif->Error);
            const int row = frame.Top + y;
            if (row >= height)
                return;
            std::uint8_t* out = image.pixels.get() + static_cast<std::size_t>(row) * image.stride();
            for (int x = first_x; x < end_x; ++x) {
                std::memcpy(out + static_cast<std::size_t>(x) * 4,
                            palette.data() + std::size_t{indices[x - frame.Left]} * 4, 4);
            }
        };
        if (frame.Interlace) {
            // Rows every 8 from 0, every 8 from 4, every 4 from 2, every 2 from 1.
            constexpr std::array<int, 4> kStart{0, 4, 2, 1};
            constexpr std::array<int, 4> kStep{8, 8, 4, 2};
            for (std::size_t pass = 0; pass < kStart.size(); ++pass) {
                for (int y = kStart[pass]; y < frame.Height; y += kStep[pass])
                    decode_row(y);
            }
        } else {
            for (int y = 0; y < frame.Height; ++y) {
                decode_row(y);
                if (observer != nullptr && frame.Top + y + 1 < height)
                    observer->rows_done(frame.Top + y + 1);
            }
        }
    }
    if (observer != nullptr)
        observer->rows_done(height);
}

}  // namespace

Image read_gif(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    GifInput input(source);
    int error = 0;
    const GifFile gif(DGifOpen(&input, &GifInput::read, &error));
    if (!gif)
        input.fail(error);
    budget.check(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                 static_cast<std::uint64_t>(std::max(gif->SHeight, 0)));
    Image image;
    std::optional<CancelUnlessFinished> cancel;
    std::uint32_t frames = 0;
    int transparent = NO_TRANSPARENT_COLOR;  // the first frame's
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            input.fail(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int ignored = NO_TRANSPARENT_COLOR;
            read_extension(gif.get(), input, frames == 0 ? transparent : ignored);
            continue;
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            input.fail(gif->Error);
        // giflib keeps a copy of every descriptor and local colour map read; none is needed, so
        // each is dropped at once and memory stays flat however many frames there are.
        GifFreeSavedImages(gif.get());
        gif->ImageCount = 0;
        if (frames == 0)
            decode_first_frame(gif.get(), input, transparent, budget, image, observer, cancel);
        else
            skip_frame(gif.get(), input);
        if (frames == UINT32_MAX)
            throw FileError("corrupt GIF file: too many frames");
        ++frames;
    }
    if (frames == 0)
        throw FileError("GIF file holds no image");
    image.frames = frames;
    if (cancel)
        cancel->release();
    return image;
}

namespace {

bool has_gif_signature(std::span<const unsigned char> head) {
    return has_bytes_at(head, 0, "GIF87a") || has_bytes_at(head, 0, "GIF89a");
}

constexpr std::array<std::string_view, 1> kGifExtensions{"gif"};

}  // namespace

constinit const FormatEntry kGifFormat{
    .format = ImageFormat::gif,
    .id = "gif",
    .name = "GIF",
    .extensions = kGifExtensions,
    .has_signature = has_gif_signature,
    .read = read_gif,
    .write = nullptr,
};

}  // namespace varnelle::plughost
