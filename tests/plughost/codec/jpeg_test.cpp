// SPDX-License-Identifier: MIT
// plughost's JPEG reader and writer against an independent codec, TurboJPEG.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/image_file.h"
#include "codec/jpeg_codec.h"
#include "image_fixtures.h"
#include "reference/jpeg_reference.h"

namespace varnelle::test {
namespace {

using plughost::Image;

// The TurboJPEG calls plughost made before: decoding gives the same pixels, and encoding the
// same bytes at a quality on either side of where the transform changes.
TEST(JpegCodec, MatchesTurboJpegDecodingAndEncoding) {
    for (const int quality : {50, 90, 96, 100}) {
        const Image image = opaque(noise_image(45, 29, 8));
        std::FILE* file = std::tmpfile();
        plughost::StdioOutput out(file);
        plughost::write_jpeg(out, image, quality, {});
        std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        EXPECT_EQ(bytes, reference_jpeg(image, quality)) << "quality " << quality;
        EXPECT_EQ(pixels_of(decode_bytes(bytes)), reference_jpeg_pixels(bytes))
            << "quality " << quality;
    }
}

// An EXIF record goes in one APP1 segment after its 6-byte "Exif\0\0" prefix: up to 65527 bytes
// it is written whole, beyond that left out, and the file is written either way.
TEST(JpegWriter, ExifRecordIsWrittenWhenItFitsOneSegment) {
    struct Size {
        std::size_t bytes;
        bool kept;
    };
    const Image image = opaque(noise_image(9, 7, 3));
    for (const Size size : {Size{65520, true}, Size{65527, true}, Size{65528, false},
                            Size{65533, false}, Size{65534, false}, Size{70000, false}}) {
        std::string exif(size.bytes, 'e');
        exif.replace(0, 8, std::string("II*\0\x08\0\0\0", 8));
        StringOutput out;
        ASSERT_NO_THROW(plughost::write_jpeg(out, image, 90, {exif, ""})) << size.bytes;
        std::string found;
        for (const JpegSegment& segment : jpeg_segments(out.bytes)) {
            if (segment.marker == 0xE1)
                found = segment.data;
        }
        std::string expected;
        if (size.kept)
            expected.append("Exif\0\0", 6).append(exif);
        EXPECT_EQ(found, expected) << size.bytes;
        EXPECT_EQ(pixels_of(decode_bytes(out.bytes)), reference_jpeg_pixels(out.bytes))
            << size.bytes;
    }
}

}  // namespace
}  // namespace varnelle::test
