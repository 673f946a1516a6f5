// SPDX-License-Identifier: MIT
// Filters one image in place as row bands on several threads, each band one Process call.
#ifndef VARNELLE_PLUGHOST_BANDED_PROCESS_H
#define VARNELLE_PLUGHOST_BANDED_PROCESS_H

#include <cstdint>
#include <vector>

#include "codec/image.h"
#include "varnelle/iplugin.h"

namespace varnelle::plughost {

struct RowBand {
    std::int32_t first_row;
    std::int32_t rows;
};

// At most `bands` bands of whole rows, in order, covering every row once; sizes differ by at most
// one row. No band is empty, so fewer bands come back for a short image.
std::vector<RowBand> split_rows(std::int32_t height, unsigned bands);

// The bands run at once, one per thread. The result equals one Process call over the whole image:
// the filter works on each pixel alone. A module that answers that it needs the whole image, has a
// border, or is not thread-safe gets a single call.
void process_in_bands(IPlugin& plugin, Image& image, const PluginParameter& parameter,
                      unsigned jobs);

}  // namespace varnelle::plughost

#endif
