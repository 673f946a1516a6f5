// SPDX-License-Identifier: MIT
// Decoding an image: its size checked before allocating, cut files refused, samples kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/image.h"
#include "codec/image_file.h"
#include "image_fixtures.h"
#include "platform/file_error.h"

namespace varnelle::test {
namespace {

using namespace plughost;

TEST(ImageSize, RefusedBeforeAllocating) {
    EXPECT_NO_THROW(check_image_size(1, 1));
    EXPECT_NO_THROW(check_image_size(1u << 15, 1u << 14));     // exactly 2^29 pixels
    EXPECT_NO_THROW(check_image_size((1u << 29) / 4 - 1, 1));  // widest row in a 32-bit stride
    const std::uint64_t max32 = 0xFFFFFFFFu;
    const struct {
        std::uint64_t width, height;
    } refused[] = {
        {0, 1},         {1, 0},         {(1u << 15) + 1, 1u << 14},
        {23171, 23171}, {max32, max32}, {max32, 1},
        {1u << 29, 1},  {1, max32},
    };
    for (const auto& size : refused) {
        EXPECT_THROW(check_image_size(size.width, size.height), FileError)
            << size.width << " x " << size.height;
    }
}

using DecodeImageTest = ScratchFolderTest;

// A whole file decodes as read_image reads it. Every cut of it that loses image data is refused,
// never returned with the missing part filled in; a PNG's last 12 bytes are its empty closing
// chunk, without which every pixel is still there.
TEST_F(DecodeImageTest, WholeFilesDecodeAndEveryCutIntoTheDataIsRefused) {
    write_png_file(dir_ / "a.png", noise_image(13, 11, 3));
    write_jpeg_file(dir_ / "a.jpg", noise_image(13, 11, 4));
    const struct {
        const char* name;
        std::size_t closing_bytes;
    } files[] = {{"a.png", 12}, {"a.jpg", 0}};
    for (const auto& f : files) {
        const std::string file = file_bytes(dir_ / f.name);
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
        const std::vector<Bgra> whole = pixels_of(decode_image(std::span(bytes, file.size())));
        EXPECT_EQ(whole, pixels_of(read_image_file(dir_ / f.name))) << f.name;
        for (std::size_t size = 0; size < file.size(); ++size) {
            const std::span cut(bytes, size);
            if (size >= file.size() - f.closing_bytes) {
                EXPECT_EQ(pixels_of(decode_image(cut)), whole) << f.name << " cut to " << size;
            } else {
                EXPECT_THROW(decode_image(cut), FileError)
                    << f.name << " cut to " << size << " of " << file.size() << " bytes";
            }
        }
    }
}

// Without a gamma chunk, 16-bit samples are the same sRGB-encoded values as 8-bit ones: 0x8080
// is the 8-bit 128, not a linear value to re-encode.
TEST(DecodeImage, SixteenBitSamplesKeepTheirEncoding) {
    const std::string file = png_grey16(0x8080);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_EQ(pixels_of(decode_image(std::span(bytes, file.size()))),
              (std::vector<Bgra>{{128, 128, 128, 255}}));
}

// A file's first bytes, then zeros, from a source that says it holds `claimed` bytes: reading more
// than 64 MiB of it is a failure of the test.
class ClaimedSizeSource final : public ImageSource {
public:
    ClaimedSizeSource(std::string head, std::uint64_t claimed)
        : head_(std::move(head)), claimed_(claimed) {}
    std::size_t read(std::span<unsigned char> out) override {
        if (at_ > (std::uint64_t{64} << 20))
            throw FileError("read too far");
        for (unsigned char& byte : out) {
            byte = at_ < head_.size() ? static_cast<unsigned char>(head_[at_]) : 0;
            ++at_;
        }
        return out.size();
    }
    std::optional<std::uint64_t> bytes_left() const override { return claimed_ - at_; }

private:
    std::string head_;
    std::uint64_t claimed_;
    std::uint64_t at_ = 0;
};

// A file held whole that is larger than its reader holds is refused by its size, before it is
// read; so is one over the budget's bytes.
TEST(DecodeImage, FileTooLargeToHoldIsRefusedBeforeItIsRead) {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    // Little-endian TIFF, its directory far ahead; RIFF holding an animation of 8 x 8.
    const std::string tiff = std::string("II*\0\0\0\0\x80", 8);
    const std::string animation = "RIFF\xF0\xFF\xFF\xFFWEBPVP8X" +
                                  std::string("\x0A\0\0\0\x02\0\0\0", 8) +
                                  std::string("\x07\0\0\x07\0\0", 6);
    const struct {
        const char* name;
        std::string head;
        std::uint64_t size;
        DecodeLimits limits;
        std::string error;
    } cases[] = {
        {"TIFF of 5 GiB", tiff, 5 * gib, {}, "TIFF file larger than 4 GiB"},
        {"TIFF over the budget",
         tiff,
         200 << 20,
         {1u << 24},
         "TIFF file larger than 134217728 bytes, 8 a pixel of --max-pixels"},
        {"animated WebP of 5 GiB", animation, 5 * gib, {}, "animated WebP file larger than 1 GiB"},
        {"HEIF of 2 GiB",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16),
         2 * gib,
         {},
         "HEIF file larger than 1 GiB"},
    };
    for (const auto& c : cases) {
        ClaimedSizeSource source(c.head, c.size);
        try {
            decode_image(source, nullptr, c.limits);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const FileError& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace varnelle::test
