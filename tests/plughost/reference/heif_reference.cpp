// SPDX-License-Identifier: MIT
#include "reference/heif_reference.h"

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace varnelle::test {

std::vector<Bgra> reference_heif_pixels(const std::string& file) {
    // Declared before the handle and the image, so it is freed after both of them.
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_image_handle* handle = nullptr;
    // The second call runs only if the first succeeded. When either fails there is no handle to
    // release.
    if (heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> owned_handle(
        handle, &heif_image_handle_release);
    heif_image* decoded = nullptr;
    // Asks for separate full-size R, G and B planes, so libheif does the conversion from YCbCr.
    // Null options keep its defaults, which apply the file's rotation and mirroring.
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr).code !=
        heif_error_Ok) {
        return {};
    }
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded,
                                                                           &heif_image_release);
    // Measured on the decoded image, so that the loops fit the planes after any rotation.
    const int width = heif_image_get_width(decoded, heif_channel_R);
    const int height = heif_image_get_height(decoded, heif_channel_R);
    const bool alpha = heif_image_has_channel(decoded, heif_channel_Alpha) != 0;
    struct Plane {
        const std::uint8_t* data;
        int stride;
        double max;
    };
    // The maximum is 2^bits - 1: 255 for 8 bits, 1023 for 10.
    const auto plane = [&](heif_channel channel) {
        Plane p{};
        p.data = heif_image_get_plane_readonly(decoded, channel, &p.stride);
        p.max = std::ldexp(1.0, heif_image_get_bits_per_pixel_range(decoded, channel)) - 1;
        return p;
    };
    // The stride counts bytes, whatever the sample size. Samples beyond 8 bits take two bytes, low
    // byte first, so column x starts at 2x. A 10-bit 512 becomes 512 * 255 / 1023 = 127.6, rounded
    // to 128.
    const auto sample = [](const Plane& p, int x, int y) {
        const std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
        const double v = p.max > 255 ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
        return static_cast<std::uint8_t>(std::lround(v * 255.0 / p.max));
    };
    const Plane r = plane(heif_channel_R);
    const Plane g = plane(heif_channel_G);
    const Plane b = plane(heif_channel_B);
    std::vector<Bgra> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Without an alpha plane each pixel is opaque.
            pixels.push_back({sample(b, x, y), sample(g, x, y), sample(r, x, y),
                              alpha ? sample(plane(heif_channel_Alpha), x, y) : std::uint8_t{255}});
        }
    }
    return pixels;
}

std::string heif_seed(const std::string& name) {
    return file_bytes(std::filesystem::path(VARNELLE_SOURCE_DIR) / "fuzz/corpus/heif_load_fuzzer" /
                      name);
}

}  // namespace varnelle::test
