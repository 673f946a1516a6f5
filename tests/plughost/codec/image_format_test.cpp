// SPDX-License-Identifier: MIT
// The table of formats: an input's format told from its first bytes, an output's from its
// extension, the lists that messages give, and the formats the code and the tests have files for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/image_file.h"
#include "codec/image_format.h"
#include "image_fixtures.h"
#include "platform/file_error.h"

namespace varnelle::test {
namespace {

using namespace plughost;
namespace fs = std::filesystem;

TEST(ImageFormat, InputsByTheirFirstBytesOutputsByTheirExtension) {
    using namespace std::string_literals;
    const auto from_bytes = [](const std::string& head) {
        return plughost::format_from_signature(
            std::span(reinterpret_cast<const unsigned char*>(head.data()), head.size()));
    };
    EXPECT_EQ(from_bytes("\x89PNG\r\n\x1A\n"), ImageFormat::png);
    EXPECT_EQ(from_bytes("\xFF\xD8\xFF\xE0"), ImageFormat::jpeg);
    EXPECT_EQ(from_bytes("RIFF\x10\0\0\0WEBPVP8L"s), ImageFormat::webp);
    EXPECT_EQ(from_bytes("RIFF\x10\0\0\0WAVEfmt "s), std::nullopt) << "another RIFF file";
    EXPECT_EQ(from_bytes("RIFF\x10\0\0\0WEB"s), std::nullopt) << "too short to tell";
    // BMP: "BM" and an info header's size.
    const std::string bmp = "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"s;
    EXPECT_EQ(from_bytes(bmp + "\x28\0\0\0"s), ImageFormat::bmp);
    EXPECT_EQ(from_bytes(bmp + "\x7C\0\0\0"s), ImageFormat::bmp);
    EXPECT_EQ(from_bytes(bmp + "\x29\0\0\0"s), std::nullopt) << "no such header";
    EXPECT_EQ(from_bytes(bmp + "\x28\0\0\x01"s), std::nullopt) << "no such header";
    EXPECT_EQ(from_bytes(bmp + "\x28\0"s), std::nullopt) << "too short to tell";
    EXPECT_EQ(from_bytes("GIF87a"), ImageFormat::gif);
    EXPECT_EQ(from_bytes("GIF89a\x01\0"s), ImageFormat::gif);
    EXPECT_EQ(from_bytes("GIF90a"), std::nullopt) << "no such version";
    EXPECT_EQ(plughost::format_from_extension("anim.gif"), std::nullopt) << "read, not written";
    EXPECT_EQ(from_bytes("II*\0\x08\0\0\0"s), ImageFormat::tiff);
    EXPECT_EQ(from_bytes("MM\0*\0\0\0\x08"s), ImageFormat::tiff);
    EXPECT_EQ(from_bytes("II+\0\x08\0\0\0"s), std::nullopt) << "BigTIFF";

    EXPECT_EQ(plughost::format_from_extension("a/b.WebP"), ImageFormat::webp);
    EXPECT_EQ(plughost::format_from_extension("photo.JPEG"), ImageFormat::jpeg);
    EXPECT_EQ(plughost::format_from_extension("scan.TIF"), ImageFormat::tiff);
    EXPECT_EQ(plughost::format_from_extension("scan.tiff"), ImageFormat::tiff);
    EXPECT_EQ(plughost::format_from_extension("webp"), std::nullopt);
    EXPECT_EQ(plughost::format_from_extension("x.webp/y"), std::nullopt);
    EXPECT_EQ(plughost::output_extensions_text(), ".png, .jpg, .jpeg, .webp, .tif or .tiff");
    EXPECT_EQ(plughost::input_formats_text(), "PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF");
}

// What a user meets of each format: how messages name it, the extensions that choose it, whether it
// is written and whether it is written while decoded.
TEST(FormatTable, EachFormatAsUsersMeetIt) {
    const struct {
        ImageFormat format;
        std::string_view name;
        std::vector<std::string_view> extensions;
        bool written;
        bool streamed;
    } expected[] = {
        {ImageFormat::png, "PNG", {"png"}, true, true},
        {ImageFormat::jpeg, "JPEG", {"jpg", "jpeg"}, true, true},
        {ImageFormat::webp, "WebP", {"webp"}, true, false},
        {ImageFormat::bmp, "BMP", {"bmp"}, false, false},
        {ImageFormat::gif, "GIF", {"gif"}, false, false},
        {ImageFormat::tiff, "TIFF", {"tif", "tiff"}, true, false},
        {ImageFormat::heif, "HEIC/AVIF", {"heic", "heif", "avif"}, false, false},
    };
    ASSERT_EQ(image_formats().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& want = expected[i];
        const FormatEntry& entry = *image_formats()[i];
        SCOPED_TRACE(std::string(want.name));
        EXPECT_EQ(&format_entry(want.format), &entry) << "in the order of the enumeration";
        EXPECT_EQ(entry.name, want.name);
        EXPECT_TRUE(std::ranges::equal(entry.extensions, want.extensions));
        EXPECT_EQ(entry.written(), want.written);
        EXPECT_EQ(entry.streamed_writer != nullptr, want.streamed);
        for (const std::string_view extension : want.extensions) {
            std::string upper(extension);
            std::ranges::transform(upper, upper.begin(), [](char c) { return c - 'a' + 'A'; });
            const std::string path = "photo." + upper;
            if (want.written) {
                EXPECT_EQ(format_from_extension(path), want.format) << path;
                EXPECT_EQ(writable_format_named(upper), &entry) << upper;
                EXPECT_EQ(read_only_format_of(path), std::nullopt) << path;
            } else {
                EXPECT_EQ(format_from_extension(path), std::nullopt) << path;
                EXPECT_EQ(writable_format_named(extension), nullptr) << extension;
                EXPECT_EQ(read_only_format_of(path), upper) << path;
            }
        }
        if (!want.written) {
            StringOutput out;
            try {
                write_image(out, opaque(noise_image(2, 2, 1)), want.format, {});
                ADD_FAILURE() << "written";
            } catch (const FileError& error) {
                EXPECT_EQ(error.what(), std::string(want.name) + " is read, not written");
            }
            EXPECT_EQ(out.bytes, "");
        }
    }
    EXPECT_EQ(format_names_text(), "png, jpg, webp or tif");
}

// Each signature test takes its own format's first bytes and no other's, so the order of the table
// never decides what a file is.
TEST(FormatTable, EachSignatureIsItsFormatsAlone) {
    using namespace std::string_literals;
    const struct {
        ImageFormat format;
        std::string head;
    } heads[] = {
        {ImageFormat::png, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0"s},
        {ImageFormat::jpeg, "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s},
        {ImageFormat::webp, "RIFF\x10\0\0\0WEBPVP8L"s},
        {ImageFormat::bmp, "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s},
        {ImageFormat::gif, "GIF89a\x01\0\x01\0"s},
        {ImageFormat::tiff, "II*\0\x08\0\0\0"s},
        {ImageFormat::heif, "\0\0\0\x18\x66typavif\0\0\0\0"s},
    };
    ASSERT_EQ(std::size(heads), image_formats().size());
    for (const auto& [format, head] : heads) {
        const std::span bytes(reinterpret_cast<const unsigned char*>(head.data()), head.size());
        ASSERT_LE(bytes.size(), kSignatureBytes);
        for (const FormatEntry* entry : image_formats()) {
            EXPECT_EQ(entry->has_signature(bytes), entry->format == format)
                << entry->name << " on " << format_entry(format).name << "'s first bytes";
        }
    }
}

// Names of the files in `folder` that end in `suffix`, less the suffix.
std::set<std::string> named_before(const fs::path& folder, const std::string& suffix) {
    std::set<std::string> names;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix))
            names.insert(name.substr(0, name.size() - suffix.size()));
    }
    return names;
}

// A format added to the table comes with its reader and its tests, and no reader or reference codec
// is left of a format the table lacks.
TEST(FormatTable, CodeAndTestsListTheSameFormats) {
    const fs::path source(VARNELLE_SOURCE_DIR);
    std::set<std::string> ids;
    for (const FormatEntry* entry : image_formats())
        ids.insert(std::string(entry->id));
    EXPECT_EQ(named_before(source / "tools/plughost/codec", "_read.cpp"), ids);
    EXPECT_EQ(named_before(source / "tools/plughost/codec", "_codec.h"), ids);
    const std::set<std::string> tested = named_before(source / "tests/plughost/codec", "_test.cpp");
    for (const std::string& id : ids)
        EXPECT_TRUE(tested.contains(id)) << "tests/plughost/codec/" << id << "_test.cpp";
    // BMP's test makes its files byte by byte: there is no reference codec for it.
    std::set<std::string> referenced =
        named_before(source / "tests/plughost/reference", "_reference.cpp");
    referenced.insert("bmp");
    EXPECT_EQ(referenced, ids);
}

}  // namespace
}  // namespace varnelle::test
