// SPDX-License-Identifier: MIT
// plughost's HEIF reader (HEIC and AVIF) against libheif's own decoding to planes, on files made by
// libheif's encoder (fuzz/corpus/make-heif-seeds.sh); the program end to end on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bomb_files.h"
#include "codec/image_file.h"
#include "codec/image_format.h"
#include "image_fixtures.h"
#include "reference/gif_reference.h"
#include "reference/heif_reference.h"
#include "reference/png_reference.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using plughost::Image;

// Windows ends lines with CR LF.
std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

struct Seed {
    const char* file;
    std::int32_t width, height;
    bool alpha;
    std::uint32_t frames;
};

class HeifReaderTest : public ::testing::TestWithParam<Seed> {};

// On one thread, and with the decoders (libde265, dav1d) and libheif given four.
TEST_P(HeifReaderTest, GivesLibheifsPixels) {
    const Seed& seed = GetParam();
    const std::string file = heif_seed(seed.file);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Image decoded = plughost::decode_image(
            {reinterpret_cast<const unsigned char*>(file.data()), file.size()}, nullptr, {},
            threads);
        ASSERT_EQ(decoded.width, seed.width);
        ASSERT_EQ(decoded.height, seed.height);
        EXPECT_EQ(decoded.frames, seed.frames);
        const std::vector<Bgra> pixels = pixels_of(decoded);
        EXPECT_EQ(pixels, reference_heif_pixels(file));
        const bool translucent =
            std::ranges::any_of(pixels, [](const Bgra& pixel) { return pixel.alpha != 255; });
        EXPECT_EQ(translucent, seed.alpha);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeifReaderTest,
                         ::testing::Values(Seed{"lossless.heic", 24, 16, false, 1},
                                           Seed{"lossless_alpha.avif", 20, 12, true, 1},
                                           Seed{"deep10.heic", 24, 16, false, 1},
                                           Seed{"deep12_alpha.avif", 16, 16, true, 1},
                                           Seed{"oriented_exif_icc.heic", 8, 24, false, 1},
                                           Seed{"collection.heic", 24, 16, false, 2}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             std::ranges::replace(name, '.', '_');
                             return name;
                         });

