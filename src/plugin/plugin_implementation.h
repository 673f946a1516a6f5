// SPDX-License-Identifier: MIT
// The module's one IPlugin implementation. It has no data members: every answer is a constant and
// Process depends on its arguments alone, so objects are interchangeable and thread-safe.
#ifndef VARNELLE_PLUGIN_PLUGIN_IMPLEMENTATION_H
#define VARNELLE_PLUGIN_PLUGIN_IMPLEMENTATION_H

#include <type_traits>

#include "varnelle/iplugin.h"

namespace varnelle::plugin {

// Values GetParameter writes for the colour parameter.
inline constexpr double kInitialColor = 1327728.0;  // 0x144270: red 112, green 66, blue 20
inline constexpr double kMinimumColor = 0.0;
inline constexpr double kMaximumColor = 16777215.0;  // 0xFFFFFF
inline constexpr double kAuxColor = 9868167.0;       // 0x969387

class PluginTest final : public IPlugin {
public:
    PluginTest() = default;

    const char* GetName() override;
    const char* GetDescription() override;
    std::int32_t GetVersion() override;
    std::int32_t GetParameterCount() override;
    std::int32_t GetIconColor() override;
    std::int32_t GetBackgroundColor() override;
    std::int32_t GetPreviewSize() override;
    std::int32_t SupportsPreview() override;
    std::int32_t GetParameter(PluginParameter* parameter, std::int32_t index) override;
    std::int32_t GetPresetCount() override;
    void BeginSession() override;
    std::int32_t NeedsWholeImage() override;
    void EndSession() override;
    void Process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                 std::int32_t height, const PluginParameter* parameters) override;
    void Abort() override;
    std::int32_t GetBorderSize() override;
    std::int32_t GetFlags() override;
    std::int32_t IsThreadSafe() override;
    std::int32_t SupportsInPlace() override;
};

// The object is nothing but its table pointer: hosts rely on that layout.
static_assert(sizeof(PluginTest) == sizeof(void*));
// Release_Plugin frees without running any code of the object.
static_assert(std::is_trivially_destructible_v<PluginTest>);

}  // namespace varnelle::plugin

#endif
