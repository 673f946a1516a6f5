/* SPDX-License-Identifier: MIT */
/* Filters images in the channel orders callers hold (BGRA, RGBA, BGR, RGB), with any row layout,
 * through a module's Process, which takes packed BGRA rows alone. Pixels are converted a
 * cache-sized step at a time around large Process calls, on a pool of threads that outlives each
 * call.
 *
 * A plain C interface, for callers in any language (Python's ctypes): no structure here but the
 * row description, and nothing allocated that the caller frees. Every function may be called from
 * any thread, also at the same time. The pool's threads stay until the process ends, so the
 * library is never unloaded once it has run one. */
#ifndef VARNELLE_PIXEL_ORDERS_H
#define VARNELLE_PIXEL_ORDERS_H

#include <stddef.h>
#include <stdint.h>

#include "varnelle/plugin_parameter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel orders: the bytes of one pixel, first to last. */
enum {
    VARNELLE_PIXELS_BGRA = 0,
    VARNELLE_PIXELS_RGBA = 1,
    VARNELLE_PIXELS_BGR = 2,
    VARNELLE_PIXELS_RGB = 3
};

/* Answers of varnelle_pixels_filter. */
enum {
    VARNELLE_PIXELS_OK = 0,
    VARNELLE_PIXELS_BAD_ORDER = 1,
    VARNELLE_PIXELS_BAD_SIZE = 2,
    VARNELLE_PIXELS_BAD_KERNELS = 3,
    VARNELLE_PIXELS_NO_MEMORY = 4
};

/* Where an image's rows are: each row's pixels lie packed, width of them. */
typedef struct VarnellePixelRows {
    uint8_t* first;   /* row 0, when rows is null */
    ptrdiff_t stride; /* bytes from one row's start to the next's, when rows is null; any sign */
    uint8_t* const* rows; /* when not null: the address of each row, height of them */
} VarnellePixelRows;

/* IPlugin::Process called through the object's table: the object first. */
typedef void (*VarnelleProcessFn)(void* object, uint8_t* destination, const uint8_t* source,
                                  int32_t width, int32_t height, const PluginParameter* parameters);

/* Filters source into destination, both width x height pixels in `order`, as Process filters BGRA:
 * the result's blue, green and red from Process, its alpha the source's (BGRA, RGBA). destination
 * may be source (the same address for every row: in place); a partial overlap has no defined
 * result. `parameter` is the record Process reads; it is copied, never written.
 *
 * threads: how many threads share the pixels (the calling thread is one; below 1: one). Every
 * Process call covers step_pixels pixels (below 1: 65,536) but a band's last, or a whole band when
 * no conversion is needed. kernels: the conversions to use (varnelle_pixels_kernel_name), or -1
 * for the fastest this processor runs.
 *
 * Answers VARNELLE_PIXELS_OK, or another answer with nothing touched: an unknown order, a negative
 * size, a kernel set that is unknown or not supported here, or no memory for the conversion
 * buffers. */
int32_t varnelle_pixels_filter(VarnelleProcessFn process, void* object,
                               const PluginParameter* parameter, int32_t order, int32_t width,
                               int32_t height, const VarnellePixelRows* source,
                               const VarnellePixelRows* destination, int32_t threads,
                               int32_t step_pixels, int32_t kernels);

/* The kernel sets by number, slowest first: "scalar", then the vector ones of this build. Null past
 * the last. */
const char* varnelle_pixels_kernel_name(int32_t kernels);
/* 1 if this processor runs kernel set `kernels`, else 0. */
int32_t varnelle_pixels_kernel_supported(int32_t kernels);
/* The number of the fastest kernel set this processor runs: what kernels = -1 takes. */
int32_t varnelle_pixels_best_kernel(void);

#ifdef __cplusplus
}
#endif

#endif
