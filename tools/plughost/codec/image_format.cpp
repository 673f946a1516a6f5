// SPDX-License-Identifier: MIT
#include "codec/image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "codec/png_chunks.h"

namespace varnelle::plughost {

namespace {

constexpr std::array<std::string_view, 1> kPngExtensions{"png"};
constexpr std::array<std::string_view, 2> kJpegExtensions{"jpg", "jpeg"};
constexpr std::array<WritableFormat, 2> kWritable{{
    {ImageFormat::png, "png", kPngExtensions},
    {ImageFormat::jpeg, "jpg", kJpegExtensions},
}};

}  // namespace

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
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
        return std::nullopt;
    }
    const WritableFormat* format = writable_format_named(path.substr(dot + 1));
    if (format == nullptr)
        return std::nullopt;
    return format->format;
}

std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head) {
    constexpr std::array<unsigned char, 3> jpeg{0xFF, 0xD8, 0xFF};
    if (head.size() >= kPngSignature.size() &&
        std::ranges::equal(head.first(kPngSignature.size()), kPngSignature)) {
        return ImageFormat::png;
    }
    if (head.size() >= jpeg.size() && std::ranges::equal(head.first(jpeg.size()), jpeg)) {
        return ImageFormat::jpeg;
    }
    return std::nullopt;
}

}  // namespace varnelle::plughost
