// SPDX-License-Identifier: MIT
// A C++ host: loads the module the package locates (on Windows, the copy beside this program),
// checks the version it was built for, and filters a few pixels with the parameter's initial
// colour through IPlugin. Exit status 0 when every pixel is as expected.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <varnelle/exports.h>

#if defined(_WIN32)
#include <windows.h>
namespace {
using Library = HMODULE;
// The module beside this program, whatever the working folder.
std::string module_path() {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string path(program, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + VARNELLE_MODULE;
}
Library open_library(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* find(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void close_library(Library library) { FreeLibrary(library); }
}  // namespace
#else
#include <dlfcn.h>
namespace {
using Library = void*;
std::string module_path() { return VARNELLE_MODULE; }
Library open_library(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* find(Library library, const char* name) { return dlsym(library, name); }
void close_library(Library library) { dlclose(library); }
}  // namespace
#endif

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
Fn symbol(Library library, const char* name) {
    return reinterpret_cast<Fn>(find(library, name));
}

}  // namespace

int main() {
    const std::string path = module_path();
    Library library = open_library(path);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", path.c_str());
        return 1;
    }
    const auto name = symbol<GetPluginNameFn>(library, "GetPluginName");
    const auto create = symbol<Create_PluginFn>(library, "Create_Plugin");
    const auto release = symbol<Release_PluginFn>(library, "Release_Plugin");
    if (name == nullptr || create == nullptr || release == nullptr) {
        std::fprintf(stderr, "%s lacks an export\n", path.c_str());
        return 1;
    }

    IPlugin* plugin = create();
    // A module of an earlier major version lacks the operations added since (varnelle/version.h).
    if (plugin->GetVersion() < VARNELLE_VERSION_MAJOR) {
        std::fprintf(stderr, "%s is of major version %d, older than these headers\n", path.c_str(),
                     static_cast<int>(plugin->GetVersion()));
        release(plugin);
        return 1;
    }
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    constexpr int kCount = sizeof kCases / sizeof kCases[0];
    std::uint8_t source[kCount * 4];
    std::uint8_t destination[kCount * 4];
    for (int i = 0; i < kCount; ++i)
        std::memcpy(source + i * 4, kCases[i].source.data(), 4);
    std::memset(destination, 0x5A, sizeof destination);
    plugin->Process(destination, source, kCount, 1, &parameter);
    release(plugin);  // every object before the module goes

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
    std::printf("%s from %s: %d of %d pixels as expected\n", name(), path.c_str(), kCount - wrong,
                kCount);
    close_library(library);
    return wrong == 0 ? 0 : 1;
}
