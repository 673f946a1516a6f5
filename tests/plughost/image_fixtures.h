// SPDX-License-Identifier: MIT
// Small images made and read in tests, and a scratch folder per test.
#ifndef VARNELLE_TESTS_PLUGHOST_IMAGE_FIXTURES_H
#define VARNELLE_TESTS_PLUGHOST_IMAGE_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/image.h"
#include "platform/output_stream.h"

namespace varnelle::test {

struct Bgra {
    std::uint8_t blue, green, red, alpha;
    bool operator==(const Bgra&) const = default;
};

// A pixel whose grey level is exactly 128: it takes the chosen colour unchanged.
inline constexpr Bgra kGrey128{40, 86, 0, 255};

plughost::Image make_image(std::int32_t width, std::int32_t height,
                           const std::vector<Bgra>& pixels);
plughost::Image noise_image(std::int32_t width, std::int32_t height, std::uint32_t seed);
std::vector<Bgra> pixels_of(const plughost::Image& image);

void write_png_file(const std::filesystem::path& path, const plughost::Image& image);
void write_jpeg_file(const std::filesystem::path& path, const plughost::Image& image);
plughost::Image read_image_file(const std::filesystem::path& path);
// An image file's bytes held in a string, decoded as plughost decodes a file.
plughost::Image decode_bytes(const std::string& file);
// The FileError's message that decoding them gives, "" when they decode.
std::string decode_error(const std::string& file);

// Every alpha set to 255, in the pixels the image shares with its copies.
plughost::Image opaque(plughost::Image image);

// An encoder's output collected in memory.
class StringOutput final : public plughost::OutputStream {
public:
    void write(const void* data, std::size_t size) override {
        bytes.append(static_cast<const char*>(data), size);
    }
    std::string bytes;
};

std::string file_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A PNG holding only a header that claims width x height pixels.
std::string png_header_only(std::uint32_t width, std::uint32_t height);

// A 1 x 1 16-bit greyscale PNG with no gamma or colour-space chunk.
std::string png_grey16(std::uint16_t level);

// Names in a folder as UTF-8, sorted.
std::vector<std::string> folder_listing(const std::filesystem::path& folder);

// A fresh folder for the running test, removed afterwards.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir_;
};

}  // namespace varnelle::test

#endif
