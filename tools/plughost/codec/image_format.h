// SPDX-License-Identifier: MIT
// The file formats plughost reads and writes, and the one list of their names and extensions that
// messages and the help are made from.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnelle::plughost {

enum class ImageFormat { png, jpeg, webp, bmp, gif, tiff, heif };

// A format plughost writes: its name for --format, which is also the extension it gives an output
// named by --format, and the other extensions that choose it.
struct WritableFormat {
    ImageFormat format;
    std::string_view name;
    std::span<const std::string_view> extensions;  // lower case, the name first
};

// Every format plughost writes, in the order the help lists them.
std::span<const WritableFormat> writable_formats();

// An output's format from its extension (.png, .jpg, .jpeg, .webp, .tif, .tiff, any letter case).
std::optional<ImageFormat> format_from_extension(std::string_view path);

// The writable format called `name` (any of its extensions, any letter case).
const WritableFormat* writable_format_named(std::string_view name);

// The name of the format that the path's extension names, when plughost reads that format but
// doesn't write it (BMP, GIF, HEIC, HEIF, AVIF; any letter case): for the messages that say so.
std::optional<std::string_view> read_only_format_of(std::string_view path);

// The --format names, for messages and the help: "png, jpg, webp or tif".
std::string format_names_text();

// Bytes format_from_signature needs to tell every format apart; fewer only for a shorter file.
inline constexpr std::size_t kSignatureBytes = 18;

// An input's format from its first bytes, whatever its name says.
std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head);

// The output extensions for messages and the help: ".png, .jpg, .jpeg, .webp, .tif or .tiff".
std::string output_extensions_text();

// The formats read, for messages and the help: "PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF".
std::string input_formats_text();

}  // namespace varnelle::plughost

#endif
