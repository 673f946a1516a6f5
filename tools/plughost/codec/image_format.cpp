// SPDX-License-Identifier: MIT
#include "codec/image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "codec/png_chunks.h"

namespace varnelle::plughost {
namespace {

// The formats read, by the names messages give them.
constexpr std::array<std::string_view, 7> kReadFormatNames{"PNG", "JPEG", "WebP",     "BMP",
                                                           "GIF", "TIFF", "HEIC/AVIF"};

// "a, b or c".
template <typename Names>
std::string listed(const Names& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

bool starts_with(std::span<const unsigned char> head, std::size_t at, std::string_view bytes) {
    return head.size() >= at + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

constexpr std::array<std::string_view, 1> kPngExtensions{"png"};
constexpr std::array<std::string_view, 2> kJpegExtensions{"jpg", "jpeg"};
constexpr std::array<std::string_view, 1> kWebpExtensions{"webp"};
constexpr std::array<std::string_view, 2> kTiffExtensions{"tif", "tiff"};
constexpr std::array<WritableFormat, 4> kWritable{{
    {ImageFormat::png, "png", kPngExtensions},
    {ImageFormat::jpeg, "jpg", kJpegExtensions},
    {ImageFormat::webp, "webp", kWebpExtensions},
    {ImageFormat::tiff, "tif", kTiffExtensions},
}};

// Formats read but not written, by extension, with the names messages give them.
struct ReadOnlyFormat {
    std::string_view extension;
    std::string_view name;
};
constexpr std::array<ReadOnlyFormat, 5> kReadOnly{{
    {"bmp", "BMP"},
    {"gif", "GIF"},
    {"heic", "HEIC"},
    {"heif", "HEIF"},
    {"avif", "AVIF"},
}};

// The major brands of HEIF still images and sequences, HEVC- and AV1-coded: the ftyp box's first
// field, after its size and type.
constexpr std::array<std::string_view, 10> kHeifBrands{"heic", "heix", "hevc", "hevx", "heim",
                                                       "heis", "mif1", "msf1", "avif", "avis"};

std::string extension_of(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return {};
    std::string lower(path.substr(dot + 1));
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

std::optional<std::string_view> read_only_format_of(std::string_view path) {
    const std::string extension = extension_of(path);
    for (const ReadOnlyFormat& format : kReadOnly) {
        if (format.extension == extension)
            return format.name;
    }
    return std::nullopt;
}

std::string format_names_text() {
    std::vector<std::string_view> names;
    for (const WritableFormat& format : kWritable)
        names.push_back(format.name);
    return listed(names);
}

std::span<const WritableFormat> writable_formats() { return kWritable; }

const WritableFormat* writable_format_named(std::string_view name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const WritableFormat& format : kWritable) {
        if (std::ranges::find(format.extensions, lower) != format.extensions.end())
            return &format;
    }
    return nullptr;
}

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    const WritableFormat* format = writable_format_named(extension_of(path));
    if (format == nullptr)
        return std::nullopt;
    return format->format;
}

std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head) {
    if (head.size() >= kPngSignature.size() &&
        std::ranges::equal(head.first(kPngSignature.size()), kPngSignature)) {
        return ImageFormat::png;
    }
    if (starts_with(head, 0, "\xFF\xD8\xFF"))
        return ImageFormat::jpeg;
    // A RIFF container (its size between) holding WebP.
    if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP"))
        return ImageFormat::webp;
    // "BM", then after the file header the size of an info header that BMP has known.
    if (starts_with(head, 0, "BM") && head.size() >= 18 && head[15] == 0 && head[16] == 0 &&
        head[17] == 0) {
        switch (head[14]) {
            case 12:
            case 16:
            case 40:
            case 52:
            case 56:
            case 64:
            case 108:
            case 124:
                return ImageFormat::bmp;
            default:
                break;
        }
    }
    if (starts_with(head, 0, "GIF87a") || starts_with(head, 0, "GIF89a"))
        return ImageFormat::gif;
    // Classic TIFF, either byte order.
    if (starts_with(head, 0, std::string_view("II*\0", 4)) ||
        starts_with(head, 0, std::string_view("MM\0*", 4))) {
        return ImageFormat::tiff;
    }
    // An ISO base media file: its first box is "ftyp", whose major brand says what it holds.
    if (starts_with(head, 4, "ftyp") && head.size() >= 12 &&
        std::ranges::any_of(kHeifBrands,
                            [&](std::string_view brand) { return starts_with(head, 8, brand); })) {
        return ImageFormat::heif;
    }
    return std::nullopt;
}

std::string output_extensions_text() {
    std::vector<std::string> extensions;
    for (const WritableFormat& format : kWritable) {
        for (const std::string_view extension : format.extensions)
            extensions.push_back("." + std::string(extension));
    }
    return listed(extensions);
}

std::string input_formats_text() { return listed(kReadFormatNames); }

}  // namespace varnelle::plughost
