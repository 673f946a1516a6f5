// SPDX-License-Identifier: MIT
// plughost's WebP reader and writer against libwebp's own simple API, muxer and demuxer; the
// program end to end on WebP files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "codec/webp_codec.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "reference/webp_reference.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;

// Smooth colours, which lossy coding keeps close.
Image gradient(std::int32_t width, std::int32_t height) {
    std::vector<Bgra> pixels;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Integer division keeps the channels below 255: at 96 x 64, x = 95 gives 95 * 255 /
            // 96 = 252, and the last corner gives 158 * 127 / 160 = 125 for the diagonal channel.
            pixels.push_back({static_cast<std::uint8_t>(x * 255 / width),
                              static_cast<std::uint8_t>(y * 255 / height),
                              static_cast<std::uint8_t>((x + y) * 127 / (width + height)), 255});
        }
    }
    return make_image(width, height, pixels);
}

// Collects the file in memory for libwebp to read back. A FileError from the writer passes through
// to the caller, which the test of the size limit relies on.
std::string encode_webp(const Image& image, const plughost::WebpOptions& options,
                        const plughost::ImageMetadata& metadata = {}) {
    StringOutput out;
    plughost::write_webp(out, image, options, metadata);
    return out.bytes;
}

// One row of the reader test. The name becomes part of the gtest name, so it must be unique and
// hold only letters, digits and underscores.
struct Kind {
    const char* name;
    bool lossless;
    bool alpha;
    std::int32_t width, height;
};

class WebpReaderTest : public ::testing::TestWithParam<Kind> {};

