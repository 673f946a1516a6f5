// SPDX-License-Identifier: MIT
// The WebAssembly SIMD128 kernels: four pixels per vector, sixteen per step.
// - process_wasm_simd128_exact takes grey_level's own sequence for every pixel: single divisions,
//   double products and sums, a double root, two pixels per double vector.
// - process_wasm_simd128 takes the single-precision estimate of grey_estimate.h, with its products
//   and sums rounded one by one: WebAssembly has no fused multiply-add (the relaxed one may or may
//   not fuse, engine by engine). A step with a pixel near a step of the level takes the exact
//   sequence instead.
// Every operation here is a correctly rounded IEEE one, the same on every engine.
#include "filter/kernels.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include "filter/grey_estimate.h"
#include "filter/grey_level.h"
#include "filter/kernel_tail.h"
#include "filter/saturating_tint.h"

namespace varnelle::filter {
namespace {

constexpr std::size_t kVectorPixels = 4;
constexpr std::size_t kStepVectors = 4;
constexpr std::size_t kStepPixels = kVectorPixels * kStepVectors;
constexpr std::int32_t kAlphaMask = static_cast<std::int32_t>(0xFF000000u);

// Channel byte `k` of four pixels, as a float per 32-bit lane. One byte shuffle: an index of 16 or
// more gives 0.
v128_t channel(v128_t pixels, int k) {
    const v128_t byte = wasm_i8x16_swizzle(
        pixels,
        wasm_i8x16_make(k, -1, -1, -1, k + 4, -1, -1, -1, k + 8, -1, -1, -1, k + 12, -1, -1, -1));
    return wasm_f32x4_convert_i32x4(byte);
}

// Grey levels in the low byte of each 32-bit lane, spread into bytes 0-2 of their pixels with
// byte 3 cleared.
v128_t spread_grey(v128_t levels) {
    return wasm_i8x16_swizzle(
        levels, wasm_i8x16_make(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128));
}

// The filtered colour bytes of four pixels and the destination's own alpha bytes. One saturating
// operation for a tint that only raises or only lowers, none for neutral grey.
template <bool kRaise = true, bool kLower = true>
v128_t tinted(v128_t grey3, v128_t raise, v128_t lower, v128_t destination) {
    if constexpr (kLower) {
        grey3 = wasm_u8x16_sub_sat(grey3, lower);
    }
    if constexpr (kRaise) {
        grey3 = wasm_u8x16_add_sat(grey3, raise);
    }
    return wasm_v128_or(grey3, wasm_v128_and(destination, wasm_i32x4_splat(kAlphaMask)));
}

// ---- grey_level's own sequence ----

// Channel byte `shift / 8` of four pixels, as a float per 32-bit lane. By shifts, not the
// estimate's shuffles: the compiler then shares none of the estimate's values with the exact
// sequence, which would keep them alive through a step, beyond the registers the engine has.
v128_t exact_channel(v128_t pixels, int shift) {
    const v128_t byte = wasm_v128_and(wasm_u32x4_shr(pixels, shift), wasm_i32x4_splat(0xFF));
    return wasm_f32x4_convert_i32x4(byte);
}

// The root of the luma of the pixels in lanes 0 and 1, as grey_level takes it.
v128_t exact_root(v128_t green, v128_t red, v128_t blue) {
    v128_t sum =
        wasm_f64x2_mul(wasm_f64x2_promote_low_f32x4(green), wasm_f64x2_splat(kGreenWeight));
    sum = wasm_f64x2_add(
        sum, wasm_f64x2_mul(wasm_f64x2_promote_low_f32x4(red), wasm_f64x2_splat(kRedWeight)));
    sum = wasm_f64x2_add(
        sum, wasm_f64x2_mul(wasm_f64x2_promote_low_f32x4(blue), wasm_f64x2_splat(kBlueWeight)));
    const v128_t luma = wasm_f32x4_demote_f64x2_zero(sum);
    return wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sqrt(wasm_f64x2_promote_low_f32x4(luma)));
}

v128_t high_half(v128_t v) { return wasm_i32x4_shuffle(v, v, 2, 3, 2, 3); }

// The grey levels of four pixels, one per 32-bit lane.
v128_t exact_levels(v128_t pixels) {
    const v128_t scale = wasm_f32x4_splat(kChannelScale);
    const v128_t g = wasm_f32x4_div(exact_channel(pixels, 8), scale);
    const v128_t r = wasm_f32x4_div(exact_channel(pixels, 16), scale);
    const v128_t b = wasm_f32x4_div(exact_channel(pixels, 0), scale);
    const v128_t low = exact_root(g, r, b);
    const v128_t high = exact_root(high_half(g), high_half(r), high_half(b));
    const v128_t root = wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(root, scale));
}

// ---- The estimate ----

// The estimate's level, floor(e), and whether it is sure, for four pixels.
struct Estimate {
    v128_t level;   // whole floats 0-255
    v128_t unsure;  // all ones in the lanes of pixels near a step
};

