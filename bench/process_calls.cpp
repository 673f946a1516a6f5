// SPDX-License-Identifier: MIT
// What a Process call costs before its pixels, as hosts call it: a 1x1 image over and over, and a
// 24-megapixel image (6000 x 4000) filtered in place as one call, as row bands of several heights,
// as single rows, and as 64 x 64 tiles that a tiling host keeps packed one after another. Each
// module named is loaded as a host loads it and they take turns within every round, so that a
// machine's changing load falls on them alike; medians of the rounds.
//
// Usage: process_calls [--rounds N] [MODULE...]   (default: the module beside the program)
//        process_calls --once WHAT [MODULE]       one pass of WHAT (1x1, whole, tiles64, rows,
//                                                 bandsN) through run_calls, for callgrind's
//                                                 --toggle-collect, with its number of calls
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"

namespace {

constexpr std::int32_t kWidth = 6000;
constexpr std::int32_t kHeight = 4000;
constexpr std::int32_t kTile = 64;
constexpr int kSingleCalls = 100000;

struct Call {
    std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t height;
};

// The calls of one way to cover the image, or kSingleCalls of one pixel.
std::vector<Call> calls_for(const std::string& what, std::uint8_t* image, std::uint8_t* pixel) {
    std::vector<Call> calls;
    const auto bytes = [](std::int64_t pixels) { return static_cast<std::size_t>(pixels) * 4; };
    if (what == "1x1") {
        calls.assign(kSingleCalls, {pixel, 1, 1});
    } else if (what == "whole") {
        calls.push_back({image, kWidth, kHeight});
    } else if (what == "tiles64") {
        // Tiles of 64 x 64 packed one after another; the image's last 32 rows as 64 x 32 tiles.
        std::uint8_t* at = image;
        for (std::int32_t top = 0; top < kHeight; top += kTile) {
            const std::int32_t rows = std::min(kTile, kHeight - top);
            for (std::int32_t left = 0; left < kWidth; left += kTile) {
                const std::int32_t columns = std::min(kTile, kWidth - left);
                calls.push_back({at, columns, rows});
                at += bytes(std::int64_t{columns} * rows);
            }
        }
    } else if (what == "rows" || what.starts_with("bands")) {
        const std::int32_t band = what == "rows" ? 1 : std::atoi(what.c_str() + 5);
        for (std::int32_t top = 0; top < kHeight; top += band) {
            calls.push_back(
                {image + bytes(std::int64_t{top} * kWidth), kWidth, std::min(band, kHeight - top)});
        }
    }
    return calls;
}

[[gnu::noinline]] void run_calls(IPlugin* plugin, const std::vector<Call>& calls,
                                 PluginParameter* parameter) {
    for (const Call& call : calls)
        plugin->Process(call.pixels, call.pixels, call.width, call.height, parameter);
}

struct Loaded {
    std::unique_ptr<varnelle::host::LoadedModule> module;
    IPlugin* plugin;
    PluginParameter parameter{};
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

constexpr const char* kUsage =
    "usage: process_calls [--rounds N] [MODULE...]\n"
    "       process_calls --once 1x1|whole|tiles64|rows|bandsN [MODULE]\n";

bool known_way(const std::string& what) {
    if (what == "1x1" || what == "whole" || what == "tiles64" || what == "rows")
        return true;
    return what.starts_with("bands") && what.size() > 5 &&
           what.find_first_not_of("0123456789", 5) == std::string::npos &&
           std::atoi(what.c_str() + 5) > 0;
}

int run(int argc, char** argv) {
    int rounds = 15;
    std::string once;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) {
                std::fprintf(stderr, "process_calls: --rounds takes a whole number from 1\n");
                return 2;
            }
        } else if (arg == "--once" && i + 1 < argc) {
            once = argv[++i];
            if (!known_way(once)) {
                std::fprintf(stderr, "process_calls: no way of calling named %s\n%s", once.c_str(),
                             kUsage);
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "process_calls: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty())
        paths.push_back(varnelle::host::module_beside_program());
    std::vector<Loaded> modules;
    for (const auto& path : paths) {
        Loaded loaded;
        loaded.module = std::make_unique<varnelle::host::LoadedModule>(path);
        loaded.plugin = loaded.module->exports().create();
        loaded.plugin->GetParameter(&loaded.parameter, 0);
        modules.push_back(std::move(loaded));
    }
    std::vector<std::uint8_t> image(std::size_t{4} * kWidth * kHeight);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    std::uint8_t pixel[4] = {45, 128, 244, 255};

    if (!once.empty()) {
        const std::vector<Call> calls = calls_for(once, image.data(), pixel);
        run_calls(modules[0].plugin, calls, &modules[0].parameter);
        std::printf("%s: %zu calls\n", once.c_str(), calls.size());
        for (Loaded& loaded : modules)
            loaded.module->exports().release(loaded.plugin);
        return 0;
    }

    // Bands of 11, 22 and 44 rows hold about 65,536, 131,072 and 262,144 pixels.
    const char* ways[] = {"1x1",     "whole",   "tiles64", "rows",
                          "bands11", "bands22", "bands44", "bands256"};
    // times[way][module]: seconds per round.
    std::vector<std::vector<std::vector<double>>> times(
        std::size(ways), std::vector<std::vector<double>>(modules.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            const std::vector<Call> calls = calls_for(ways[w], image.data(), pixel);
            for (std::size_t m = 0; m < modules.size(); ++m) {
                const auto start = std::chrono::steady_clock::now();
                run_calls(modules[m].plugin, calls, &modules[m].parameter);
                times[w][m].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
        }
    }
    std::printf("%d rounds, medians; %d x %d in place\n", rounds, kWidth, kHeight);
    for (std::size_t m = 0; m < modules.size(); ++m) {
        std::printf("%s\n", paths[m].string().c_str());
        const double whole = median(times[1][m]);
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            const double t = median(times[w][m]);
            const std::size_t count = calls_for(ways[w], image.data(), pixel).size();
            if (w == 0) {
                std::printf("  %-9s %8.3f us a call\n", ways[w],
                            t / static_cast<double>(count) * 1e6);
            } else {
                std::printf("  %-9s %8.2f ms, %6zu calls, %.2f x one whole call\n", ways[w],
                            t * 1e3, count, t / whole);
            }
        }
    }
    for (Loaded& loaded : modules)
        loaded.module->exports().release(loaded.plugin);
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "process_calls: %s\n", error.what());
        return 1;
    }
}
