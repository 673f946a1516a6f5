// SPDX-License-Identifier: MIT
#include "image_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg_codec.h"
#include "open_file.h"
#include "png_codec.h"

namespace varnelle::plughost {
namespace {

// Turns a path or a block of bytes into an Image, and an Image into bytes in a file the caller has
// opened. read_image loads the whole file and hands it to decode_image, which picks the decoder by
// the leading bytes, so a wrong extension does no harm. write_image goes by the format it is given
// and leaves the file open. Problems found here are thrown as FileError.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Call this right after the failing call, before another library call can change errno.
std::string system_reason() { return std::strerror(errno); }

std::vector<unsigned char> read_whole(std::FILE* file, const std::filesystem::path& path) {
    std::vector<unsigned char> bytes;
    std::error_code error;
    // The size only saves reallocations. The loop reads until fread gives 0, so a size that is
    // unknown or out of date changes nothing in the result.
    if (const auto size = std::filesystem::file_size(path, error); !error)
        bytes.reserve(size);
    std::array<unsigned char, 1 << 16> chunk;
    std::size_t count = 0;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        bytes.insert(bytes.end(), chunk.begin(),
                     chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart.
    if (std::ferror(file))
        throw FileError("cannot read: " + system_reason());
    return bytes;
}

}  // namespace

Image read_image(const std::filesystem::path& path, RowObserver* observer) {
    std::error_code error;
    // On some systems a folder can be opened like a file and fails only when read. A missing path
    // gives false here and is reported by the open below.
    if (std::filesystem::is_directory(path, error))
        throw FileError("is a folder");
    const File file(open_file(path, "rb"));
    if (!file)
        throw FileError("cannot open: " + system_reason());
    return decode_image(read_whole(file.get(), path), observer);
}

Image decode_image(std::span<const unsigned char> bytes, RowObserver* observer) {
    if (bytes.empty())
        throw FileError("empty file");
    const auto format = format_from_signature(bytes);
    if (!format)
        throw FileError("not a PNG or JPEG file");
    if (*format == ImageFormat::png)
        return read_png(bytes, observer);
    return read_jpeg(bytes, observer);
}

void write_image(std::FILE* file, const Image& image, ImageFormat format,
                 const EncodeOptions& options) {
    // Has to live as long as the reference below, which may refer to it.
    const ImageMetadata none;
    const ImageMetadata& metadata = options.strip ? none : image.metadata;
    if (format == ImageFormat::png) {
        write_png(file, image, metadata, options.threads);
    } else {
        write_jpeg(file, image, options.quality, metadata);
    }
}

}  // namespace varnelle::plughost