Estimate estimate(v128_t pixels) {
    v128_t q = wasm_f32x4_mul(channel(pixels, 1), wasm_f32x4_splat(kEstimateGreen));
    q = wasm_f32x4_add(q, wasm_f32x4_mul(channel(pixels, 2), wasm_f32x4_splat(kEstimateRed)));
    q = wasm_f32x4_add(q, wasm_f32x4_mul(channel(pixels, 0), wasm_f32x4_splat(kEstimateBlue)));
    const v128_t e = wasm_f32x4_sqrt(q);
    const v128_t level = wasm_f32x4_floor(e);
    // Sure where floor(e * kEstimateLow) == floor(e), that is where e * kEstimateLow, which is
    // never above e, is not below floor(e). White's estimate, the only one of 255 or more, is sure
    // too: compared as 254, which its lower bound lies above.
    const v128_t capped = wasm_f32x4_pmin(level, wasm_f32x4_splat(kEstimateWhite - 1.0f));
    const v128_t low = wasm_f32x4_mul(e, wasm_f32x4_splat(kEstimateLow));
    return {level, wasm_f32x4_lt(low, capped)};
}

// A whole float 0-255 plus 2^23 holds it in the low byte of its bits.
v128_t level_bits(v128_t level) { return wasm_f32x4_add(level, wasm_f32x4_splat(0x1p23f)); }

// Sixteen pixels from `from` to `to`.
template <bool kRaise, bool kLower>
void estimate_step(std::uint8_t* to, const std::uint8_t* from, v128_t raise, v128_t lower) {
    v128_t in[kStepVectors];
    v128_t levels[kStepVectors];
    v128_t unsure = wasm_i32x4_splat(0);
    for (std::size_t k = 0; k < kStepVectors; ++k) {
        in[k] = wasm_v128_load(from + k * kVectorPixels * kPixelBytes);
        const Estimate e = estimate(in[k]);
        levels[k] = level_bits(e.level);
        unsure = wasm_v128_or(unsure, e.unsure);
    }
    if (wasm_v128_any_true(unsure)) [[unlikely]] {
        for (std::size_t k = 0; k < kStepVectors; ++k) {
            levels[k] = exact_levels(in[k]);
        }
    }
    for (std::size_t k = 0; k < kStepVectors; ++k) {
        std::uint8_t* at = to + k * kVectorPixels * kPixelBytes;
        const v128_t grey3 = spread_grey(levels[k]);
        wasm_v128_store(at, tinted<kRaise, kLower>(grey3, raise, lower, wasm_v128_load(at)));
    }
}

// The tint is known before the loop, so each kind gets its own.
template <bool kRaise, bool kLower>
void estimate_steps(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                    v128_t raise, v128_t lower) {
    for (std::size_t i = 0; i < pixels; i += kStepPixels) {
        estimate_step<kRaise, kLower>(destination + i * kPixelBytes, source + i * kPixelBytes,
                                      raise, lower);
    }
}

}  // namespace

void process_wasm_simd128(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                          Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const v128_t raise = wasm_i32x4_splat(static_cast<std::int32_t>(saturating.raise));
    const v128_t lower = wasm_i32x4_splat(static_cast<std::int32_t>(saturating.lower));
    const std::size_t whole = pixels / kStepPixels * kStepPixels;
    if (saturating.raise != 0 && saturating.lower != 0) {
        estimate_steps<true, true>(destination, source, whole, raise, lower);
    } else if (saturating.raise != 0) {
        estimate_steps<true, false>(destination, source, whole, raise, lower);
    } else if (saturating.lower != 0) {
        estimate_steps<false, true>(destination, source, whole, raise, lower);
    } else {
        estimate_steps<false, false>(destination, source, whole, raise, lower);
    }
    if (whole < pixels) {
        filter_tail<kStepPixels>(process_wasm_simd128, destination + whole * kPixelBytes,
                                 source + whole * kPixelBytes, pixels - whole, tint);
    }
}

void process_wasm_simd128_exact(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t pixels, Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const v128_t raise = wasm_i32x4_splat(static_cast<std::int32_t>(saturating.raise));
    const v128_t lower = wasm_i32x4_splat(static_cast<std::int32_t>(saturating.lower));
    const std::size_t whole = pixels / kVectorPixels * kVectorPixels;
    for (std::size_t i = 0; i < whole; i += kVectorPixels) {
        std::uint8_t* to = destination + i * kPixelBytes;
        const v128_t grey3 = spread_grey(exact_levels(wasm_v128_load(source + i * kPixelBytes)));
        wasm_v128_store(to, tinted(grey3, raise, lower, wasm_v128_load(to)));
    }
    if (whole < pixels) {
        filter_tail<kVectorPixels>(process_wasm_simd128_exact, destination + whole * kPixelBytes,
                                   source + whole * kPixelBytes, pixels - whole, tint);
    }
}

}  // namespace varnelle::filter

#endif
