// SPDX-License-Identifier: MIT
// A small host of the installed package: loads the module the package locates, checks its name and
// filters a few pixels with the parameter's initial colour. Exit status 0 when all is as expected.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <varnelle/exports.h>

namespace {

struct PixelCase {
    std::array<std::uint8_t, 4> source;  // blue, green, red, alpha
    std::array<std::uint8_t, 3> filtered;
};

// With the initial colour 0x144270; the destination's alpha (0x5A) stays.
constexpr PixelCase kCases[] = {
    {{255, 255, 255, 255}, {147, 193, 239}},
    {{0, 0, 0, 255}, {0, 0, 0}},
    {{0, 0, 255, 0}, {9, 55, 101}},
    {{255, 0, 0, 7}, {0, 6, 52}},
};

template <typename Fn>
Fn symbol(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

}  // namespace

int main() {
    void* module = dlopen(VARNELLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", VARNELLE_MODULE, dlerror());
        return 1;
    }
    const auto name = symbol<GetPluginNameFn>(module, "GetPluginName");
    const auto create = symbol<Create_PluginFn>(module, "Create_Plugin");
    const auto release = symbol<Release_PluginFn>(module, "Release_Plugin");
    if (name == nullptr || create == nullptr || release == nullptr) {
        std::fprintf(stderr, "%s lacks an export\n", VARNELLE_MODULE);
        return 1;
    }

    IPlugin* plugin = create();
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    constexpr int kCount = sizeof kCases / sizeof kCases[0];
    std::uint8_t source[kCount * 4];
    std::uint8_t destination[kCount * 4];
    for (int i = 0; i < kCount; ++i)
        std::memcpy(source + i * 4, kCases[i].source.data(), 4);
    std::memset(destination, 0x5A, sizeof destination);
    plugin->Process(destination, source, kCount, 1, &parameter);
    release(plugin);

    int wrong = 0;
    for (int i = 0; i < kCount; ++i) {
        const std::uint8_t* pixel = destination + i * 4;
        const auto& want = kCases[i].filtered;
        if (std::memcmp(pixel, want.data(), 3) != 0 || pixel[3] != 0x5A) {
            std::fprintf(stderr, "pixel %d: got %u %u %u %u, want %u %u %u 90\n", i, pixel[0],
                         pixel[1], pixel[2], pixel[3], want[0], want[1], want[2]);
            ++wrong;
        }
    }
    std::printf("%s from %s: %d of %d pixels as expected\n", name(), VARNELLE_MODULE,
                kCount - wrong, kCount);
    dlclose(module);
    return wrong == 0 ? 0 : 1;
}