// The file turns the picture a quarter clockwise ('irot') and its EXIF record says the same
// (orientation 6): the pixels come upright, so the record must say 1, or a viewer turns them again.
TEST(HeifReader, ReadsExifAndIccWithTheOrientationApplied) {
    const Image decoded = decode_bytes(heif_seed("oriented_exif_icc.heic"));
    EXPECT_EQ(decoded.width, 8);
    EXPECT_EQ(decoded.height, 24);
    EXPECT_EQ(decoded.metadata.exif,
              std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x01\0\0\0\0\0\0", 26));
    ASSERT_EQ(decoded.metadata.icc.size(), 132u);
    EXPECT_EQ(decoded.metadata.icc.substr(12, 8), "mntrRGB ");
    EXPECT_EQ(decoded.metadata.icc.substr(36, 4), "acsp");
    EXPECT_EQ(decode_bytes(heif_seed("lossless.heic")).metadata, plughost::ImageMetadata{});
}

TEST(HeifReader, TellsHeifFromOtherIsoMediaFiles) {
    for (const std::string brand :
         {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"}) {
        const std::string head = std::string("\0\0\0\x18", 4) + "ftyp" + brand;
        EXPECT_EQ(plughost::format_from_signature(
                      {reinterpret_cast<const unsigned char*>(head.data()), head.size()}),
                  plughost::ImageFormat::heif)
            << brand;
    }
    // An MP4 video, a QuickTime movie, and a HEIF head cut before its brand ends.
    const std::string size("\0\0\0\x18", 4);
    for (const std::string& head : {size + "ftypisom", size + "ftypqt  ", size + "ftyphei"}) {
        EXPECT_FALSE(plughost::format_from_signature(
            {reinterpret_cast<const unsigned char*>(head.data()), head.size()}));
    }
}

// Every cut and many changed bytes are refused with one message, or decode; AddressSanitizer
// watches the rest.
TEST(HeifReader, TruncatedOrCorruptFileIsRefused) {
    EXPECT_EQ(decode_error(heif_seed("truncated.heic")), "file is truncated");
    for (const char* name : {"lossless.heic", "lossless_alpha.avif", "deep10.heic"}) {
        SCOPED_TRACE(name);
        const std::string file = heif_seed(name);
        for (std::size_t size = 1; size < file.size(); size += 1 + size / 8) {
            const std::string error = decode_error(file.substr(0, size));
            EXPECT_TRUE(error == "file is truncated" || error.starts_with("HEIF: ") ||
                        (size < 12 && error.starts_with("not a PNG")))
                << size << ": " << error;
        }
        for (std::size_t at = 12; at < file.size(); at += 13) {
            std::string broken = file;
            broken[at] = static_cast<char>(broken[at] ^ 0x5A);
            const std::string error = decode_error(broken);
            EXPECT_TRUE(error.empty() || error == "file is truncated" ||
                        error.starts_with("HEIF: ") || error.starts_with("image"))
                << at << ": " << error;
        }
    }
}

// The size the header states is refused before anything is decoded.
TEST(HeifReader, SizeIsCheckedBeforeDecoding) {
    std::string file = heif_seed("lossless.heic");
    // Every image spatial extent ('ispe': version and flags, then 32-bit width and height).
    for (std::size_t at = file.find("ispe"); at != std::string::npos;
         at = file.find("ispe", at + 1)) {
        file.replace(at + 8, 8, std::string("\0\0\x75\x30\0\0\x75\x30", 8));
    }
    EXPECT_EQ(decode_error(file), "image of 30000 x 30000 pixels exceeds the limit of 2^29 pixels");
}

// A stated size (ispe) smaller than the coded picture, one of the file's few bytes changed: the
// coded size is read from the stream and refused before the codec decodes a pixel of it.
TEST(HeifReader, CodedImageLargerThanItsStatedSizeIsRefusedBeforeDecoding) {
    for (const char* name : {"flat.heic", "flat.avif"}) {
        EXPECT_EQ(decode_error(with_ispe(heif_seed(name), 16, 16)),
                  "HEIF: the coded image of 512 x 384 pixels is larger than the 16 x 16 its "
                  "header states")
            << name;
        EXPECT_EQ(decode_bytes(heif_seed(name)).width, 512) << name;
    }
}

// Files found by the fuzzer or edited from its finds, on which libheif crashes (an assertion in
// Debian's build, the stack overflowing on the cycle in the static one) or allocates 785 MB:
// refused before libheif reads them.
TEST(HeifReader, DerivedImagesAreCheckedBeforeLibheifReadsThem) {
    EXPECT_EQ(decode_error(heif_seed("derived_no_image.heic")),
              "HEIF: derived image 2 takes item 1, which is no image");
    EXPECT_EQ(decode_error(heif_seed("derived_cycle.heic")),
              "HEIF: derived image 1 takes itself, through a cycle of references");
    EXPECT_EQ(decode_error(heif_seed("grid_canvas_bomb.heic")),
              "image of 28259 x 27768 pixels exceeds the limit of 2^29 pixels");
}

// Refusals are one line, in plughost's own words where it has them: a side beyond libheif's
// own 32768 is the budget's to judge, and libheif's reasons lose their line feed.
TEST(HeifReader, ReasonsAreOneLineInPlughostsWords) {
    const struct {
        std::uint32_t width, height;
        const char* error;
    } cases[] = {
        {16384, 32769, "image of 16384 x 32769 pixels exceeds the limit of 2^29 pixels"},
        {40000, 384, "HEIF: the decoded image is not the size its header states"},
        {32768, 512, "HEIF: the decoded image is not the size its header states"},
    };
    for (const auto& c : cases) {
        const std::string error =
            decode_error(with_ispe(heif_seed("flat.heic"), c.width, c.height));
        EXPECT_EQ(error, c.error) << c.width << " x " << c.height;
    }
    for (const char* name : {"lossless.heic", "flat.heic", "flat.avif", "collection.heic"}) {
        const std::string file = heif_seed(name);
        for (std::size_t at = 12; at < file.size(); at += 5) {
            std::string broken = file;
            broken[at] = static_cast<char>(broken[at] ^ 0x04);
            const std::string error = decode_error(broken);
            EXPECT_EQ(error.find('\n'), std::string::npos) << name << " " << at << ": " << error;
            EXPECT_EQ(error.find("Unspecified"), std::string::npos)
                << name << " " << at << ": " << error;
        }
    }
}

using HeifRunTest = ScratchFolderTest;

// The codecs' own messages are the reason of the file's one line, or go nowhere when the file
// decodes: libde265's about a parameter set, dav1d's about its stream.
TEST_F(HeifRunTest, CodecMessagesGoToTheOneFailureLine) {
    const auto changed = [](const char* name, std::size_t at, int bits) {
        std::string file = heif_seed(name);
        file[at] = static_cast<char>(file[at] ^ bits);
        return file;
    };
    const struct {
        const char* name;
        std::string file;
        const char* reason;  // "": filtered
    } cases[] = {
        {"sps.heic", changed("flat.heic", 257, 0x04), "HEIF: SPS error: CB alignment"},
        {"obu.avif", changed("flat.avif", 272, 0x08), "HEIF: dav1d: Error parsing OBU data"},
        {"warned.avif", changed("flat.avif", 270, 0x40), ""},
    };
    for (const auto& c : cases) {
        write_bytes(dir_ / c.name, c.file);
        const RunResult run = run_plughost(
            {"apply", (dir_ / c.name).string(), (dir_ / (std::string(c.name) + ".png")).string()},
            dir_);
        const std::string expected =
            *c.reason == '\0' ? ""
                              : "plughost: " + (dir_ / c.name).string() + ": " + c.reason + "\n";
        EXPECT_EQ(without_cr(run.err), expected) << c.name;
        EXPECT_EQ(run.exit_code, *c.reason == '\0' ? 0 : 1) << c.name;
    }
}

// Through the program: each file is filtered into what the filter makes of libheif's own
// decoding, given to the program losslessly as a PNG.
TEST_F(HeifRunTest, FiltersWhatLibheifDecodes) {
    for (const char* name : {"lossless_alpha.avif", "deep10.heic", "oriented_exif_icc.heic"}) {
        SCOPED_TRACE(name);
        const std::string file = heif_seed(name);
        write_bytes(dir_ / name, file);
        const Image reference = decode_bytes(file);
        write_png_file(dir_ / "reference.png",
                       make_image(reference.width, reference.height, reference_heif_pixels(file)));
        for (const auto& [in, out] : {std::pair{std::string(name), "out.png"},
                                      std::pair{std::string("reference.png"), "ref.out.png"}}) {
            const RunResult run =
                run_plughost({"apply", (dir_ / in).string(), (dir_ / out).string()}, dir_);
            ASSERT_EQ(run.exit_code, 0) << in << ": " << run.err;
            EXPECT_EQ(run.err, "");
        }
        const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "out.png"));
        EXPECT_EQ(filtered, pixels_of(read_image_file(dir_ / "ref.out.png")));
        EXPECT_NE(filtered, reference_heif_pixels(file)) << "the filter ran";
    }
    // The upright picture's EXIF record, orientation 1, goes with it.
    const std::string exif = png_chunk(file_bytes(dir_ / "out.png"), "eXIf");
    ASSERT_EQ(exif.size(), 26u);
    EXPECT_EQ(exif[19], '\x01');
}

