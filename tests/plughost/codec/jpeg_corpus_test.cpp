// SPDX-License-Identifier: MIT
// JPEGs in each mode libjpeg's compressor writes, made here, decoded by plughost and by libjpeg on
// its own: the pixels must be the same. Four-colour files are decoded to their stored CMYK by the
// reference and turned into RGB here, in floating point.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "codec/image_file.h"
#include "codec/jpeg_codec.h"
#include "codec/jpeg_pipeline.h"
#include "image_fixtures.h"
#include "platform/file_error.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;

enum class Colors { rgb, grey, cmyk, ycck };
enum class Scans {
    one,            // sequential, all components in one scan
    per_component,  // sequential, one scan for each component
    progressive,    // libjpeg's own progression
    coarse,         // progressive, every coefficient one bit short: the decoder smooths blocks
    dc_only,        // progressive, no AC coefficients at all
};

struct Mode {
    const char* name;
    std::int32_t width, height;
    Colors colors = Colors::rgb;
    int h_samp = 2, v_samp = 2;  // of the first component; the others 1 x 1
    Scans scans = Scans::one;
    bool optimize = false;
    bool arithmetic = false;
    int restart_rows = 0;
    bool adobe_marker = true;  // CMYK and YCCK only
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// Samples that vary smoothly with a little noise, so that subsampling and smoothing have work.
std::vector<JSAMPLE> samples(const Mode& mode, int components) {
    std::vector<JSAMPLE> out(static_cast<std::size_t>(mode.width) * mode.height * components);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
        state = state * 1103515245 + 12345;
        const std::size_t pixel = i / static_cast<std::size_t>(components);
        const std::size_t x = pixel % static_cast<std::size_t>(mode.width);
        const std::size_t y = pixel / static_cast<std::size_t>(mode.width);
        out[i] =
            static_cast<JSAMPLE>((x * 5 + y * 3 + (i % components) * 60 + (state >> 27)) % 256);
    }
    return out;
}

std::vector<jpeg_scan_info> scan_script(const Mode& mode, int components) {
    std::vector<jpeg_scan_info> script;
    const auto add = [&](int first, int count, int ss, int se, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = count;
        for (int c = 0; c < count; ++c)
            scan.component_index[c] = first + c;
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = 0;
        scan.Al = al;
        script.push_back(scan);
    };
    if (mode.scans == Scans::per_component) {
        for (int c = 0; c < components; ++c)
            add(c, 1, 0, 63, 0);
    } else {
        add(0, components, 0, 0, 1);
        if (mode.scans == Scans::coarse) {
            for (int c = 0; c < components; ++c)
                add(c, 1, 1, 63, 1);
        }
    }
    return script;
}

