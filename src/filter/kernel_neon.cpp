// SPDX-License-Identifier: MIT
// The NEON kernel, for every AArch64 CPU: sixteen pixels per step, loaded as four planes (blue,
// green, red, alpha) of sixteen bytes. The grey level comes from the single-precision estimate of
// grey_estimate.h, whose operations (multiply, fused multiply-add, square root) are correctly
// rounded here as on x86; a block with a pixel near a step takes grey_level's own sequence instead.
#include "filter/kernels.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "filter/grey_estimate.h"
#include "filter/grey_level.h"
#include "filter/kernel_tail.h"
#include "filter/saturating_tint.h"

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 16;

// One plane of sixteen bytes as four vectors of four 32-bit lanes, in pixel order.
struct Widened {
    uint32x4_t part[4];
};

Widened widen(uint8x16_t plane) {
    const uint16x8_t low = vmovl_u8(vget_low_u8(plane));
    const uint16x8_t high = vmovl_high_u8(plane);
    return {{vmovl_u16(vget_low_u16(low)), vmovl_high_u16(low), vmovl_u16(vget_low_u16(high)),
             vmovl_high_u16(high)}};
}

// Sixteen levels, each below 256, back into one byte plane.
uint8x16_t narrow(const uint32x4_t (&levels)[4]) {
    const uint16x8_t low = vmovn_high_u32(vmovn_u32(levels[0]), levels[1]);
    const uint16x8_t high = vmovn_high_u32(vmovn_u32(levels[2]), levels[3]);
    return vmovn_high_u16(vmovn_u16(low), high);
}

// ---- grey_level's own sequence, for blocks with a pixel near a step ----

// The root of the luma of two pixels, as grey_level takes it.
float64x2_t exact_root(float64x2_t green, float64x2_t red, float64x2_t blue) {
    float64x2_t sum = vmulq_f64(green, vdupq_n_f64(kGreenWeight));
    sum = vaddq_f64(sum, vmulq_f64(red, vdupq_n_f64(kRedWeight)));
    sum = vaddq_f64(sum, vmulq_f64(blue, vdupq_n_f64(kBlueWeight)));
    const float32x2_t luma = vcvt_f32_f64(sum);
    return vsqrtq_f64(vcvt_f64_f32(luma));
}

// The grey levels of four pixels.
uint32x4_t exact_levels(uint32x4_t green, uint32x4_t red, uint32x4_t blue) {
    const float32x4_t scale = vdupq_n_f32(kChannelScale);
    const float32x4_t g = vdivq_f32(vcvtq_f32_u32(green), scale);
    const float32x4_t r = vdivq_f32(vcvtq_f32_u32(red), scale);
    const float32x4_t b = vdivq_f32(vcvtq_f32_u32(blue), scale);
    const float64x2_t low = exact_root(vcvt_f64_f32(vget_low_f32(g)), vcvt_f64_f32(vget_low_f32(r)),
                                       vcvt_f64_f32(vget_low_f32(b)));
    const float64x2_t high =
        exact_root(vcvt_high_f64_f32(g), vcvt_high_f64_f32(r), vcvt_high_f64_f32(b));
    const float32x4_t root = vcvt_high_f32_f64(vcvt_f32_f64(low), high);
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    return vcvtq_u32_f32(vmulq_f32(root, scale));
}

// Out of line: rare, and it would crowd the loop's registers.
[[gnu::noinline]] uint8x16_t exact_grey(uint8x16_t green, uint8x16_t red, uint8x16_t blue) {
    const Widened g = widen(green);
    const Widened r = widen(red);
    const Widened b = widen(blue);
    uint32x4_t levels[4];
    for (int k = 0; k < 4; ++k) {
        levels[k] = exact_levels(g.part[k], r.part[k], b.part[k]);
    }
    return narrow(levels);
}

// ---- The estimate ----

// The grey levels of sixteen pixels, from their three colour planes. Inlined, so that its constants
// stay in registers across the loop.
[[gnu::always_inline]] inline uint8x16_t grey_levels(uint8x16_t green, uint8x16_t red,
                                                     uint8x16_t blue) {
    const Widened g = widen(green);
    const Widened r = widen(red);
    const Widened b = widen(blue);
    uint32x4_t levels[4];
    uint32x4_t sure = vdupq_n_u32(~0u);
    for (int k = 0; k < 4; ++k) {
        float32x4_t q = vmulq_f32(vcvtq_f32_u32(b.part[k]), vdupq_n_f32(kEstimateBlue));
        q = vfmaq_f32(q, vcvtq_f32_u32(r.part[k]), vdupq_n_f32(kEstimateRed));
        q = vfmaq_f32(q, vcvtq_f32_u32(g.part[k]), vdupq_n_f32(kEstimateGreen));
        const float32x4_t estimate = vsqrtq_f32(q);
        // The estimate is below 256, so both conversions are in range.
        levels[k] = vcvtq_u32_f32(estimate);
        const uint32x4_t low = vcvtq_u32_f32(vmulq_f32(estimate, vdupq_n_f32(kEstimateLow)));
        const uint32x4_t white = vcgeq_f32(estimate, vdupq_n_f32(kEstimateWhite));
        sure = vandq_u32(sure, vorrq_u32(vceqq_u32(levels[k], low), white));
    }
    if (vminvq_u32(sure) == 0) [[unlikely]] {
        return exact_grey(green, red, blue);
    }
    return narrow(levels);
}

}  // namespace

void process_neon(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    // Per channel, in the order of the planes: blue, green, red.
    uint8x16_t raise[3];
    uint8x16_t lower[3];
    for (int c = 0; c < 3; ++c) {
        raise[c] = vdupq_n_u8(static_cast<std::uint8_t>(saturating.raise >> (8 * c)));
        lower[c] = vdupq_n_u8(static_cast<std::uint8_t>(saturating.lower >> (8 * c)));
    }
    const std::size_t whole = pixels / kLanes * kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        const uint8x16x4_t in = vld4q_u8(source + i * kPixelBytes);
        const uint8x16_t grey = grey_levels(in.val[1], in.val[2], in.val[0]);
        // Whole pixels are stored, so the destination alpha goes back as it was loaded.
        uint8x16x4_t out = vld4q_u8(destination + i * kPixelBytes);
        for (int c = 0; c < 3; ++c) {
            out.val[c] = vqaddq_u8(vqsubq_u8(grey, lower[c]), raise[c]);
        }
        vst4q_u8(destination + i * kPixelBytes, out);
    }
    if (whole < pixels) {
        filter_tail<kLanes>(process_neon, destination + whole * kPixelBytes,
                            source + whole * kPixelBytes, pixels - whole, tint);
    }
}

}  // namespace varnelle::filter

#endif
