// SPDX-License-Identifier: MIT
#include "codec/image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "codec/bmp_codec.h"
#include "codec/gif_codec.h"
#include "codec/heif_codec.h"
#include "codec/jpeg_codec.h"
#include "codec/png_codec.h"
#include "codec/tiff_codec.h"
#include "codec/webp_codec.h"

namespace varnelle::plughost {
namespace {

// The table: each entry is defined beside its format's reader.
constexpr std::array<const FormatEntry*, 7> kFormats{
    &kPngFormat, &kJpegFormat, &kWebpFormat, &kBmpFormat, &kGifFormat, &kTiffFormat, &kHeifFormat,
};

// "a, b or c".
template <typename Names>
std::string listed(const Names& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes in front of each name but the first: one name stands alone, two give
        // "a or b", and no names give an empty text.
        if (i != 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes from 0x80 up where it is signed.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string extension_of(std::string_view path) {
    const auto dot = path.rfind('.');
    // A dot counts only in the last path component: "out.d/photo" has no extension, while
    // "a.b/photo.PNG" gives "png". A path ending in its dot gives an empty one, as substr accepts
    // a start equal to the size.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return {};
    return lower_case(path.substr(dot + 1));
}

// Compares exactly, so callers pass the extension in lower case and without its dot. Formats that
// are only read are found too; callers check written() where it matters.
const FormatEntry* format_with_extension(std::string_view extension) {
    for (const FormatEntry* format : kFormats) {
        if (std::ranges::find(format->extensions, extension) != format->extensions.end())
            return format;
    }
    return nullptr;
}

}  // namespace

std::span<const FormatEntry* const> image_formats() { return kFormats; }

const FormatEntry& format_entry(ImageFormat format) {
    // The result is dereferenced without a check, so every ImageFormat value needs its entry in
    // kFormats.
    const auto found = std::ranges::find(kFormats, format, &FormatEntry::format);
    return **found;
}

bool has_bytes_at(std::span<const unsigned char> head, std::size_t at, std::string_view bytes) {
    // The length is tested first, so a head that is too short gives false instead of being read
    // past its end: 4 bytes at offset 8 need a head of 12. The cast lets bytes from 0x80 up match
    // where char is signed.
    return head.size() >= at + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::optional<std::string> read_only_format_of(std::string_view path) {
    const std::string extension = extension_of(path);
    const FormatEntry* format = format_with_extension(extension);
    // An unknown extension and one of a written format both give nullopt; only a format without a
    // writer gets a name.
    if (format == nullptr || format->written())
        return std::nullopt;
    // The path's own extension is returned, not the entry's name, so "scan.Heic" gives "HEIC"
    // rather than "HEIC/AVIF".
    std::string name = extension;
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

std::string format_names_text() {
    std::vector<std::string_view> names;
    for (const FormatEntry* format : kFormats) {
        if (format->written())
            names.push_back(format->option_name());
    }
    return listed(names);
}

const FormatEntry* writable_format_named(std::string_view name) {
    const FormatEntry* format = format_with_extension(lower_case(name));
    return format != nullptr && format->written() ? format : nullptr;
}

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    // A format that is only read gives nullopt just as an unknown extension does;
    // read_only_format_of tells the two apart.
    const FormatEntry* format = writable_format_named(extension_of(path));
    if (format == nullptr)
        return std::nullopt;
    return format->format;
}

std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head) {
    // The first entry whose test accepts the head wins, so table order would decide between two
    // that both did. The head may be shorter than kSignatureBytes, and each test has to allow for
    // that.
    for (const FormatEntry* format : kFormats) {
        if (format->has_signature(head))
            return format->format;
    }
    return std::nullopt;
}

std::string output_extensions_text() {
    // Owning strings, unlike the views in the other lists, because putting the dot in front makes
    // new text that no table entry holds.
    std::vector<std::string> extensions;
    for (const FormatEntry* format : kFormats) {
        if (!format->written())
            continue;
        for (const std::string_view extension : format->extensions)
            extensions.push_back("." + std::string(extension));
    }
    return listed(extensions);
}

std::string input_formats_text() {
    std::vector<std::string_view> names;
    for (const FormatEntry* format : kFormats)
        names.push_back(format->name);
    return listed(names);
}

}  // namespace varnelle::plughost