// With `metadata`, its EXIF record and profile as APP1 and APP2 segments.
std::string compress(const Mode& mode, const plughost::ImageMetadata& metadata = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(mode.width);
    info.image_height = static_cast<JDIMENSION>(mode.height);
    const bool four = mode.colors == Colors::cmyk || mode.colors == Colors::ycck;
    info.input_components = mode.colors == Colors::grey ? 1 : four ? 4 : 3;
    info.in_color_space = mode.colors == Colors::grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (mode.colors == Colors::ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    if (four)
        info.write_Adobe_marker = mode.adobe_marker ? TRUE : FALSE;
    jpeg_set_quality(&info, 85, TRUE);
    info.comp_info[0].h_samp_factor = mode.h_samp;
    info.comp_info[0].v_samp_factor = mode.v_samp;
    for (int c = 1; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.optimize_coding = mode.optimize ? TRUE : FALSE;
    info.arith_code = mode.arithmetic ? TRUE : FALSE;
    info.restart_in_rows = mode.restart_rows;
    std::vector<jpeg_scan_info> script;
    if (mode.scans == Scans::progressive) {
        jpeg_simple_progression(&info);
    } else if (mode.scans != Scans::one) {
        script = scan_script(mode, info.num_components);
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    if (!metadata.exif.empty()) {
        const std::string segment = std::string("Exif\0\0", 6) + metadata.exif;
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                          static_cast<unsigned>(segment.size()));
    }
    if (!metadata.icc.empty()) {
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(metadata.icc.data()),
                               static_cast<unsigned>(metadata.icc.size()));
    }
    std::vector<JSAMPLE> pixels = samples(mode, info.input_components);
    const std::size_t stride = static_cast<std::size_t>(mode.width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.data() + info.next_scanline * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return file;
}

// libjpeg alone: BGRA straight from the library, or CMYK turned into BGRA here.
std::vector<Bgra> reference_pixels(const std::string& file) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&info, TRUE);
    const bool four = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = four ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    std::vector<Bgra> pixels(static_cast<std::size_t>(info.output_width) * info.output_height);
    std::vector<JSAMPLE> cmyk(static_cast<std::size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        Bgra* out = pixels.data() + info.output_scanline * info.output_width;
        JSAMPROW row = four ? cmyk.data() : reinterpret_cast<JSAMPROW>(out);
        EXPECT_EQ(jpeg_read_scanlines(&info, &row, 1), 1u);
        if (!four)
            continue;
        for (std::size_t x = 0; x < info.output_width; ++x) {
            // With the Adobe marker the file holds 255 - ink.
            const auto white = [&](int c) -> double {
                const double stored = cmyk[4 * x + static_cast<std::size_t>(c)];
                return info.saw_Adobe_marker ? stored : 255.0 - stored;
            };
            const auto channel = [&](int c) {
                return static_cast<std::uint8_t>(std::lround(white(c) * white(3) / 255.0));
            };
            out[x] = {channel(2), channel(1), channel(0), 255};
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

const Mode kModes[] = {
    {"baseline_420", 37, 23},
    {"baseline_422", 61, 17, Colors::rgb, 2, 1},
    {"baseline_444_one_pixel", 1, 1, Colors::rgb, 1, 1},
    {"baseline_440", 45, 29, Colors::rgb, 1, 2},
    {"baseline_grey", 33, 9, Colors::grey, 1, 1},
    {"optimized_420", 50, 31, Colors::rgb, 2, 2, Scans::one, true},
    {"restarts_422", 70, 41, Colors::rgb, 2, 1, Scans::one, false, false, 1},
#if defined(C_ARITH_CODING_SUPPORTED) && defined(D_ARITH_CODING_SUPPORTED)
    {"arithmetic_420", 37, 23, Colors::rgb, 2, 2, Scans::one, false, true},
#endif
    {"one_scan_per_component_420", 41, 27, Colors::rgb, 2, 2, Scans::per_component},
    {"progressive_420", 37, 23, Colors::rgb, 2, 2, Scans::progressive},
    {"progressive_420_one_pixel", 1, 1, Colors::rgb, 2, 2, Scans::progressive},
    {"progressive_420_tall", 19, 301, Colors::rgb, 2, 2, Scans::progressive},
    {"progressive_420_wide", 333, 35, Colors::rgb, 2, 2, Scans::progressive},
    {"progressive_422", 61, 17, Colors::rgb, 2, 1, Scans::progressive},
    {"progressive_444", 37, 23, Colors::rgb, 1, 1, Scans::progressive},
    {"progressive_444_tall", 23, 211, Colors::rgb, 1, 1, Scans::progressive},
    {"progressive_440", 45, 29, Colors::rgb, 1, 2, Scans::progressive},
    {"progressive_grey", 33, 45, Colors::grey, 1, 1, Scans::progressive},
    {"progressive_grey_one_pixel", 1, 1, Colors::grey, 1, 1, Scans::progressive},
    {"progressive_optimized_restarts", 70, 41, Colors::rgb, 2, 2, Scans::progressive, true, false,
     1},
#if defined(C_ARITH_CODING_SUPPORTED) && defined(D_ARITH_CODING_SUPPORTED)
    {"progressive_arithmetic", 70, 41, Colors::rgb, 2, 2, Scans::progressive, false, true},
#endif
    {"progressive_smoothed_420", 90, 140, Colors::rgb, 2, 2, Scans::coarse},
    {"progressive_smoothed_444", 90, 140, Colors::rgb, 1, 1, Scans::coarse},
    {"progressive_dc_only_420", 90, 140, Colors::rgb, 2, 2, Scans::dc_only},
    {"cmyk", 37, 23, Colors::cmyk, 1, 1},
    {"cmyk_without_adobe_marker", 37, 23, Colors::cmyk, 1, 1, Scans::one, false, false, 0, false},
    {"cmyk_progressive", 29, 53, Colors::cmyk, 1, 1, Scans::progressive},
    {"ycck", 37, 23, Colors::ycck, 2, 2},
    {"ycck_progressive", 29, 53, Colors::ycck, 2, 2, Scans::progressive},
};

class JpegCorpusTest : public ::testing::TestWithParam<Mode> {};

TEST_P(JpegCorpusTest, DecodesAsLibjpegAlone) {
    const std::string file = compress(GetParam());
    const plughost::Image image = decode_bytes(file);
    EXPECT_EQ(image.width, GetParam().width);
    EXPECT_EQ(image.height, GetParam().height);
    EXPECT_EQ(pixels_of(image), reference_pixels(file));
}

// An orientation tag, and the start of an RGB profile: what a photo carries.
const plughost::ImageMetadata kPhotoMetadata{
    std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26),
    std::string(16, '\x01') + "RGB " + std::string(300, '\x02')};

void invert(std::uint8_t* rows, std::int32_t width, std::int32_t count) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * count * 4; ++i)
        rows[i] = static_cast<std::uint8_t>(~rows[i]);
}

