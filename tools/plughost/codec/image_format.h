// SPDX-License-Identifier: MIT
// The file formats plughost reads and writes: one entry each, defined beside its reader, and the
// one table of them. The lists that messages and the help give, the telling of an input's format
// from its first bytes, and the choice of reader and writer all come from the table.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_FORMAT_H

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/decode_budget.h"
#include "codec/encode_options.h"
#include "codec/image.h"
#include "codec/row_observer.h"
#include "codec/streamed_writer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

enum class ImageFormat { png, jpeg, webp, bmp, gif, tiff, heif };

// Bytes a signature test is given to tell every format apart; fewer only for a shorter file.
inline constexpr std::size_t kSignatureBytes = 18;

struct FormatEntry {
    ImageFormat format;
    // In the names of its files in the code and the tests: "png" for png_read.cpp, png_test.cpp.
    std::string_view id;
    // As messages and the help name it: "PNG", "HEIC/AVIF".
    std::string_view name;
    // The extensions that name it, lower case. A written format's first is its name for --format
    // and the extension an output named by --format gets.
    std::span<const std::string_view> extensions;
    // Whether a file that starts with these bytes is of this format.
    bool (*has_signature)(std::span<const unsigned char> head);
    // Decodes the file (the observer, if any, as RowObserver says; a reader that reports no rows
    // ignores it). Throws FileError, or what the source or the observer throws.
    Image (*read)(ImageSource& source, RowObserver* observer, const DecodeLimits& limits);
    // What `read` does with up to `threads` threads, for a format whose decoders share their work
    // (HEIF's); none when the format is decoded on the calling thread alone.
    Image (*read_on_threads)(ImageSource& source, const DecodeLimits& limits,
                             unsigned threads) = nullptr;
    // Writes the image with `metadata`; none when the format is read, not written. Throws
    // FileError.
    void (*write)(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                  const EncodeOptions& options);
    // A writer that takes the rows as any reader fills them, and the fewest threads it is worth
    // starting with; none when the image is only ever written whole.
    StreamedWriterMaker streamed_writer = nullptr;
    unsigned streamed_writer_threads = 1;

    bool written() const { return write != nullptr; }
    // A written format's name for --format.
    std::string_view option_name() const { return extensions.front(); }
};

// Every format, in the order the help and messages list them.
std::span<const FormatEntry* const> image_formats();

const FormatEntry& format_entry(ImageFormat format);

// Whether `head` holds `bytes` from offset `at`: for the signature tests.
bool has_bytes_at(std::span<const unsigned char> head, std::size_t at, std::string_view bytes);

// An output's format from its extension (.png, .jpg, .jpeg, .webp, .tif, .tiff, any letter case):
// the formats written alone.
std::optional<ImageFormat> format_from_extension(std::string_view path);

// The written format called `name` (any of its extensions, any letter case).
const FormatEntry* writable_format_named(std::string_view name);

// The extension of the path in upper case when it names a format that plughost reads but doesn't
// write ("BMP", "GIF", "HEIC", "HEIF", "AVIF"; any letter case): for the messages that say so.
std::optional<std::string> read_only_format_of(std::string_view path);

// The --format names, for messages and the help: "png, jpg, webp or tif".
std::string format_names_text();

// An input's format from its first bytes, whatever its name says.
std::optional<ImageFormat> format_from_signature(std::span<const unsigned char> head);

// The output extensions for messages and the help: ".png, .jpg, .jpeg, .webp, .tif or .tiff".
std::string output_extensions_text();

// The formats read, for messages and the help: "PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF".
std::string input_formats_text();

}  // namespace varnelle::plughost

#endif
