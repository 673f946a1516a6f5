// SPDX-License-Identifier: MIT
#include "plugin/plugin_implementation.h"

#include <cstring>

#include "filter/filter.h"
#include "plugin/texts.h"

namespace varnelle::plugin {

// Answers the host's queries with constants and hands the pixels to filter::process_image.
// GetParameter fills a colour record in the host's memory; Process later reads the value field of
// the record it is given, and the object keeps nothing in between. The session calls and Abort
// have empty bodies, so Process does not depend on them having run.
const char* PluginTest::GetName() { return kPluginName; }
const char* PluginTest::GetDescription() { return kPluginDescription; }
std::int32_t PluginTest::GetVersion() { return 1; }
std::int32_t PluginTest::GetParameterCount() { return 1; }
std::int32_t PluginTest::GetIconColor() { return 0x483D38; }
std::int32_t PluginTest::GetBackgroundColor() { return 0x828282; }
std::int32_t PluginTest::GetPreviewSize() { return 70; }
std::int32_t PluginTest::SupportsPreview() { return 1; }

// The index is ignored because GetParameterCount answers 1: whatever index comes in, the same
// colour record is written.
std::int32_t PluginTest::GetParameter(PluginParameter* parameter, std::int32_t /*index*/) {
    // Name bytes 7 on are the host's: copy the text and its NUL, nothing more.
    std::memcpy(parameter->name, kColorParameterName, sizeof kColorParameterName);
    parameter->value = kInitialColor;
    parameter->minimum = kMinimumColor;
    parameter->maximum = kMaximumColor;
    parameter->auxValue = kAuxColor;
    parameter->kind = PLUGIN_PARAMETER_KIND_COLOR;
    return 1;
}

std::int32_t PluginTest::GetPresetCount() { return 0; }
void PluginTest::BeginSession() {}
std::int32_t PluginTest::NeedsWholeImage() { return 0; }
void PluginTest::EndSession() {}

// The record is read before the size is looked at, so parameters must point to one even for an
// empty image.
void PluginTest::Process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                         std::int32_t height, const PluginParameter* parameters) {
    filter::process_image(destination, source, width, height, parameters->value);
}

void PluginTest::Abort() {}
std::int32_t PluginTest::GetBorderSize() { return 0; }
std::int32_t PluginTest::GetFlags() { return 0; }
std::int32_t PluginTest::IsThreadSafe() { return 1; }
std::int32_t PluginTest::SupportsInPlace() { return 1; }

}  // namespace varnelle::plugin
