// SPDX-License-Identifier: MIT
#include "banded_process.h"

#include <algorithm>
#include <thread>

namespace varnelle::plughost {

// Cuts the image height into bands of whole rows and filters them in place, each through its own
// Process call, with the calling thread working on the first band beside its helpers.
std::vector<RowBand> split_rows(std::int32_t height, unsigned bands) {
    std::vector<RowBand> result;
    if (height <= 0 || bands == 0)
        return result;
    const auto count = static_cast<std::int32_t>(
        std::min<std::uint64_t>(bands, static_cast<std::uint64_t>(height)));
    // Height 10 in 4 bands gives base 2 and extra 2: bands of 3, 3, 2 and 2 rows, starting at rows
    // 0, 3, 6 and 8.
    const std::int32_t base = height / count;
    const std::int32_t extra = height % count;
    std::int32_t row = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t rows = base + (i < extra ? 1 : 0);
        result.push_back({row, rows});
        row += rows;
    }
    return result;
}

void process_in_bands(IPlugin& plugin, Image& image, const PluginParameter& parameter,
                      unsigned jobs) {
    // Positions 11, 15 and 17 of the operation table.
    const bool bands_allowed =
        plugin.NeedsWholeImage() == 0 && plugin.GetBorderSize() == 0 && plugin.IsThreadSafe() != 0;
    const std::vector<RowBand> bands = split_rows(image.height, bands_allowed ? jobs : 1);
    auto run = [&](const RowBand& band) {
        std::uint8_t* rows =
            image.pixels.get() + static_cast<std::size_t>(band.first_row) * image.stride();
        plugin.Process(rows, rows, image.width, band.rows, &parameter);
    };
    {
        // Each worker's copy of run refers to locals of this call, so the workers must join before
        // it returns.
        std::vector<std::jthread> workers;
        workers.reserve(bands.size());
        for (std::size_t i = 1; i < bands.size(); ++i) {
            workers.emplace_back(run, bands[i]);
        }
        if (!bands.empty())
            run(bands[0]);
    }  // joins every worker
}

}  // namespace varnelle::plughost
