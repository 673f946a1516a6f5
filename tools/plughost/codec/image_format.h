// SPDX-License-Identifier: MIT
// The file formats plughost reads and writes.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H

#include <optional>
#include <span>
#include <string_view>

namespace varnelle::plughost {

enum class ImageFormat { png, jpeg };

// An output's format from its extension (.png, .jpg, .jpeg, any letter case).
std::optional<ImageFormat> format_from_extension(std::string_view path);

// An input's format from its first bytes, whatever its name says.
std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head);

}  // namespace varnelle::plughost

#endif
