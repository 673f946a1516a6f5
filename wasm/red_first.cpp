// SPDX-License-Identifier: MIT
#include "red_first.h"

#include "filter/filter.h"
#include "filter/kernels.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace varnelle::wasm {
namespace {

// Bytes 0 and 2 of every pixel exchanged from source into destination; destination alpha stays.
void exchange_red_blue(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
    std::size_t i = 0;
#if defined(__wasm_simd128__)
    const v128_t alpha = wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000u));
    for (; i + 4 <= pixels; i += 4) {
        const v128_t in = wasm_v128_load(source + i * filter::kPixelBytes);
        const v128_t exchanged =
            wasm_i8x16_shuffle(in, in, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        std::uint8_t* to = destination + i * filter::kPixelBytes;
        wasm_v128_store(to, wasm_v128_bitselect(wasm_v128_load(to), exchanged, alpha));
    }
#endif
    for (; i < pixels; ++i) {
        const std::uint8_t* from = source + i * filter::kPixelBytes;
        std::uint8_t* to = destination + i * filter::kPixelBytes;
        // Both bytes are read before either is written, for destination == source.
        const std::uint8_t first = from[0];
        const std::uint8_t third = from[2];
        to[0] = third;
        to[1] = from[1];
        to[2] = first;
    }
}

}  // namespace

void process_red_first(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                       double value) {
    const filter::Tint tint = filter::tint_from_value(value);
    // In the destination the pixels are blue-first, so the grey pass reads each channel where it
    // expects it. Every colour byte then holds the grey level, and the tint pass, which writes
    // byte 0 with the blue offset and byte 2 with the red one, writes red-first bytes when given
    // the two offsets exchanged.
    exchange_red_blue(destination, source, pixels);
    const filter::Tint exchanged{tint.blue, tint.green, tint.red};
    filter::choose_kernel(filter::cpu_features()).run(destination, destination, pixels, exchanged);
}

}  // namespace varnelle::wasm
