// SPDX-License-Identifier: MIT
// EXIF and the ICC profile travel from input to output, within a format and across, end to end
// through the built program; --strip drops them. Outputs are read with parsers of the test's own.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "codec/image_file.h"
#include "image_fixtures.h"
#include "platform/open_file.h"
#include "reference/jpeg_reference.h"
#include "reference/png_reference.h"
#include "reference/tiff_reference.h"
#include "reference/webp_reference.h"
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

using plughost::ImageFormat;

// A file's extension: the format's first one, which for a format written is its --format name.
std::string extension(ImageFormat format) {
    return "." + std::string(plughost::format_entry(format).extensions.front());
}

// The format's name in test names: "Png".
std::string test_name(ImageFormat format) {
    std::string name(plughost::format_entry(format).id);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

void write_input(const fs::path& path, ImageFormat format,
                 const plughost::ImageMetadata& metadata = photo_metadata(),
                 std::uint32_t seed = 11) {
    std::FILE* file = plughost::open_file(path, "wb");
    ASSERT_NE(file, nullptr);
    plughost::Image image = noise_image(24, 16, seed);
    image.metadata = metadata;
    plughost::StdioOutput out(file);
    plughost::write_image(out, image, format, {});
    ASSERT_EQ(std::fclose(file), 0);
}

// What an output file carries, read without plughost's code.
plughost::ImageMetadata metadata_of(const std::string& file, ImageFormat format) {
    plughost::ImageMetadata found;
    if (format == ImageFormat::webp)
        return {webp_chunk(file, "EXIF"), webp_chunk(file, "ICCP")};
    if (format == ImageFormat::png) {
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
    ImageFormat in;
    ImageFormat out;
};

class MetadataTest : public ScratchFolderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MetadataTest, SurvivesTheFilterAndStripRemovesIt) {
    const auto [in, out] = GetParam();
    const fs::path input = dir_ / (std::string("in") + extension(in));
    write_input(input, in);
    for (const bool strip : {false, true}) {
        const fs::path output = dir_ / (std::string(strip ? "stripped" : "kept") + extension(out));
        std::vector<std::string> args{"apply", input.string(), output.string()};
        if (strip)
            args.insert(args.begin() + 1, "--strip");
        const RunResult run = run_plughost(args, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const plughost::ImageMetadata found = metadata_of(file_bytes(output), out);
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
TEST_P(MetadataTest, ProfileOfAnotherColorSpaceIsLeftOut) {
    const auto [in, out] = GetParam();
    for (const char* space : {"GRAY", "CMYK"}) {
        const fs::path input = dir_ / (std::string("in") + extension(in));
        write_input(input, in, {kExif, icc_profile(space)});
        const fs::path output = dir_ / (std::string("out") + extension(out));
        const RunResult run = run_plughost({"apply", input.string(), output.string()}, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const plughost::ImageMetadata found = metadata_of(file_bytes(output), out);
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
    // Appended piece by piece: GCC 12 warns wrongly about the bounds of a sum of temporaries here.
    exif.append("\x02\x02\0\x04\0\0\0\x01\0\0\0", 11);
    exif += static_cast<char>(thumbnail.size());
    exif.append(4, '\0');
    return exif + thumbnail;
}

TEST_P(MetadataTest, ThumbnailOfTheUnfilteredPictureIsDropped) {
    const auto [in, out] = GetParam();
    const fs::path input = dir_ / (std::string("in") + extension(in));
    write_input(input, in, {exif_with_thumbnail(), ""}, 12);
    ASSERT_EQ(metadata_of(file_bytes(input), in).exif, exif_with_thumbnail());
    const fs::path output = dir_ / (std::string("out") + extension(out));
    const RunResult run = run_plughost({"apply", input.string(), output.string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The orientation entry stays; the link to the second directory is 0 and what followed it
    // is gone.
    EXPECT_EQ(metadata_of(file_bytes(output), out).exif, kExif);
}

// A little-endian record of the orientation tag alone, value 1 to 8.
std::string orientation_record(int orientation) {
    std::string record("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    record += static_cast<char>(orientation);
    return record.append(7, '\0');
}

// Every orientation, from TIFF's own tag and from the EXIF record of PNG and JPEG, reaches PNG,
// JPEG and TIFF outputs: one batch per output format. TIFF's default, 1, needs no record.
using OrientationTest = ScratchFolderTest;

TEST_F(OrientationTest, EveryValueTravelsAcrossFormats) {
    const ImageFormat inputs[] = {ImageFormat::png, ImageFormat::jpeg, ImageFormat::tiff};
    std::vector<std::string> files;
    for (const ImageFormat in : inputs) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const fs::path input =
                dir_ / (test_name(in) + std::to_string(orientation) + extension(in));
            files.push_back(input.string());
            if (in == ImageFormat::tiff) {
                TiffLayout layout;
                layout.orientation = orientation;
                write_bytes(input, reference_tiff(opaque(noise_image(8, 6, 3)), layout));
            } else {
                write_input(input, in, {orientation_record(orientation), ""});
            }
        }
    }
    for (const ImageFormat out : inputs) {
        const std::string format(plughost::format_entry(out).option_name());
        const fs::path out_dir = dir_ / ("out-" + format);
        std::vector<std::string> args{"apply", "--format", format};
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {"--out-dir", out_dir.string()});
        const RunResult run = run_plughost(args, dir_);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const ImageFormat in : inputs) {
            for (int orientation = 1; orientation <= 8; ++orientation) {
                const std::string name = test_name(in) + std::to_string(orientation);
                const std::string file = file_bytes(out_dir / (name + extension(out)));
                const bool recorded = in != ImageFormat::tiff || orientation != 1;
                if (out == ImageFormat::tiff) {
                    EXPECT_EQ(tiff_tags(file).orientation, recorded ? orientation : 0)
                        << name << " to " << format;
                } else {
                    EXPECT_EQ(metadata_of(file, out).exif,
                              recorded ? orientation_record(orientation) : "")
                        << name << " to " << format;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataTest,
                         ::testing::Values(Case{ImageFormat::png, ImageFormat::png},
                                           Case{ImageFormat::jpeg, ImageFormat::jpeg},
                                           Case{ImageFormat::jpeg, ImageFormat::png},
                                           Case{ImageFormat::png, ImageFormat::jpeg},
                                           Case{ImageFormat::webp, ImageFormat::webp},
                                           Case{ImageFormat::webp, ImageFormat::png},
                                           Case{ImageFormat::jpeg, ImageFormat::webp},
                                           Case{ImageFormat::png, ImageFormat::webp}),
                         [](const auto& info) {
                             return test_name(info.param.in) + "To" + test_name(info.param.out);
                         });

}  // namespace
}  // namespace varnelle::test