// What an output stream got.
class StringOutput final : public plughost::OutputStream {
public:
    void write(const void* data, std::size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
    }
    std::string bytes;
};

// Whole: decoded, filtered, encoded, as a file is when it is not streamed.
std::string filtered_whole(const std::string& file, bool strip) {
    plughost::Image image = decode_bytes(file);
    invert(image.pixels.get(), image.width, image.height);
    StringOutput out;
    plughost::write_jpeg(out, image, 90, strip ? plughost::ImageMetadata{} : image.metadata);
    return out.bytes;
}

plughost::Image decode_streamed(const std::string& file, plughost::RowObserver* observer) {
    return plughost::decode_image(
        {reinterpret_cast<const unsigned char*>(file.data()), file.size()}, observer);
}

// A file of one scan streams from the decoder through the filter to the encoder, in bands of any
// height, encoded on the decoding thread or on one of its own; the bytes must be those of the
// whole image, metadata and all. A file of several scans is left to the whole-image path.
TEST_P(JpegCorpusTest, StreamedOutputIsTheWholeImageOutput) {
    const Mode& mode = GetParam();
    const bool streams = mode.scans == Scans::one;
    for (const bool metadata : {false, true}) {
        const std::string file =
            compress(mode, metadata ? kPhotoMetadata : plughost::ImageMetadata{});
        for (const bool strip : {false, true}) {
            if (strip && !metadata)
                continue;
            const std::string expected = filtered_whole(file, strip);
            for (const unsigned threads : {1u, 2u}) {
                for (const std::int32_t band_rows : {1, 16, 0}) {
                    SCOPED_TRACE(std::string(metadata ? "metadata" : "no metadata") +
                                 (strip ? ", stripped, " : ", ") + std::to_string(threads) +
                                 " threads, bands of " + std::to_string(band_rows) + " rows");
                    StringOutput out;
                    plughost::JpegPipeline pipeline(invert, threads, out, 90, strip, band_rows);
                    const plughost::Image image = decode_streamed(file, &pipeline);
                    ASSERT_EQ(pipeline.active(), streams);
                    EXPECT_EQ(image.width, mode.width);
                    EXPECT_EQ(image.height, mode.height);
                    if (!streams) {
                        EXPECT_NE(image.pixels, nullptr);
                        EXPECT_EQ(out.bytes, "") << "nothing written";
                        break;
                    }
                    EXPECT_EQ(image.pixels, nullptr) << "the whole image was never held";
                    EXPECT_TRUE(pipeline.finish(image.metadata));
                    EXPECT_EQ(out.bytes, expected);
                }
            }
        }
    }
}

// With an encoding thread, a band is filtered on it, or on the decoding thread while the encoder
// lags two bands behind. Here the encoder's first band holds it back until the decoder has filtered
// one: both threads filter bands, and each band is filtered once (twice, the inversion would undo
// itself), so the bytes are still the whole image's.
TEST(JpegPipeline, BandsFilteredOnEitherThreadGiveTheWholeImage) {
    const std::string file = compress({"", 300, 200, Colors::rgb, 2, 2, Scans::one});
    const std::string expected = filtered_whole(file, false);
    const std::thread::id decoding_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    int filtered_by_decoder = 0;
    int filtered_by_encoder = 0;
    const auto filter = [&](std::uint8_t* rows, std::int32_t width, std::int32_t count) {
        invert(rows, width, count);
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() == decoding_thread) {
            ++filtered_by_decoder;
            changed.notify_all();
            return;
        }
        // Generous: the decoder needs a few milliseconds for the bands before.
        if (filtered_by_encoder++ == 0) {
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return filtered_by_decoder > 0;
            })) << "the decoding thread filtered no band while the encoder waited";
        }
    };
    StringOutput out;
    plughost::JpegPipeline pipeline(filter, 2, out, 90, false, 8);
    decode_streamed(file, &pipeline);
    EXPECT_TRUE(pipeline.finish({}));
    EXPECT_EQ(out.bytes, expected);
    EXPECT_GT(filtered_by_decoder, 0);
    EXPECT_GT(filtered_by_encoder, 0);
    EXPECT_EQ(filtered_by_decoder + filtered_by_encoder, 200 / 8) << "bands";
}

