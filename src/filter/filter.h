// SPDX-License-Identifier: MIT
// The tinted greyscale filter behind IPlugin::Process.
#ifndef VARNELLE_FILTER_FILTER_H
#define VARNELLE_FILTER_FILTER_H

#include <cstddef>
#include <cstdint>

#include "filter/tint.h"

namespace varnelle::filter {

// Bytes per pixel: blue, green, red, alpha.
inline constexpr std::size_t kPixelBytes = 4;

// The reference kernel over `pixels` packed pixels: a grey pass over all of them, then a tint pass
// that reads the grey back from the destination. destination may equal source.
void process_scalar(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                    Tint tint);

// The whole filter: decodes value, then filters width x height pixels. Non-positive sizes touch
// neither buffer.
void process_image(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                   std::int32_t height, double value);

}  // namespace varnelle::filter

#endif
