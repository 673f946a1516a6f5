// SPDX-License-Identifier: MIT
#include "image_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg_codec.h"
#include "png_codec.h"

namespace varnelle::plughost {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string system_reason() { return std::strerror(errno); }

std::vector<unsigned char> read_rest(std::FILE* file, const std::filesystem::path& path) {
    std::vector<unsigned char> bytes;
    std::error_code error;
    if (const auto size = std::filesystem::file_size(path, error); !error) bytes.reserve(size);
    std::array<unsigned char, 1 << 16> chunk;
    std::size_t count = 0;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (std::ferror(file)) throw FileError("cannot read: " + system_reason());
    return bytes;
}

}  // namespace

Image read_image(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw FileError("is a folder");
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw FileError("cannot open: " + system_reason());
    std::array<unsigned char, kSignatureBytes> head{};
    const std::size_t head_size = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get())) throw FileError("cannot read: " + system_reason());
    if (head_size == 0) throw FileError("empty file");
    const auto format = format_from_signature(std::span(head.data(), head_size));
    if (!format) throw FileError("not a PNG or JPEG file");
    std::rewind(file.get());
    if (*format == ImageFormat::png) return read_png(file.get());
    return read_jpeg(read_rest(file.get(), path));
}

void write_image(std::FILE* file, const Image& image, ImageFormat format, int quality) {
    if (format == ImageFormat::png) {
        write_png(file, image);
    } else {
        write_jpeg(file, image, quality);
    }
}

}  // namespace varnelle::plughost