INSTANTIATE_TEST_SUITE_P(Modes, JpegCorpusTest, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Hands out the first bytes of a file, then fails as a disk would.
class FailingSource final : public plughost::ImageSource {
public:
    FailingSource(const std::string& bytes, std::size_t good) : bytes_(bytes), good_(good) {}
    std::size_t read(std::span<unsigned char> out) override {
        if (at_ == good_)
            throw plughost::FileError("cannot read: the disk failed");
        const std::size_t count = std::min(out.size(), good_ - at_);
        std::copy_n(bytes_.data() + at_, count, out.data());
        at_ += count;
        return count;
    }

private:
    const std::string& bytes_;
    std::size_t good_;
    std::size_t at_ = 0;
};

// The source's own error comes out, wherever in the file it happens, not libjpeg's view of it;
// and a file that just ends is refused as before. The same when the rows stream to an encoder,
// on the decoding thread or another, however many bands went before.
TEST(JpegSource, ReadFailureAndEndOfFileAreErrors) {
    for (const Scans scans : {Scans::one, Scans::progressive}) {
        const std::string file = compress({"", 300, 200, Colors::rgb, 2, 2, scans});
        for (const std::size_t good :
             {std::size_t{8}, std::size_t{300}, file.size() / 2, file.size() - 3}) {
            for (const unsigned threads : {0u, 1u, 2u}) {
                SCOPED_TRACE(std::to_string(good) + " bytes of " + std::to_string(file.size()) +
                             ", streamed on " + std::to_string(threads) + " threads");
                // Each file a pipeline of its own, as each output has; bands of 8 rows, so that
                // two threads take an encoding thread.
                const auto decode = [&](plughost::ImageSource& source) {
                    StringOutput out;
                    plughost::JpegPipeline pipeline(invert, threads, out, 90, false, 8);
                    plughost::decode_image(source, threads == 0 ? nullptr : &pipeline);
                };
                FailingSource source(file, good);
                try {
                    decode(source);
                    ADD_FAILURE() << "decoded";
                } catch (const plughost::FileError& error) {
                    EXPECT_STREQ(error.what(), "cannot read: the disk failed");
                }
                const std::string truncated = file.substr(0, good);
                plughost::MemorySource cut(
                    {reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size()});
                try {
                    decode(cut);
                    ADD_FAILURE() << "decoded";
                } catch (const plughost::FileError& error) {
                    EXPECT_TRUE(std::string(error.what()).starts_with("bad JPEG: "))
                        << error.what();
                }
            }
        }
    }
}

// Takes the first bytes, then fails as a full disk does.
class FailingOutput final : public plughost::OutputStream {
public:
    explicit FailingOutput(std::size_t good) : good_(good) {}
    void write(const void*, std::size_t size) override {
        if (size > good_)
            throw plughost::FileError("cannot write: No space left on device");
        good_ -= size;
    }

private:
    std::size_t good_;
};

// An encoder that fails stops the decoding with its own error, wherever it fails: in the header,
// in the rows, at the end.
TEST(JpegPipeline, WriteFailureEndsTheDecoding) {
    const std::string file = compress({"", 800, 600, Colors::rgb, 2, 2, Scans::one});
    const std::size_t output_size = filtered_whole(file, false).size();
    for (const std::size_t good : {std::size_t{0}, output_size / 2, output_size - 1}) {
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(good) + " bytes of " + std::to_string(output_size) +
                         " written, " + std::to_string(threads) + " threads");
            FailingOutput out(good);
            try {
                plughost::JpegPipeline pipeline(invert, threads, out, 90, false, 16);
                decode_streamed(file, &pipeline);
                pipeline.finish({});
                ADD_FAILURE() << "written";
            } catch (const plughost::FileError& error) {
                EXPECT_STREQ(error.what(), "cannot write: No space left on device");
            }
        }
    }
}