// Lossless noise of 300 x 200 is several of the reader's 64 KiB blocks.
TEST_P(WebpReaderTest, GivesLibwebpsPixels) {
    const Kind& kind = GetParam();
    Image image = noise_image(kind.width, kind.height, 5);
    if (!kind.alpha)
        image = opaque(image);
    const std::string file = reference_webp(image, kind.lossless, 80);
    const Image decoded = decode_bytes(file);
    ASSERT_EQ(decoded.width, kind.width);
    ASSERT_EQ(decoded.height, kind.height);
    EXPECT_EQ(decoded.frames, 1u);
    // Compared with libwebp's decoding, not with the source, so the check also holds for the lossy
    // rows, where the source pixels are not kept.
    EXPECT_EQ(pixels_of(decoded), reference_webp_pixels(file));
    // libwebp's simple encoder may change the colour under transparent pixels.
    if (kind.lossless && !kind.alpha) {
        // Here the source itself must come back, which would show a fault that both decodings
        // share.
        EXPECT_EQ(pixels_of(decoded), pixels_of(image));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebpReaderTest,
                         ::testing::Values(Kind{"lossless_alpha", true, true, 300, 200},
                                           Kind{"lossless_opaque", true, false, 1, 1},
                                           Kind{"lossy_alpha", false, true, 37, 21},
                                           Kind{"lossy_opaque", false, false, 300, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record contains NUL bytes, so its length of 26 is passed to the constructor; without it the
// string would end after "MM".
TEST(WebpReader, ReadsTheIccpAndExifChunks) {
    // Orientation 6 in a big-endian TIFF record, as phones write it.
    const std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    std::string icc(3001, 'p');
    // Bytes 16 to 19 of an ICC header name the colour space of the profile's data. The other bytes
    // are filler that has to come back unchanged.
    icc.replace(16, 4, "RGB ");
    const Image image = opaque(noise_image(40, 30, 9));
    // The same record is stored bare, in 26 bytes, and behind the six-byte prefix, in 32; both
    // must be read as the bare 26.
    for (const std::string& stored : {exif, "Exif" + std::string(2, '\0') + exif}) {
        const Image decoded = decode_bytes(reference_webp(image, true, 90, {stored, icc}));
        EXPECT_EQ(decoded.metadata.exif, exif) << "the JPEG-style prefix is dropped";
        EXPECT_EQ(decoded.metadata.icc, icc) << "an odd size has a padding byte after it";
        EXPECT_EQ(pixels_of(decoded), pixels_of(image));
    }
    // A chunk that holds no TIFF record is left out of the metadata instead of failing the file,
    // so what comes back equals a default ImageMetadata.
    EXPECT_EQ(decode_bytes(reference_webp(image, true, 90, {"not a TIFF record", ""})).metadata,
              plughost::ImageMetadata{});
}

// Every cut of a file is refused with one of two reasons, and so is any byte changed that the
// decoder notices; the others decode. AddressSanitizer watches the rest.
TEST(WebpReader, TruncatedOrCorruptFileIsRefused) {
    for (const bool lossless : {true, false}) {
        const std::string file = reference_webp(noise_image(23, 17, 3), lossless, 70);
        // The step grows with the size: 1, 2, 3 and so on up to 16, then 18, and 101 bytes further
        // at 1600. The cuts are dense in the headers and sparse in the pixel data, which keeps the
        // number of decodes small.
        for (std::size_t size = 1; size < file.size(); size += 1 + size / 16) {
            const std::string error = decode_error(file.substr(0, size));
            // Below 12 bytes the RIFF header is incomplete, so the file may not be recognised as a
            // WebP at all and gets the message for unknown formats.
            EXPECT_TRUE(error == "file is truncated" || error == "corrupt WebP data" ||
                        (size < 12 && error.starts_with("not a PNG")))
                << size << ": " << error;
        }
        // Starts after the 12-byte RIFF header, so the file is still taken for a WebP. The XOR
        // with a nonzero value guarantees that the byte really changes.
        for (std::size_t at = 12; at < file.size(); at += 7) {
            std::string broken = file;
            broken[at] = static_cast<char>(broken[at] ^ 0x5A);
            const std::string error = decode_error(broken);
            // An empty error means the change went unnoticed and the file decoded. A message
            // starting with "image" is allowed because a changed header may state a size beyond
            // the pixel limit.
            EXPECT_TRUE(error.empty() || error == "corrupt WebP data" ||
                        error == "file is truncated" || error.starts_with("image"))
                << at << ": " << error;
        }
    }
}

// The header's size is refused before the pixels are allocated or the rest of the file is read.
TEST(WebpReader, SizeIsCheckedBeforeTheRestIsRead) {
    // A source that fills whatever span it is given and never reports an end: a reader that wanted
    // the whole file before checking the size would not finish.
    class EndlessWebp final : public plughost::ImageSource {
    public:
        std::size_t read(std::span<unsigned char> out) override {
            // RIFF, VP8X with a canvas of 30000 x 30000, then zeros without end.
            static const std::string head = "RIFF\xF0\xFF\xFF\xFFWEBPVP8X" +
                                            std::string("\x0A\0\0\0\0\0\0\0", 8) +
                                            std::string("\x2F\x75\0\x2F\x75\0", 6);
            for (unsigned char& byte : out) {
                // The position runs on across calls, so the header comes out whole whatever block
                // size the reader asks for.
                byte = at_ < head.size() ? static_cast<unsigned char>(head[at_]) : 0;
                ++at_;
            }
            return out.size();
        }
        std::size_t at_ = 0;
    } source;
    try {
        plughost::decode_image(source);
        FAIL() << "decoded";
    } catch (const plughost::FileError& error) {
        // 30000 x 30000 is 900,000,000 pixels, and 2^29 is 536,870,912.
        EXPECT_STREQ(error.what(),
                     "image of 30000 x 30000 pixels exceeds the limit of 2^29 pixels");
    }
    // 1 MiB leaves room for reading ahead in blocks, yet is far less than a picture of this size
    // would need.
    EXPECT_LE(source.at_, 1u << 20);
}

// A RIFF size past the file's end is a cut file, by any count of bytes: too few for a chunk too.
TEST(WebpReader, RiffSizePastTheFileIsCut) {
    const std::string file = reference_webp(opaque(noise_image(16, 8, 6)), false);
    // The unchanged file must decode, so that the errors below can come only from the altered
    // size.
    ASSERT_EQ(decode_error(file), "");
    // Only the two low bytes of the little-endian size are read here and rewritten below, so the
    // file has to stay under 64 KiB; 16 x 8 pixels see to that.
    const std::uint32_t size =
        static_cast<unsigned char>(file[4]) | static_cast<unsigned char>(file[5]) << 8;
    // A chunk header takes 8 bytes: 1, 2 and 7 are too few for one, 8 is exactly one, 9 and 100
    // leave room for data after it.
    for (const std::uint32_t past : {1u, 2u, 7u, 8u, 9u, 100u}) {
        std::string longer = file;
        // The sum is split after the addition so that a carry reaches the second byte: 255 + 1 =
        // 256 is stored as 0 and 1.
        longer[4] = static_cast<char>((size + past) & 0xFF);
        longer[5] = static_cast<char>((size + past) >> 8 & 0xFF);
        EXPECT_EQ(decode_error(longer), "file is truncated") << past;
    }
}

TEST(WebpReader, AnimationGivesItsFirstFrameAndItsCount) {
    // Three different seeds, so that returning the wrong frame would fail the pixel comparison.
    const std::vector<Image> frames{opaque(noise_image(20, 10, 1)), opaque(noise_image(20, 10, 2)),
                                    opaque(noise_image(20, 10, 3))};
    const std::string file = reference_webp_animation(frames);
    const Image decoded = decode_bytes(file);
    EXPECT_EQ(decoded.frames, 3u);
    EXPECT_EQ(pixels_of(decoded), pixels_of(frames[0]));
    // Only the first frame is returned, yet a file that lacks its last ten bytes is still refused.
    EXPECT_EQ(decode_error(file.substr(0, file.size() - 10)), "file is truncated");
}

TEST(WebpWriter, LosslessKeepsEveryPixelAndTheColorUnderTransparency) {
    Image image = noise_image(64, 33, 4);
    // Offset 3 is the alpha byte of the first pixel and the step is 20 bytes, so pixels 0, 5, 10
    // and so on get alpha 0 while their colour bytes stay.
    for (std::size_t i = 3; i < image.stride() * 33; i += 4 * 5)
        image.pixels[i] = 0;
    for (const Image& input : {image, opaque(image)}) {
        const std::string file = encode_webp(input, {90, true});
        EXPECT_EQ(reference_webp_pixels(file), pixels_of(input));
        // An opaque image has no alpha chunk or VP8X header: the simple lossless format alone.
        EXPECT_EQ(file.substr(12, 4) == "VP8L", &input != &image);
    }
}

TEST(WebpWriter, LossyFollowsQualityAndKeepsAlpha) {
    Image image = gradient(96, 64);
    const std::string low = encode_webp(image, {20, false});
    const std::string high = encode_webp(image, {95, false});
    EXPECT_LT(low.size(), high.size());
    const std::vector<Bgra> original = pixels_of(image);
    const std::vector<Bgra> decoded = reference_webp_pixels(high);
    ASSERT_EQ(decoded.size(), original.size());
    // The largest difference over the three colour channels of the whole picture, checked once
    // after the loop: 100 read back as 109 counts as 9 and passes, 13 anywhere fails.
    int worst = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        worst = std::max({worst, std::abs(decoded[i].red - original[i].red),
                          std::abs(decoded[i].green - original[i].green),
                          std::abs(decoded[i].blue - original[i].blue)});
        EXPECT_EQ(decoded[i].alpha, 255);
    }
    EXPECT_LE(worst, 12);
    // The alpha plane is coded losslessly.
    for (std::size_t i = 0; i < original.size(); ++i)
        image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i * 5);
    // The alpha values wrap at 256: pixel 51 has 255, pixel 52 has 260 - 256 = 4. These sharp
    // jumps must survive exactly, even at quality 60.
    const std::vector<Bgra> with_alpha = reference_webp_pixels(encode_webp(image, {60, false}));
    for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(with_alpha[i].alpha, static_cast<std::uint8_t>(i * 5)) << i;
}

// The encoder's second thread changes nothing in the file, lossy or lossless, alpha or not.
TEST(WebpWriter, SecondThreadGivesTheSameBytes) {
    const Image image = noise_image(300, 200, 9);
    // opaque() changes the pixels shared by every copy of the image: alpha first.
    for (const bool alpha : {true, false}) {
        const Image input = alpha ? image : opaque(image);
        for (const bool lossless : {false, true}) {
            // The last option is the number of threads; all else is equal, so a difference in the
            // bytes comes from the threading.
            EXPECT_EQ(encode_webp(input, {90, lossless, 2}), encode_webp(input, {90, lossless, 1}))
                << (lossless ? "lossless" : "lossy") << (alpha ? ", alpha" : "");
        }
    }
}

TEST(WebpWriter, RefusesWhatWebpCannotHold) {
    // 16384 is one past the limit, tried on either side. The other side is 1, which keeps the
    // pixel count tiny, so that only the limit per side can be the reason.
    for (const auto& [width, height] : {std::pair{16384, 1}, std::pair{1, 16384}}) {
        try {
            encode_webp(make_image(width, height,
                                   std::vector<Bgra>(static_cast<std::size_t>(width) * height)),
                        {90, false});
            // Unlike FAIL(), this does not leave the test, so the second shape is still tried.
            ADD_FAILURE() << "encoded";
        } catch (const plughost::FileError& error) {
            EXPECT_EQ(error.what(), "image of " + std::to_string(width) + " x " +
                                        std::to_string(height) +
                                        " pixels exceeds WebP's limit of 16383 pixels a side");
        }
    }
}

using WebpRunTest = ScratchFolderTest;

// Through the program: a WebP is filtered into what the filter makes of libwebp's own decoding,
// given to the program losslessly as a PNG; and a lossless WebP output holds the very pixels of
// the PNG output.
TEST_F(WebpRunTest, FiltersWhatLibwebpDecodesAndWritesItLosslessly) {
    for (const bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const std::string file = reference_webp(noise_image(50, 40, 8), lossless, 75);
        write_bytes(dir_ / "in.webp", file);
        // The PNG carries libwebp's decoding without loss. Both inputs then go through the same
        // filter, so a difference between the outputs points to plughost's own reading of the
        // WebP.
        write_png_file(dir_ / "reference.png", make_image(50, 40, reference_webp_pixels(file)));
        for (const auto& [in, out] :
             {std::pair{"in.webp", "in.png"}, std::pair{"reference.png", "reference.out.png"}}) {
            const RunResult run =
                run_plughost({"apply", (dir_ / in).string(), (dir_ / out).string()}, dir_);
            ASSERT_EQ(run.exit_code, 0) << in << ": " << run.err;
        }
        const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "in.png"));
        EXPECT_EQ(filtered, pixels_of(read_image_file(dir_ / "reference.out.png")));
        // Guards the comparison above, which would also hold if the program merely copied its
        // input.
        EXPECT_NE(filtered, reference_webp_pixels(file)) << "the filter ran";

        const RunResult run = run_plughost(
            {"apply", "--lossless", (dir_ / "in.webp").string(), (dir_ / "out.webp").string()},
            dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Read with libwebp, not with plughost's reader, so that an error made alike in writing
        // and reading cannot cancel out.
        EXPECT_EQ(reference_webp_pixels(file_bytes(dir_ / "out.webp")), filtered);
    }
}

TEST_F(WebpRunTest, QualityAppliesToLossyOutput) {
    write_png_file(dir_ / "in.png", gradient(120, 80));
    std::vector<std::size_t> sizes;
    for (const std::string quality : {"10", "95"}) {
        // The upper-case extension must select WebP as well; the decoding below confirms it with
        // 120 x 80 = 9600 pixels.
        const auto out = dir_ / ("q" + quality + ".WEBP");
        const RunResult run = run_plughost(
            {"apply", "--quality", quality, (dir_ / "in.png").string(), out.string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(reference_webp_pixels(file_bytes(out)).size(), 120u * 80);
        sizes.push_back(file_bytes(out).size());
    }
    // The sizes are in the order of the qualities in the loop: first 10, then 95.
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(WebpRunTest, AnimationSaysItsOtherFramesWereLeftOut) {
    write_bytes(dir_ / "anim.webp", reference_webp_animation({opaque(noise_image(8, 8, 1)),
                                                              opaque(noise_image(8, 8, 2))}));
    // 30 x 30 pixels are 3600 bytes before coding and noise hardly shrinks, so 300 bytes end well
    // inside the pixel data.
    write_bytes(dir_ / "cut.webp", reference_webp(noise_image(30, 30, 2), true).substr(0, 300));
    const RunResult run =
        run_plughost({"apply", (dir_ / "anim.webp").string(), (dir_ / "cut.webp").string(),
                      "--out-dir", (dir_ / "out").string()},
                     dir_);
    // One failed input is enough for exit code 1, although the other output is written.
    EXPECT_EQ(run.exit_code, 1);
    // Windows ends lines with CR LF.
    std::string err = run.err;
    std::erase(err, '\r');
    // The whole of stderr is compared, so the messages must follow the order of the arguments,
    // with nothing else printed.
    EXPECT_EQ(err, "plughost: " + (dir_ / "anim.webp").string() +
                       ": the first of 2 frames filtered, the others left out\n"
                       "plughost: " +
                       (dir_ / "cut.webp").string() + ": file is truncated\n");
    EXPECT_EQ(reference_webp_pixels(file_bytes(dir_ / "out" / "anim.webp")).size(), 64u);
}

}  // namespace
}  // namespace varnelle::test
