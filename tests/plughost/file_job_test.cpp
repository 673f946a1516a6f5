// SPDX-License-Identifier: MIT
// One file's journey: each way of writing it gives the file that the whole image, decoded, filtered
// in one call and written, gives; a streamed PNG that can't stand is written whole instead.
#include <gtest/gtest.h>

#include <zlib.h>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "file_job.h"
#include "hostlib/module_loader.h"
#include "image_fixtures.h"
#include "platform/path_text.h"
#include "plugin_object.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::WriteStrategy;

// A PNG chunk: length, type, data and the CRC of type and data.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    // The length is big-endian and counts the data alone, without type or CRC: 14 bytes of data
    // give 00 00 00 0E and a chunk of 26 bytes.
    for (const int shift : {24, 16, 8, 0})
        chunk += static_cast<char>(data.size() >> shift & 0xFF);
    chunk += type + data;
    // Skips the four length bytes, which the CRC does not cover. The pointer is used up before the
    // CRC is appended, as appending may move the string's buffer.
    const auto* bytes = reinterpret_cast<const Bytef*>(chunk.data() + 4);
    const uLong crc = crc32(0, bytes, static_cast<uInt>(chunk.size() - 4));
    for (const int shift : {24, 16, 8, 0})
        chunk += static_cast<char>(crc >> shift & 0xFF);
    return chunk;
}

// An input by its name, large enough for several of a pipeline's bands.
void write_input(const fs::path& path) {
    const plughost::Image image = noise_image(640, 480, 7);
    const std::string name = plughost::utf8_of(path.filename());
    // The only input that keeps the noise's alpha; the others go through opaque first.
    if (name == "alpha.png") {
        write_png_file(path, image);
    } else if (name == "photo.jpg") {
        write_jpeg_file(path, opaque(image));
    } else {
        write_png_file(path, opaque(image));
    }
    if (name == "late_exif.png") {
        // An EXIF record after the pixels: the streamed file, begun without it, can't stand.
        std::string bytes = file_bytes(path);
        // The closing IEND chunk has no data, so it is 12 bytes: length, type and CRC. Inserting
        // before it keeps it last, as PNG demands.
        const std::size_t end_chunk = bytes.size() - 12;
        // The explicit 14 is needed because the literal contains zero bytes; without it the string
        // would end after MM.
        bytes.insert(end_chunk, png_chunk("eXIf", std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14)));
        write_bytes(path, bytes);
    }
}

// The strategy is the one chosen before the input is read, not the way the file is finally
// written: a case may expect streamed and still end with the whole image.
struct JourneyCase {
    const char* name;
    const char* input;
    const char* output;
    unsigned threads_per_file;
    bool rows_apart;
    WriteStrategy strategy;
};

class FileJobTest : public ScratchFolderTest, public ::testing::WithParamInterface<JourneyCase> {};

TEST_P(FileJobTest, WritesWhatTheWholeImageGives) {
    const JourneyCase& c = GetParam();
    // Declared before the plugin made from its exports, so it is destroyed after it.
    const host::LoadedModule module(host::module_beside_program());
    const plughost::PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    const plughost::Options options;
    const plughost::FilterSetup setup{*plugin, parameter, options, c.threads_per_file,
                                      c.rows_apart};
    const fs::path input = dir_ / c.input;
    write_input(input);
    const fs::path output = dir_ / "out" / c.output;
    fs::create_directory(dir_ / "out");
    const auto format = plughost::format_from_extension(c.output);
    // Must stop the test here, since the format is dereferenced below.
    ASSERT_TRUE(format);
    EXPECT_EQ(plughost::write_strategy(*format, setup), c.strategy);

    plughost::Image whole = plughost::read_image(input);
    // Filters in place, with one buffer as source and destination. The job below starts from the
    // file on disk, so it does not see this change.
    plugin->Process(whole.pixels.get(), whole.pixels.get(), whole.width, whole.height, &parameter);
    StringOutput expected;
    // Uses the quality and strip setting of the same options the job gets; otherwise the bytes
    // could not be compared.
    plughost::write_image(expected, whole, *format, {options.quality, options.strip, 1, false});

    std::vector<plughost::Job> jobs(1);
    jobs[0].input = input;
    jobs[0].output = output;
    plughost::OutputCheck outputs{fs::path()};
    // The job runs between begin and end, and the folder is listed only after end.
    outputs.begin(jobs);
    const plughost::FileOutcome outcome = plughost::filter_one_file(jobs[0], 0, outputs, setup);
    outputs.end();
    EXPECT_EQ(outcome.result, plughost::FileResult::filtered) << outcome.error;
    // 307200 pixels make 0.3072 megapixels.
    EXPECT_EQ(outcome.megapixels, 640 * 480 / 1e6);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary files.
    EXPECT_TRUE(file_bytes(output) == expected.bytes) << "not the whole image's file";
    // No temporary left beside it, also of a streamed file given up.
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{c.output});
}

// write_strategy sees the output format and the setup, never the input, so alpha.png is expected
// as streamed just like opaque.png. For PNG the threads decide: 4 stream, 1 takes the whole image.
// JPEG streams even on one thread, unless rows_apart is false. WebP and TIFF take the whole image
// even with 4 threads and rows apart.
INSTANTIATE_TEST_SUITE_P(
    Ways, FileJobTest,
    ::testing::Values(
        JourneyCase{"PngStreamed", "opaque.png", "out.png", 4, true, WriteStrategy::streamed},
        JourneyCase{"PngStreamedThenWrittenWhole", "late_exif.png", "out.png", 4, true,
                    WriteStrategy::streamed},
        JourneyCase{"PngWithAlphaNotStreamed", "alpha.png", "out.png", 4, true,
                    WriteStrategy::streamed},
        JourneyCase{"JpegFromPngNotStreamed", "opaque.png", "out.jpg", 4, true,
                    WriteStrategy::streamed},
        JourneyCase{"PngOnOneThread", "opaque.png", "out.png", 1, true, WriteStrategy::whole_image},
        JourneyCase{"JpegInBands", "photo.jpg", "out.jpg", 2, true, WriteStrategy::streamed},
        JourneyCase{"JpegInBandsOnOneThread", "photo.jpg", "out.jpg", 1, true,
                    WriteStrategy::streamed},
        JourneyCase{"ModuleNeedsRowsTogether", "photo.jpg", "out.jpg", 4, false,
                    WriteStrategy::whole_image},
        JourneyCase{"Webp", "late_exif.png", "out.webp", 4, true, WriteStrategy::whole_image},
        JourneyCase{"Tiff", "photo.jpg", "out.tif", 4, true, WriteStrategy::whole_image}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnelle::test
