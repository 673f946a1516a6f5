/* SPDX-License-Identifier: MIT */
/* The entry points: the record's colour chosen for the order, the pixels split into one band per
 * thread, and each band filtered a step at a time. */
#include "pixel_orders.h"

#include <stdlib.h>
#include <string.h>

#include "conversions.h"
#include "thread_pool.h"

/* A step's BGRA pixels, 256 KiB, and the rows read and written stay in a 512 KiB L2 cache, and a
 * Process call (a few microseconds on a virtual machine) is spread over many pixels. */
enum { kDefaultStep = 65536 };
/* Process takes at most 2^29 pixels a call. */
#define MOST_PIXELS_A_CALL ((size_t)1 << 28)

typedef struct Filter {
    VarnelleProcessFn process;
    void* object;
    PluginParameter record;
    const PixelConversions* convert;
    size_t width;
    size_t pixels;
    size_t step;
    int bytes;     /* a pixel's: 3 or 4 */
    int red_first; /* RGBA, RGB */
    int swap_back; /* a red-first order whose results come out blue first */
    int in_place;  /* every destination row is its source row */
    int parts;
    VarnellePixelRows source;
    VarnellePixelRows destination;
    uint8_t* scratch; /* parts * step BGRA pixels, when a step is converted outside the image */
} Filter;

static uint8_t* row_at(const VarnellePixelRows* rows, size_t y) {
    if (rows->rows != NULL) {
        return rows->rows[y];
    }
    return rows->first + (ptrdiff_t)y * rows->stride;
}

/* Pixel p of an image of rows. */
static uint8_t* pixel_at(const Filter* f, const VarnellePixelRows* rows, size_t p) {
    return row_at(rows, p / f->width) + (p % f->width) * (size_t)f->bytes;
}

/* Whether pixels [p, p + n) lie packed in memory, row after row. */
static int packed(const Filter* f, const VarnellePixelRows* rows, size_t p, size_t n) {
    const size_t row_bytes = f->width * (size_t)f->bytes;
    const size_t last_row = (p + n - 1) / f->width;
    if (rows->rows == NULL) {
        return p / f->width == last_row || rows->stride == (ptrdiff_t)row_bytes;
    }
    for (size_t y = p / f->width; y < last_row; ++y) {
        if (rows->rows[y] + row_bytes != rows->rows[y + 1]) {
            return 0;
        }
    }
    return 1;
}

/* Process over n packed BGRA pixels in place, in calls Process can take. */
static void process_run(const Filter* f, uint8_t* pixels, size_t n) {
    while (n > 0) {
        const size_t count = n < MOST_PIXELS_A_CALL ? n : MOST_PIXELS_A_CALL;
        f->process(f->object, pixels, pixels, (int32_t)count, 1, &f->record);
        pixels += count * 4;
        n -= count;
    }
}

/* Converts pixels [p, p + n) of the source, row piece by row piece, into n packed BGRA pixels. */
static void gather(const Filter* f, size_t p, size_t n, uint8_t* bgra) {
    const size_t end = p + n;
    while (p < end) {
        const size_t x = p % f->width;
        const size_t count = f->width - x < end - p ? f->width - x : end - p;
        const uint8_t* from = pixel_at(f, &f->source, p);
        if (f->bytes == 3) {
            (f->red_first ? f->convert->widen_reversed : f->convert->widen)(bgra, from, count);
        } else if (f->red_first) {
            f->convert->swap_red_blue(bgra, from, count);
        } else if (bgra != from) {
            memcpy(bgra, from, count * 4);
        }
        bgra += count * 4;
        p += count;
    }
}

/* Writes n packed filtered pixels into pixels [p, p + n) of the destination. */
static void scatter(const Filter* f, size_t p, size_t n, const uint8_t* bgra) {
    const size_t end = p + n;
    while (p < end) {
        const size_t x = p % f->width;
        const size_t count = f->width - x < end - p ? f->width - x : end - p;
        uint8_t* to = pixel_at(f, &f->destination, p);
        if (f->bytes == 3) {
            (f->swap_back ? f->convert->narrow_reversed : f->convert->narrow)(to, bgra, count);
        } else if (f->swap_back) {
            f->convert->swap_red_blue(to, bgra, count);
        } else {
            memcpy(to, bgra, count * 4);
        }
        bgra += count * 4;
        p += count;
    }
}

