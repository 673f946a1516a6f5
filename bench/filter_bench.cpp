// SPDX-License-Identifier: MIT
// Megapixels per second of Process through the loaded module and of every kernel this CPU runs,
// on 1- and 24-megapixel images, from a source into a destination and in place, with memcpy of the
// same bytes as the memory bandwidth limit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/kernels.h"
#include "filter/tint.h"
#include "hostlib/module_loader.h"

namespace {

using varnelle::filter::Kernel;

// The module and the bare kernels both get this value, so their figures are for the same tint.
constexpr double kInitialColor = 1327728.0;  // 0x144270

// Allocated and written once before any timing: the first touch of fresh memory would otherwise
// cost more than the filter.
struct Image {
    const char* name;
    // width and height stay declared above the buffers: members are initialised in declaration
    // order, and the buffers' sizes come from pixels(), which reads both.
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> destination;
    std::vector<std::uint8_t> in_place;  // filtered in place, refilled from source between runs

    Image(const char* image_name, std::int32_t w, std::int32_t h)
        : name(image_name), width(w), height(h), source(pixels() * 4), destination(pixels() * 4) {
        // The fixed seed gives the same picture on every run, so figures from separate runs
        // compare.
        std::mt19937 engine(1);
        for (auto& byte : source) {
            byte = static_cast<std::uint8_t>(engine());
        }
        std::memset(destination.data(), 0, destination.size());
        in_place = source;
    }

    // Untimed. Filtering a filtered picture over and over would converge on a few colours.
    void refill(benchmark::State& state) {
        state.PauseTiming();
        std::memcpy(in_place.data(), source.data(), source.size());
        state.ResumeTiming();
    }
    std::size_t pixels() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// kIsRate divides the total by the elapsed time, from which refill's pauses are left out. For
// example, 100 iterations of the 1024 x 1024 image are 104.86 megapixels; in 0.05 s that reports
// about 2097 Mpx/s.
void count_pixels(benchmark::State& state, const Image& image) {
    state.counters["Mpx/s"] = benchmark::Counter(
        static_cast<double>(image.pixels()) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}

// Borrowed pointers into an Image's vectors, good only while that Image lives and its vectors are
// not resized.
struct Buffers {
    std::uint8_t* destination;
    const std::uint8_t* source;
};

Buffers buffers_of(Image& image, bool in_place) {
    if (in_place) {
        return {image.in_place.data(), image.in_place.data()};
    }
    return {image.destination.data(), image.source.data()};
}

void run_module(benchmark::State& state, Image& image, bool in_place, IPlugin* plugin) {
    PluginParameter parameter{};
    // The plugin fills in its own description of parameter 0 first; only the value is then
    // replaced.
    plugin->GetParameter(&parameter, 0);
    parameter.value = kInitialColor;
    const Buffers buffers = buffers_of(image, in_place);
    for (auto _ : state) {
        if (in_place) {
            image.refill(state);
        }
        plugin->Process(buffers.destination, buffers.source, image.width, image.height, &parameter);
        // Makes the compiler treat the written pixels as read, so it cannot drop the work as
        // unused.
        benchmark::ClobberMemory();
    }
    count_pixels(state, image);
}

void run_kernel(benchmark::State& state, Image& image, bool in_place, Kernel kernel) {
    // Worked out once, outside the timed loop, so that the figure is the kernel's alone.
    const varnelle::filter::Tint tint = varnelle::filter::tint_from_value(kInitialColor);
    const Buffers buffers = buffers_of(image, in_place);
    for (auto _ : state) {
        if (in_place) {
            image.refill(state);
        }
        kernel.run(buffers.destination, buffers.source, image.pixels(), tint);
        benchmark::ClobberMemory();
    }
    count_pixels(state, image);
}

// Moves the same four bytes a pixel as the filters and counts the same pixels, so its Mpx/s can be
// set directly beside theirs.
void run_memcpy(benchmark::State& state, Image& image) {
    for (auto _ : state) {
        std::memcpy(image.destination.data(), image.source.data(), image.source.size());
        benchmark::ClobberMemory();
    }
    count_pixels(state, image);
}

// The arguments after the name are the function to run and what it takes after the state. They are
// stored until the benchmarks run, so images come wrapped in std::ref: a plain argument would copy
// all three buffers, 96 MB each for the 24-megapixel image.
template <class... Args>
void add(const std::string& name, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const varnelle::host::LoadedModule module(varnelle::host::module_beside_program());
    IPlugin* const plugin = module.exports().create();
    Image images[] = {{"1MP", 1024, 1024}, {"24MP", 6000, 4000}};

    const std::uint32_t features = varnelle::filter::cpu_features();
    for (Image& image : images) {
        for (const bool in_place : {false, true}) {
            // Gives names such as Process/24MP/in_place, which a benchmark filter can select.
            const std::string suffix =
                std::string("/") + image.name + (in_place ? "/in_place" : "");
            add("Process" + suffix, run_module, std::ref(image), in_place, plugin);
            for (const Kernel& kernel : varnelle::filter::kernels()) {
                // A kernel the CPU lacks the instructions for is never registered, since running
                // it would crash the program.
                if (varnelle::filter::supports(features, kernel)) {
                    add(std::string("kernel_") + kernel.name + suffix, run_kernel, std::ref(image),
                        in_place, kernel);
                }
            }
        }
        add("memcpy/" + std::string(image.name), run_memcpy, std::ref(image));
    }
    // Everything above only registered work. The timing happens here, so the images, the plugin
    // and the module must all still be alive.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released after the last benchmark has used it and before module goes out of scope.
    module.exports().release(plugin);
    return 0;
}
