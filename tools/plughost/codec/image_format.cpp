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

struct FormatEntry {
    ImageFormat format;
    std::string_view name;
    std::array<std::string_view, 2> extensions;  // without the dot; empty: none more
};

constexpr std::array<FormatEntry, 3> kFormats{{
    {ImageFormat::png, "PNG", {"png", ""}},
    {ImageFormat::jpeg, "JPEG", {"jpg", "jpeg"}},
    {ImageFormat::webp, "WebP", {"webp", ""}},
}};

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

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string extension(path.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatEntry& entry : kFormats) {
        if (!extension.empty() &&
            std::ranges::find(entry.extensions, extension) != entry.extensions.end()) {
            return entry.format;
        }
    }
    return std::nullopt;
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
    return std::nullopt;
}

std::string output_extensions_text() {
    std::vector<std::string> extensions;
    for (const FormatEntry& entry : kFormats) {
        for (const std::string_view extension : entry.extensions) {
            if (!extension.empty())
                extensions.push_back("." + std::string(extension));
        }
    }
    return listed(extensions);
}

std::string input_formats_text() {
    std::vector<std::string_view> names;
    for (const FormatEntry& entry : kFormats)
        names.push_back(entry.name);
    return listed(names);
}

}  // namespace varnelle::plughost