static void filter_part(void* context, int part) {
    const Filter* f = context;
    const size_t begin = f->pixels * (size_t)part / (size_t)f->parts;
    const size_t end = f->pixels * ((size_t)part + 1) / (size_t)f->parts;
    if (begin == end) {
        return;
    }
    /* BGRA where it lies: one Process for the band. */
    if (f->bytes == 4 && !f->red_first && f->in_place &&
        packed(f, &f->destination, begin, end - begin)) {
        process_run(f, pixel_at(f, &f->destination, begin), end - begin);
        return;
    }
    uint8_t* scratch = f->scratch + (size_t)part * f->step * 4;
    for (size_t p = begin; p < end; p += f->step) {
        const size_t n = end - p < f->step ? end - p : f->step;
        if (f->bytes == 4 && packed(f, &f->destination, p, n)) {
            /* Converted into the destination's own rows, which so get the source's alpha, and
             * filtered there while they are in cache. */
            uint8_t* rows = pixel_at(f, &f->destination, p);
            gather(f, p, n, rows);
            process_run(f, rows, n);
            if (f->swap_back) {
                f->convert->swap_red_blue(rows, rows, n);
            }
        } else {
            gather(f, p, n, scratch);
            process_run(f, scratch, n);
            scatter(f, p, n, scratch);
        }
    }
}

/* Process writes its blue, green and red results into bytes 0, 1 and 2. A red-first order, whose
 * pixels were converted to BGRA, is filtered with the colour's red and blue exchanged, so that its
 * results come out in its own order. That takes a colour whose blue is a byte: Process truncates
 * the value to an integer whose bits 0-7 are red and 16-31 blue, so the value's integer part must
 * lie from 0 to 0xFFFFFF (a NaN fails the test too). Otherwise the results are swapped back. */
static int exchange_red_and_blue(PluginParameter* record) {
    if (!(record->value > -1.0 && record->value < 16777216.0)) {
        return 0;
    }
    const uint32_t t = (uint32_t)record->value;
    record->value = (double)((t & 0xFFu) << 16 | (t & 0xFF00u) | t >> 16);
    return 1;
}

static int all_rows_same(const VarnellePixelRows* a, const VarnellePixelRows* b, size_t height) {
    if (a->rows == NULL && b->rows == NULL) {
        return a->first == b->first && (height <= 1 || a->stride == b->stride);
    }
    for (size_t y = 0; y < height; ++y) {
        if (row_at(a, y) != row_at(b, y)) {
            return 0;
        }
    }
    return 1;
}

int32_t varnelle_pixels_filter(VarnelleProcessFn process, void* object,
                               const PluginParameter* parameter, int32_t order, int32_t width,
                               int32_t height, const VarnellePixelRows* source,
                               const VarnellePixelRows* destination, int32_t threads,
                               int32_t step_pixels, int32_t kernels) {
    if (order < VARNELLE_PIXELS_BGRA || order > VARNELLE_PIXELS_RGB) {
        return VARNELLE_PIXELS_BAD_ORDER;
    }
    if (width < 0 || height < 0) {
        return VARNELLE_PIXELS_BAD_SIZE;
    }
    if (kernels == -1) {
        kernels = varnelle_pixels_best_kernel();
    }
    if (!conversion_set_supported(kernels)) {
        return VARNELLE_PIXELS_BAD_KERNELS;
    }
    Filter f;
    memset(&f, 0, sizeof f);
    f.process = process;
    f.object = object;
    f.record = *parameter;
    f.convert = &kConversionSets[kernels];
    f.width = (size_t)width;
    f.pixels = (size_t)width * (size_t)height;
    f.step = step_pixels > 0 ? (size_t)step_pixels : kDefaultStep;
    f.bytes = order == VARNELLE_PIXELS_BGR || order == VARNELLE_PIXELS_RGB ? 3 : 4;
    f.red_first = order == VARNELLE_PIXELS_RGBA || order == VARNELLE_PIXELS_RGB;
    f.swap_back = f.red_first && !exchange_red_and_blue(&f.record);
    f.source = *source;
    f.destination = *destination;
    if (f.pixels == 0) {
        return VARNELLE_PIXELS_OK;
    }
    f.in_place = all_rows_same(source, destination, (size_t)height);
    /* At most one thread for each step's worth of pixels, and at least one pixel each. */
    size_t parts = threads > 1 ? (size_t)threads : 1;
    if (parts > f.pixels) {
        parts = f.pixels;
    }
    f.parts = (int)parts;
    const size_t band = (f.pixels + parts - 1) / parts;
    if (f.step > band) {
        f.step = band;
    }
    if (!(f.bytes == 4 && !f.red_first && f.in_place && packed(&f, destination, 0, f.pixels))) {
        f.scratch = malloc(parts * f.step * 4);
        if (f.scratch == NULL) {
            return VARNELLE_PIXELS_NO_MEMORY;
        }
    }
    pool_run(f.parts, filter_part, &f);
    free(f.scratch);
    return VARNELLE_PIXELS_OK;
}

const char* varnelle_pixels_kernel_name(int32_t kernels) {
    if (kernels < 0 || kernels >= kConversionSetCount) {
        return NULL;
    }
    return kConversionSets[kernels].name;
}

int32_t varnelle_pixels_kernel_supported(int32_t kernels) {
    return conversion_set_supported(kernels);
}

int32_t varnelle_pixels_best_kernel(void) {
    int32_t best = 0;
    for (int32_t k = 1; k < kConversionSetCount; ++k) {
        if (conversion_set_supported(k)) {
            best = k;
        }
    }
    return best;
}