// Through the program: the filtered JPEG is what the filter makes of libjpeg's own decoding,
// given to the program losslessly as a PNG.
class JpegCorpusRunTest : public ScratchFolderTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(JpegCorpusRunTest, FiltersWhatLibjpegDecodes) {
    const Mode& mode = GetParam();
    const std::string file = compress(mode);
    write_bytes(dir_ / "in.jpg", file);
    write_png_file(dir_ / "reference.png",
                   make_image(mode.width, mode.height, reference_pixels(file)));
    for (const char* name : {"in.jpg", "reference.png"}) {
        const RunResult run = run_plughost(
            {"apply", (dir_ / name).string(), (dir_ / (std::string(name) + ".out.png")).string()},
            dir_);
        ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
    }
    const std::vector<Bgra> filtered = pixels_of(read_image_file(dir_ / "in.jpg.out.png"));
    EXPECT_EQ(filtered, pixels_of(read_image_file(dir_ / "reference.png.out.png")));
    EXPECT_NE(filtered, reference_pixels(file)) << "the filter ran";
}

// JPEG to JPEG through the program, streamed or not, with a thread to spare or not: the file is
// what the encoder makes of the whole filtered image, which the program gives losslessly as a PNG.
TEST_P(JpegCorpusRunTest, JpegOutputIsTheWholeFilteredImageEncoded) {
    const Mode& mode = GetParam();
    const std::string file = compress(mode, kPhotoMetadata);
    write_bytes(dir_ / "in.jpg", file);
    const RunResult run = run_plughost(
        {"apply", "--jobs", "1", (dir_ / "in.jpg").string(), (dir_ / "out.png").string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    plughost::Image filtered = read_image_file(dir_ / "out.png");
    filtered.metadata = decode_bytes(file).metadata;
    StringOutput expected;
    plughost::write_jpeg(expected, filtered, 90, filtered.metadata);
    for (const char* jobs : {"1", "2"}) {
        const fs::path out = dir_ / (std::string("jobs") + jobs + ".jpg");
        const RunResult to_jpeg =
            run_plughost({"apply", "--jobs", jobs, (dir_ / "in.jpg").string(), out.string()}, dir_);
        ASSERT_EQ(to_jpeg.exit_code, 0) << to_jpeg.err;
        EXPECT_EQ(file_bytes(out), expected.bytes) << "--jobs " << jobs;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, JpegCorpusRunTest,
    ::testing::Values(Mode{"baseline_420_restarts", 333, 211, Colors::rgb, 2, 2, Scans::one, false,
                           false, 1},
                      Mode{"baseline_444", 97, 45, Colors::rgb, 1, 1},
                      Mode{"baseline_grey", 45, 97, Colors::grey, 1, 1},
                      Mode{"cmyk", 64, 48, Colors::cmyk, 1, 1},
                      Mode{"ycck_progressive", 64, 48, Colors::ycck, 2, 2, Scans::progressive},
                      Mode{"progressive_444", 300, 200, Colors::rgb, 1, 1, Scans::progressive}),
    [](const auto& info) { return std::string(info.param.name); });

class JpegStreamRunTest : public ScratchFolderTest {};

// A file that ends after its output has begun, decoded and encoded on one thread or two: the run
// fails on that file, and neither an output nor a temporary is left.
TEST_F(JpegStreamRunTest, TruncatedInputLeavesNothingBehind) {
    const std::string file = compress({"", 1200, 800, Colors::rgb, 2, 2, Scans::one});
    write_bytes(dir_ / "in.jpg", file.substr(0, file.size() * 3 / 4));
    for (const char* jobs : {"1", "2"}) {
        const RunResult run = run_plughost(
            {"apply", "--jobs", jobs, (dir_ / "in.jpg").string(), (dir_ / "out.jpg").string()},
            dir_);
        EXPECT_EQ(run.exit_code, 1) << "--jobs " << jobs;
        EXPECT_TRUE(contains(run.err, "in.jpg: bad JPEG: ")) << run.err;
        EXPECT_EQ(folder_listing(dir_), std::vector<std::string>{"in.jpg"}) << "--jobs " << jobs;
    }
}

}  // namespace
}  // namespace varnelle::test
