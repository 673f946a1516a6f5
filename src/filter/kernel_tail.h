// SPDX-License-Identifier: MIT
// The last pixels of an image for kernels that work in whole vectors.
#ifndef VARNELLE_FILTER_KERNEL_TAIL_H
#define VARNELLE_FILTER_KERNEL_TAIL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "filter/kernels.h"

namespace varnelle::filter {

// Filters the last `rest` (fewer than Lanes) pixels by running `kernel` over one whole block of
// Lanes pixels on the stack, so nothing past either buffer is read or written. Only the colour
// bytes go back: destination alpha keeps its bytes.
template <std::size_t Lanes>
void filter_tail(KernelFunction kernel, std::uint8_t* destination, const std::uint8_t* source,
                 std::size_t rest, Tint tint) {
    std::uint8_t block[Lanes * kPixelBytes] = {};
    std::memcpy(block, source, rest * kPixelBytes);
    kernel(block, block, Lanes, tint);
    for (std::size_t k = 0; k < rest; ++k) {
        std::memcpy(destination + k * kPixelBytes, block + k * kPixelBytes, 3);
    }
}

}  // namespace varnelle::filter

#endif
