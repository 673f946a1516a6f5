// SPDX-License-Identifier: MIT
#include "image_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "codec/image_file.h"
#include "codec/jpeg_codec.h"
#include "codec/png_codec.h"
#include "platform/open_file.h"
#include "platform/path_text.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;

// Builds small images from pixel vectors, passes them through the plughost codecs to and from
// files, and gives each test a scratch folder. The encoders write through write_with, which opens
// and closes the file around them. The hand-made PNGs skip the encoder: their chunks are framed by
// png_chunk from a big-endian length and the bitwise CRC-32 here, so a test can choose header
// fields freely. ScratchFolderTest makes its folder before the test body runs and removes it
// afterwards.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The braces pick the initializer-list constructor, so the string has exactly four bytes, zeros
// included: 1 gives 00 00 00 01.
std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone, but the CRC covers type and data. An empty IEND therefore has
// length 0 and a CRC over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data +
           big_endian(crc32(type + data));
}

template <typename Write>
void write_with(const fs::path& path, Write write) {
    std::FILE* file = plughost::open_file(path, "wb");
    // A failed ASSERT returns from write_with only: the test is marked failed, but its body goes
    // on after the call.
    ASSERT_NE(file, nullptr) << path;
    plughost::StdioOutput out(file);
    write(out);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    ASSERT_EQ(std::fclose(file), 0);
}

}  // namespace

plughost::Image make_image(std::int32_t width, std::int32_t height,
                           const std::vector<Bgra>& pixels) {
    plughost::Image image = plughost::allocate_image(static_cast<std::uint64_t>(width),
                                                     static_cast<std::uint64_t>(height));
    // Copies raw bytes, so Bgra's field order must match the image's, and pixels must hold at
    // least stride() * height bytes.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(pixels.data()), image.stride() * height,
                image.pixels.get());
    return image;
}

// The standard fixes mt19937's output, so a seed gives the same picture everywhere. A draw of
// 0x11223344 becomes blue 0x44, green 0x33, red 0x22, alpha 0x11.
plughost::Image noise_image(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Bgra> pixels(static_cast<std::size_t>(width) * height);
    for (Bgra& p : pixels) {
        const std::uint32_t bits = random();
        p = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
             static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    }
    return make_image(width, height, pixels);
}

std::vector<Bgra> pixels_of(const plughost::Image& image) {
    std::vector<Bgra> pixels(static_cast<std::size_t>(image.width) * image.height);
    // The vector is sized by width and the copy by stride(), so this relies on rows without
    // padding.
    std::copy_n(image.pixels.get(), image.stride() * image.height,
                reinterpret_cast<std::uint8_t*>(pixels.data()));
    return pixels;
}

void write_png_file(const fs::path& path, const plughost::Image& image) {
    write_with(path, [&](plughost::OutputStream& out) { plughost::write_png(out, image, {}, 1); });
}

void write_jpeg_file(const fs::path& path, const plughost::Image& image) {
    write_with(path,
               [&](plughost::OutputStream& out) { plughost::write_jpeg(out, image, 95, {}); });
}

plughost::Image read_image_file(const fs::path& path) { return plughost::read_image(path); }

plughost::Image decode_bytes(const std::string& file) {
    return plughost::decode_image(
        std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
}

// Only FileError becomes text; another exception type passes on to the test.
std::string decode_error(const std::string& file) {
    try {
        decode_bytes(file);
    } catch (const plughost::FileError& error) {
        return error.what();
    }
    return "";
}

plughost::Image opaque(plughost::Image image) {
    // Alpha is the fourth byte of each pixel: with a stride of 8 and one row, bytes 3 and 7 are
    // set.
    for (std::size_t i = 3; i < image.stride() * static_cast<std::size_t>(image.height); i += 4)
        image.pixels[i] = 255;
    return image;
}

// A file that can't be opened gives "", just as an empty one does.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file can be read back as
    // soon as this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
    // 8-bit RGBA, no interlace.
    const std::string header =
        big_endian(width) + big_endian(height) + std::string("\x08\x06\0\0\0", 5);
    // begin_read stops at the first IDAT; its contents never get read.
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", "") +
           png_chunk("IEND", "");
}

std::string png_grey16(std::uint16_t level) {
    // The explicit length 5 keeps the zero bytes, which would otherwise end the literal early.
    const std::string header = big_endian(1) + big_endian(1) + std::string("\x10\x00\0\0\0", 5);
    // One row: filter byte 0, then the sample, big-endian.
    const std::string row{'\0', static_cast<char>(level >> 8), static_cast<char>(level & 0xFF)};
    // Adler-32 of the row, which ends the zlib stream. For level 0x8000 the row is 00 80 00, so a
    // ends at 129, b at 259, and the stream ends in 01 03 00 81.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char c : row) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    // A zlib stream holding one stored deflate block: no compressor needed.
    const std::string zlib =
        std::string("\x78\x01\x01\x03\x00\xfc\xff", 7) + row + big_endian((b << 16) | a);
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", zlib) +
           png_chunk("IEND", "");
}

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(plughost::utf8_of(entry.path().filename()));
    }
    // directory_iterator promises no order, so sorting makes listings comparable.
    std::ranges::sort(names);
    return names;
}

void ScratchFolderTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised tests have "/" in their names, which would otherwise split the name into
    // nested folders.
    std::ranges::replace(name, '/', '-');
    dir_ = fs::temp_directory_path() / ("plughost-" + std::to_string(getpid()) + "-" + name);
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void ScratchFolderTest::TearDown() {
    std::error_code ignored;
    // With an error_code the removal doesn't throw, so a failed clean-up doesn't fail the test.
    fs::remove_all(dir_, ignored);
}

}  // namespace varnelle::test
