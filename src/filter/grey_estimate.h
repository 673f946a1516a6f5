// SPDX-License-Identifier: MIT
// A fast single-precision estimate of the grey level, for the vector kernels. The level is
// trunc(y) for y, the product that grey_level truncates. The estimate e = sqrt(q), with
// q = fma(green, kEstimateGreen, fma(red, kEstimateRed, blue * kEstimateBlue)) in single precision
// (the FMA kernels), or q = green * kEstimateGreen + red * kEstimateRed + blue * kEstimateBlue with
// each product and sum rounded to float in that order (the WebAssembly kernel, which has no fused
// multiply-add), never lies below y and lies less than a fraction kEstimateWidth above it:
//     e * kEstimateLow <= y <= e, with e * kEstimateLow rounded as one float product.
// So wherever trunc(e * kEstimateLow) == trunc(e), that is the grey level. Elsewhere the estimate
// lies within the bound of a step, and the kernels evaluate grey_level's own sequence: for 1,761 of
// the 16,777,216 colours with fused operations, 1,757 with separate ones. The bound is proved for
// every colour and both sequences by tests/filter/grey_estimate_test.
#ifndef VARNELLE_FILTER_GREY_ESTIMATE_H
#define VARNELLE_FILTER_GREY_ESTIMATE_H

namespace varnelle::filter {

// y = 255 x sqrt(luma) = sqrt(255 x (0.7152 G + 0.2126 R + 0.0722 B)): each weight times 255,
// raised by about 5e-7 before rounding to float so that the estimate errs upward only.
inline constexpr float kEstimateGreen = 0x1.6cc09p+7f;  // 182.3761, from 0.7152 x 255 = 182.376
inline constexpr float kEstimateRed = 0x1.b1b448p+5f;   // 54.21303, from 0.2126 x 255 = 54.213
inline constexpr float kEstimateBlue = 0x1.26937ep+4f;  // 18.41101, from 0.0722 x 255 = 18.411

// The bound on the estimate's error, relative: 10 units of 2^-24; the largest error over all
// colours is just under 8.
inline constexpr float kEstimateWidth = 10 * 0x1p-24f;
inline constexpr float kEstimateLow = 1.0f - kEstimateWidth;  // exact: floats below 1 step by 2^-24

// Only white (grey level 255, where y is exactly 255) has an estimate of 255 or more; it is sure
// without the exact sequence, which pure white areas would otherwise take for every block.
inline constexpr float kEstimateWhite = 255.0f;

}  // namespace varnelle::filter

#endif
