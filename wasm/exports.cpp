// SPDX-License-Identifier: MIT
// What the WebAssembly module exports: the filter over blue-first or red-first pixels, the
// module's queries and the answers of every IPlugin operation under its own name, and each kernel
// by its place in the table, for tests and benchmarks. Pointers are offsets into the module's
// memory, which the caller manages from __heap_base on; the module itself keeps nothing there.
#include "filter/filter.h"
#include "filter/kernels.h"
#include "plugin/plugin_implementation.h"
#include "plugin/texts.h"
#include "red_first.h"

#define VARNELLE_EXPORT(name) __attribute__((export_name(name)))

namespace {

using varnelle::plugin::PluginTest;

// The layout argument of process.
constexpr std::int32_t kBlueFirst = 0;
constexpr std::int32_t kRedFirst = 1;

}  // namespace

extern "C" {

// Filters width x height pixels of `layout` (0: blue, green, red, alpha; 1: red, green, blue,
// alpha) as Process does: value is read first, non-positive sizes touch neither buffer, and
// destination may equal source. Any other layout touches nothing.
VARNELLE_EXPORT("process")
void process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
             std::int32_t height, double value, std::int32_t layout) {
    if (layout == kBlueFirst) {
        varnelle::filter::process_image(destination, source, width, height, value);
    } else if (layout == kRedFirst && width > 0 && height > 0) {
        const std::size_t pixels =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        varnelle::wasm::process_red_first(destination, source, pixels, value);
    }
}

// ---- The module's queries ----

VARNELLE_EXPORT("GetPluginName") const char* plugin_name() { return varnelle::plugin::kPluginName; }
VARNELLE_EXPORT("GetPluginID") const char* plugin_id() { return varnelle::plugin::kPluginId; }
VARNELLE_EXPORT("GetCategory") std::int32_t category() { return 0; }

// ---- The IPlugin operations, of an object on the stack: it has no data members, so making one
// allocates nothing and every object answers alike ----

VARNELLE_EXPORT("GetName") const char* get_name() { return PluginTest{}.GetName(); }
VARNELLE_EXPORT("GetDescription") const char* get_description() {
    return PluginTest{}.GetDescription();
}
VARNELLE_EXPORT("GetVersion") std::int32_t get_version() { return PluginTest{}.GetVersion(); }
VARNELLE_EXPORT("GetParameterCount") std::int32_t get_parameter_count() {
    return PluginTest{}.GetParameterCount();
}
VARNELLE_EXPORT("GetIconColor") std::int32_t get_icon_color() {
    return PluginTest{}.GetIconColor();
}
VARNELLE_EXPORT("GetBackgroundColor") std::int32_t get_background_color() {
    return PluginTest{}.GetBackgroundColor();
}
VARNELLE_EXPORT("GetPreviewSize") std::int32_t get_preview_size() {
    return PluginTest{}.GetPreviewSize();
}
VARNELLE_EXPORT("SupportsPreview") std::int32_t supports_preview() {
    return PluginTest{}.SupportsPreview();
}
// Fills the caller's record of at least 292 bytes.
VARNELLE_EXPORT("GetParameter")
std::int32_t get_parameter(PluginParameter* parameter, std::int32_t index) {
    return PluginTest{}.GetParameter(parameter, index);
}
VARNELLE_EXPORT("GetPresetCount") std::int32_t get_preset_count() {
    return PluginTest{}.GetPresetCount();
}
VARNELLE_EXPORT("BeginSession") void begin_session() { PluginTest{}.BeginSession(); }
VARNELLE_EXPORT("NeedsWholeImage") std::int32_t needs_whole_image() {
    return PluginTest{}.NeedsWholeImage();
}
VARNELLE_EXPORT("EndSession") void end_session() { PluginTest{}.EndSession(); }
VARNELLE_EXPORT("Abort") void abort_operation() { PluginTest{}.Abort(); }
VARNELLE_EXPORT("GetBorderSize") std::int32_t get_border_size() {
    return PluginTest{}.GetBorderSize();
}
VARNELLE_EXPORT("GetFlags") std::int32_t get_flags() { return PluginTest{}.GetFlags(); }
VARNELLE_EXPORT("IsThreadSafe") std::int32_t is_thread_safe() {
    return PluginTest{}.IsThreadSafe();
}
VARNELLE_EXPORT("SupportsInPlace") std::int32_t supports_in_place() {
    return PluginTest{}.SupportsInPlace();
}

// ---- The kernels, for tests and benchmarks ----

VARNELLE_EXPORT("kernel_count") std::int32_t kernel_count() {
    return static_cast<std::int32_t>(varnelle::filter::kernels().size());
}
// The name of kernel `index`, which must be below kernel_count().
VARNELLE_EXPORT("kernel_name") const char* kernel_name(std::int32_t index) {
    return varnelle::filter::kernels()[static_cast<std::size_t>(index)].name;
}
// Kernel `index` over `pixels` blue-first pixels with the tint that value decodes to.
VARNELLE_EXPORT("kernel_run")
void kernel_run(std::int32_t index, std::uint8_t* destination, const std::uint8_t* source,
                std::uint32_t pixels, double value) {
    varnelle::filter::kernels()[static_cast<std::size_t>(index)].run(
        destination, source, pixels, varnelle::filter::tint_from_value(value));
}

}  // extern "C"
