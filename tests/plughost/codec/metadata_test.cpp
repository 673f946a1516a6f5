// SPDX-License-Identifier: MIT
// EXIF and the ICC profile travel from input to output, within a format and across, end to end
// through the built program; --strip drops them. Outputs are read with parsers of the test's own.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "codec/jpeg_codec.h"
#include "codec/png_codec.h"
#include "image_fixtures.h"
#include "platform/open_file.h"
#include "reference_codecs.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;

// A big-endian TIFF header and one directory entry: orientation (0x0112), a SHORT, value 6
// ("rotate 90 degrees clockwise to view"), as a portrait phone photo carries.
const std::string kExif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);

// Larger than one JPEG segment holds (65519 bytes of profile each), so it is split in two. `space`
// is the colour space of the data it describes.
std::string icc_profile(const char* space = "RGB ") {
    std::string profile(70000, '\0');
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<char>(i * 7 + i / 251);
    profile.replace(0, 4, std::string("\x00\x01\x11\x70", 4));  // its size, 70000
    profile.replace(16, 4, space);
    profile.replace(36, 4, "acsp");
    return profile;
}

plughost::ImageMetadata photo_metadata() { return {kExif, icc_profile()}; }

void write_input(const fs::path& path, bool png,
                 const plughost::ImageMetadata& metadata = photo_metadata()) {
    std::FILE* file = plughost::open_file(path, "wb");
    ASSERT_NE(file, nullptr);
    const plughost::Image image = noise_image(24, 16, 11);
    if (png) {
        plughost::StdioOutput out(file);
        plughost::write_png(out, image, metadata, 1);
    } else {
        plughost::StdioOutput out(file);
        plughost::write_jpeg(out, image, 90, metadata);
    }
    ASSERT_EQ(std::fclose(file), 0);
}

// What an output file carries, read without plughost's code.
plughost::ImageMetadata metadata_of(const std::string& file, bool png) {
    plughost::ImageMetadata found;
    if (png) {
        found.exif = png_chunk(file, "eXIf");
        const std::string iccp = png_chunk(file, "iCCP");
        if (!iccp.empty()) {
            // Name, zero byte, method byte, then the zlib stream.
            const std::size_t start = iccp.find('\0') + 2;
            std::string profile(1 << 20, '\0');
            uLongf size = profile.size();
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(profile.data()), &size,
                                 reinterpret_cast<const Bytef*>(iccp.data() + start),
                                 iccp.size() - start),
                      Z_OK);
            found.icc = profile.substr(0, size);
        }
        return found;
    }
    std::string pieces[3];
    for (const JpegSegment& segment : jpeg_segments(file)) {
        if (segment.marker == 0xE1 && segment.data.starts_with(std::string("Exif\0\0", 6)))
            found.exif = segment.data.substr(6);
        if (segment.marker == 0xE2 && segment.data.starts_with(std::string("ICC_PROFILE\0", 12))) {
            const int number = segment.data[12];
            EXPECT_EQ(segment.data[13], 2) << "pieces";
            if (number >= 1 && number <= 2)
                pieces[number] = segment.data.substr(14);
        }
    }
    found.icc = pieces[1] + pieces[2];
    return found;
}

struct Case {
    bool png_in;
    bool png_out;
};

class MetadataTest : public ScratchFolderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MetadataTest, SurvivesTheFilterAndStripRemovesIt) {
    const auto [png_in, png_out] = GetParam();
    const fs::path input = dir_ / (png_in ? "in.png" : "in.jpg");
    write_input(input, png_in);
    for (const bool strip : {false, true}) {
        const fs::path output =
            dir_ / (std::string(strip ? "stripped" : "kept") + (png_out ? ".png" : ".jpg"));
        std::vector<std::string> args{"apply", input.string(), output.string()};
        if (strip)
            args.insert(args.begin() + 1, "--strip");
        const RunResult run = run_plughost(args, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const plughost::ImageMetadata found = metadata_of(file_bytes(output), png_out);
        SCOPED_TRACE(output.filename().string());
        if (strip) {
            EXPECT_EQ(found.exif, "");
            EXPECT_EQ(found.icc, "");
        } else {
            EXPECT_EQ(found.exif, kExif);
            EXPECT_EQ(found.icc, icc_profile());
        }
    }
}

// Every output is RGB: a profile for grey or CMYK data would not describe it, and viewers warn.
TEST_P(MetadataTest, ProfileOfAnotherColourSpaceIsLeftOut) {
    const auto [png_in, png_out] = GetParam();
    for (const char* space : {"GRAY", "CMYK"}) {
        const fs::path input = dir_ / (png_in ? "in.png" : "in.jpg");
        write_input(input, png_in, {kExif, icc_profile(space)});
        const fs::path output = dir_ / (png_out ? "out.png" : "out.jpg");
        const RunResult run = run_plughost({"apply", input.string(), output.string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const plughost::ImageMetadata found = metadata_of(file_bytes(output), png_out);
        EXPECT_EQ(found.exif, kExif) << space;
        EXPECT_EQ(found.icc, "") << space;
    }
}

// kExif with its link to a second directory that describes a thumbnail at the end: offset 0x0201
// and length 0x0202, both LONG, then the thumbnail's bytes.
std::string exif_with_thumbnail() {
    const std::string thumbnail = "\xFF\xD8" + std::string(30, 'T') + "\xFF\xD9";
    std::string exif = kExif;
    exif.replace(22, 4, std::string("\0\0\0\x1A", 4));
    exif += std::string("\0\x02\x02\x01\0\x04\0\0\0\x01\0\0\0\x38", 14);
    exif += std::string("\x02\x02\0\x04\0\0\0\x01\0\0\0", 11) +
            static_cast<char>(thumbnail.size()) + std::string(4, '\0');
    return exif + thumbnail;
}

TEST_P(MetadataTest, ThumbnailOfTheUnfilteredPictureIsDropped) {
    const auto [png_in, png_out] = GetParam();
    const fs::path input = dir_ / (png_in ? "in.png" : "in.jpg");
    {
        std::FILE* file = plughost::open_file(input, "wb");
        ASSERT_NE(file, nullptr);
        plughost::StdioOutput out(file);
        const plughost::ImageMetadata metadata{exif_with_thumbnail(), ""};
        if (png_in)
            plughost::write_png(out, noise_image(24, 16, 12), metadata, 1);
        else
            plughost::write_jpeg(out, noise_image(24, 16, 12), 90, metadata);
        ASSERT_EQ(std::fclose(file), 0);
    }
    ASSERT_EQ(metadata_of(file_bytes(input), png_in).exif, exif_with_thumbnail());
    const fs::path output = dir_ / (png_out ? "out.png" : "out.jpg");
    const RunResult run = run_plughost({"apply", input.string(), output.string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The orientation entry stays; the link to the second directory is 0 and what followed it
    // is gone.
    EXPECT_EQ(metadata_of(file_bytes(output), png_out).exif, kExif);
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataTest,
                         ::testing::Values(Case{true, true}, Case{false, false}, Case{false, true},
                                           Case{true, false}),
                         [](const auto& info) {
                             return std::string(info.param.png_in ? "Png" : "Jpeg") + "To" +
                                    (info.param.png_out ? "Png" : "Jpeg");
                         });

}  // namespace
}  // namespace varnelle::test
