// SPDX-License-Identifier: MIT
// Loads and unloads the module COUNT times, creating and releasing objects in between, and checks
// that every load gives the answers of the first and that the module really leaves the process
// each time (otherwise the cycles would prove nothing). Leaks show under LeakSanitizer (asan
// preset) and valgrind. Usage: load_unload_cycles COUNT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reliability/module_answers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using varnelle::host::LoadedModule;
using varnelle::test::ModuleAnswers;

bool still_loaded(const std::filesystem::path& path) {
#if defined(_WIN32)
    return GetModuleHandleW(path.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
#endif
}

// Objects alive at once in every cycle, released in an order other than their creation.
constexpr int kObjects = 3;

ModuleAnswers one_cycle(const std::filesystem::path& path) {
    const LoadedModule module(path);
    const varnelle::host::ModuleExports& e = module.exports();
    std::vector<IPlugin*> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(e.create());
    }
    ModuleAnswers answers = varnelle::test::observe_module(e, *objects[1]);
    e.release(objects[1]);
    e.release(objects[0]);
    e.release(objects[2]);
    return answers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_unload_cycles COUNT\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const std::filesystem::path path = varnelle::host::module_beside_program();
    try {
        std::optional<ModuleAnswers> first;
        for (long cycle = 0; cycle < count; ++cycle) {
            const ModuleAnswers answers = one_cycle(path);
            if (!first) {
                first = answers;
            }
            const std::string difference = varnelle::test::first_difference(answers, *first);
            if (!difference.empty()) {
                std::fprintf(stderr, "cycle %ld: %s differs from the first load\n", cycle,
                             difference.c_str());
                return 1;
            }
            if (still_loaded(path)) {
                std::fprintf(stderr, "cycle %ld: the module stayed loaded after unloading\n",
                             cycle);
                return 1;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("%ld load and unload cycles, the same answers every time\n", count);
    return 0;
}
