// SPDX-License-Identifier: MIT
// A host as Windows hosts are built: by a compiler that follows the MSVC C++ ABI. It calls every
// operation through IPlugin's virtual functions, so the table that MinGW laid out in the DLL (by
// the Itanium ABI) must have each operation in the slot that this compiler expects. It is built
// with no C++ library and no Windows SDK: the few system functions it needs are declared here, and
// it has its own entry point.
#include <stdarg.h>
#include <stddef.h>

#include "support/constant_answers.h"
#include "support/pixel_answers.h"
#include "varnelle/exports.h"

extern "C" {
// KERNEL32.dll
using Procedure = long long (*)();
__declspec(dllimport) void* LoadLibraryA(const char* path);
__declspec(dllimport) Procedure GetProcAddress(void* module, const char* name);
__declspec(dllimport) int FreeLibrary(void* module);
// msvcrt.dll
__declspec(dllimport) int printf(const char* format, ...);
__declspec(dllimport) int vprintf(const char* format, va_list arguments);
__declspec(dllimport) int fflush(void* stream);
__declspec(dllimport) int strcmp(const char* a, const char* b);
__declspec(dllimport) void* memset(void* destination, int byte, size_t size);
[[noreturn]] __declspec(dllimport) void exit(int status);

// Referenced by every object that uses floating point; the C runtime library would define it.
int _fltused = 0;
}

namespace {

using namespace varnelle::test;

int failures = 0;

// Out at once: a wrong slot may crash the next call.
__attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    ++failures;
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fflush(nullptr);
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail("FAILED: %s\n", what);
    }
}

template <typename Function>
Function find(void* module, const char* name) {
    Procedure procedure = GetProcAddress(module, name);
    if (procedure == nullptr) {
        fail("FAILED: varnelle.dll exports no %s\n", name);
        exit(1);
    }
    return reinterpret_cast<Function>(procedure);
}

// The integers first: a wrong slot there shows as a wrong number rather than a crash on a text.
void check_constant_answers(IPlugin& plugin, const char* module_name) {
    for (const IntegerAnswer& answer : integer_answers()) {
        const std::int32_t got = answer.call(plugin);
        if (got != answer.expected) {
            fail("FAILED: operation %d answers %d, not %d\n", answer.position, got,
                 answer.expected);
        }
    }
    check(plugin.GetName() == module_name, "GetName returns the text GetPluginName returns");
    check(strcmp(plugin.GetDescription(), kExpectedDescription) == 0, "GetDescription");
    plugin.BeginSession();
    plugin.EndSession();
    plugin.Abort();
}

void check_parameter(IPlugin& plugin) {
    PluginParameter record;
    memset(&record, 0xEE, sizeof record);
    check(plugin.GetParameter(&record, 0) == 1, "GetParameter returns 1");
    check(strcmp(record.name, kExpectedParameter.name) == 0, "GetParameter's name");
    check(record.value == kExpectedParameter.value &&
              record.minimum == kExpectedParameter.minimum &&
              record.maximum == kExpectedParameter.maximum &&
              record.auxValue == kExpectedParameter.auxValue &&
              record.kind == kExpectedParameter.kind,
          "GetParameter's numbers");
}

// One Process call per colour over all its pixels, from a source whose alpha differs from the
// destination's.
void check_process(IPlugin& plugin) {
    constexpr int kMaxPixels = sizeof kPixelsEveryHostChecks / sizeof kPixelsEveryHostChecks[0];
    int done = 0;
    while (done < kMaxPixels) {
        const double color = kPixelsEveryHostChecks[done].color;
        std::uint8_t source[kMaxPixels * 4];
        std::uint8_t destination[kMaxPixels * 4];
        int count = 0;
        for (; done + count < kMaxPixels && kPixelsEveryHostChecks[done + count].color == color;
             ++count) {
            const Rgb& in = kPixelsEveryHostChecks[done + count].source;
            const std::uint8_t pixel[4] = {in.blue, in.green, in.red, 0x11};
            for (int byte = 0; byte < 4; ++byte) {
                source[count * 4 + byte] = pixel[byte];
                destination[count * 4 + byte] = static_cast<std::uint8_t>(0xA0 + count);
            }
        }
        PluginParameter parameter;
        memset(&parameter, 0, sizeof parameter);
        parameter.value = color;
        plugin.Process(destination, source, count, 1, &parameter);
        for (int i = 0; i < count; ++i) {
            const PixelCase& c = kPixelsEveryHostChecks[done + i];
            const std::uint8_t* got = destination + i * 4;
            if (got[2] != c.expected.red || got[1] != c.expected.green ||
                got[0] != c.expected.blue || got[3] != 0xA0 + i) {
                fail(
                    "FAILED: Process(%d, %d, %d) with colour %d gives %d, %d, %d, alpha %d; "
                    "expected %d, %d, %d, alpha %d\n",
                    c.source.red, c.source.green, c.source.blue, static_cast<int>(color), got[2],
                    got[1], got[0], got[3], c.expected.red, c.expected.green, c.expected.blue,
                    0xA0 + i);
            }
        }
        done += count;
    }
}

int run() {
    void* module = LoadLibraryA("varnelle.dll");
    if (module == nullptr) {
        fail("FAILED: cannot load varnelle.dll\n");
        return 1;
    }
    const auto get_name = find<GetPluginNameFn>(module, "GetPluginName");
    const auto get_id = find<GetPluginIDFn>(module, "GetPluginID");
    const auto get_category = find<GetCategoryFn>(module, "GetCategory");
    const auto create = find<Create_PluginFn>(module, "Create_Plugin");
    const auto release = find<Release_PluginFn>(module, "Release_Plugin");

    check(strcmp(get_name(), kExpectedName) == 0, "GetPluginName");
    check(strcmp(get_id(), kExpectedPluginId) == 0, "GetPluginID");
    check(get_category() == 0, "GetCategory");

    IPlugin* first = create();
    IPlugin* second = create();
    check(first != nullptr && second != nullptr && first != second, "two distinct objects");
    if (first == nullptr || second == nullptr) {
        return 1;
    }
    check_constant_answers(*first, get_name());
    check_constant_answers(*second, get_name());
    check_parameter(*first);
    check_process(*second);
    release(first);
    release(second);
    release(nullptr);
    FreeLibrary(module);

    if (failures == 0) {
        printf("all 5 exports and 19 operations answer as expected through the MSVC ABI\n");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

// The entry point the linker looks for in a console program; there is no C runtime start-up.
extern "C" void mainCRTStartup() { exit(run()); }
