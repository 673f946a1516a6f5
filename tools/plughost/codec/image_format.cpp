// SPDX-License-Identifier: MIT
#include "codec/image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "codec/png_chunks.h"

namespace varnelle::plughost {

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string extension(path.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "png")
        return ImageFormat::png;
    if (extension == "jpg" || extension == "jpeg")
        return ImageFormat::jpeg;
    return std::nullopt;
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