TEST_F(HeifRunTest, CollectionSaysItsOtherImagesWereLeftOut) {
    write_bytes(dir_ / "burst.heic", heif_seed("collection.heic"));
    write_bytes(dir_ / "cut.avif", heif_seed("lossless_alpha.avif").substr(0, 700));
    const RunResult run =
        run_plughost({"apply", (dir_ / "burst.heic").string(), (dir_ / "cut.avif").string(),
                      "--format", "png", "--out-dir", (dir_ / "out").string()},
                     dir_);
    EXPECT_EQ(run.exit_code, 1);
    const std::string err = without_cr(run.err);
    EXPECT_TRUE(err.starts_with("plughost: " + (dir_ / "burst.heic").string() +
                                ": the primary of 2 images filtered, the others left out\n"
                                "plughost: " +
                                (dir_ / "cut.avif").string() + ": "))
        << err;
    EXPECT_EQ(read_image_file(dir_ / "out" / "burst.png").width, 24);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "cut.png"));
}

// Formats read but not written (HEIC, AVIF, GIF, BMP): a single output so named is a usage error
// naming the format; in a batch without --format, each such input is refused on its own line and
// the others are filtered.
TEST_F(HeifRunTest, ReadOnlyFormatsAreRefusedAsOutputs) {
    write_bytes(dir_ / "a.heic", heif_seed("lossless.heic"));
    write_bytes(dir_ / "b.avif", heif_seed("lossless_alpha.avif"));
    GifFrame frame;
    frame.width = frame.height = 2;
    frame.indices = {0, 1, 1, 0};
    write_bytes(dir_ / "c.gif",
                reference_gif(2, 2, {{0, 0, 0, 255}, {255, 255, 255, 255}}, {frame}));
    write_png_file(dir_ / "d.png", noise_image(4, 4, 1));
    const std::pair<const char*, const char*> outputs[] = {
        {"out.heic", "HEIC"}, {"out.HEIF", "HEIF"}, {"out.avif", "AVIF"},
        {"out.gif", "GIF"},   {"out.Bmp", "BMP"},
    };
    for (const auto& [out, name] : outputs) {
        const RunResult run =
            run_plughost({"apply", (dir_ / "d.png").string(), (dir_ / out).string()}, dir_);
        EXPECT_EQ(run.exit_code, 2) << out;
        EXPECT_TRUE(contains(run.err, std::string(name) + " is read, not written")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir_ / out));
    }
    const RunResult run = run_plughost(
        {"apply", (dir_ / "a.heic").string(), (dir_ / "b.avif").string(), (dir_ / "c.gif").string(),
         (dir_ / "d.png").string(), "--out-dir", (dir_ / "out").string()},
        dir_);
    EXPECT_EQ(run.exit_code, 1);
    const std::string why =
        " is read, not written: choose --format png, jpg, webp or tif for its output\n";
    EXPECT_EQ(without_cr(run.err), "plughost: " + (dir_ / "a.heic").string() + ": HEIC" + why +
                                       "plughost: " + (dir_ / "b.avif").string() + ": AVIF" + why +
                                       "plughost: " + (dir_ / "c.gif").string() + ": GIF" + why);
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{"d.png"});
}

}  // namespace
}  // namespace varnelle::test
