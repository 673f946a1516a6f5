// SPDX-License-Identifier: MIT
// Red-first pixels (red, green, blue, alpha: the order of the web's image data) through the
// blue-first filter.
#ifndef VARNELLE_WASM_RED_FIRST_H
#define VARNELLE_WASM_RED_FIRST_H

#include <cstddef>
#include <cstdint>

namespace varnelle::wasm {

// The filter over `pixels` red-first pixels: the same bytes as converting to blue-first,
// filtering, and converting back. Destination alpha keeps its value; destination may equal source.
void process_red_first(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                       double value);

}  // namespace varnelle::wasm

#endif
