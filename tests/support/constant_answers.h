// SPDX-License-Identifier: MIT
// The module's constant answers: the texts, every integer operation with its answer, and the
// record GetParameter fills. Free of the C++ library, so that hosts built without one (the
// MSVC-ABI host) check the same answers as the GoogleTest suites.
#ifndef VARNELLE_TESTS_CONSTANT_ANSWERS_H
#define VARNELLE_TESTS_CONSTANT_ANSWERS_H

#include <cstdint>

#include "varnelle/iplugin.h"
#include "varnelle/plugin_parameter.h"

namespace varnelle::test {

inline constexpr char kExpectedName[] = "Varnelle";
inline constexpr char kExpectedPluginId[] = "dev.tint-filters.varnelle";
inline constexpr char kExpectedDescription[] =
    "Any Color You like as long as it's one color.  Any Color Sepia";

// Called through a pointer to member, which is a virtual call: the slot comes from the table.
struct IntegerAnswer {
    int position;
    std::int32_t (IPlugin::*operation)();
    std::int32_t expected;

    std::int32_t call(IPlugin& plugin) const { return (plugin.*operation)(); }
};

// One operation a line, in slot order.
// clang-format off
inline constexpr IntegerAnswer kIntegerAnswers[] = {
    {2, &IPlugin::GetVersion, 1},
    {3, &IPlugin::GetParameterCount, 1},
    {4, &IPlugin::GetIconColor, 0x483D38},
    {5, &IPlugin::GetBackgroundColor, 0x828282},
    {6, &IPlugin::GetPreviewSize, 70},
    {7, &IPlugin::SupportsPreview, 1},
    {9, &IPlugin::GetPresetCount, 0},
    {11, &IPlugin::NeedsWholeImage, 0},
    {15, &IPlugin::GetBorderSize, 0},
    {16, &IPlugin::GetFlags, 0},
    {17, &IPlugin::IsThreadSafe, 1},
    {18, &IPlugin::SupportsInPlace, 1},
};
// clang-format on

constexpr const auto& integer_answers() { return kIntegerAnswers; }

// What GetParameter(record, 0) writes: the name with its NUL (7 bytes) and the five numbers.
inline constexpr PluginParameter kExpectedParameter = {
    "Color ", 1327728.0, 0.0, 16777215.0, 9868167.0, PLUGIN_PARAMETER_KIND_COLOR};

}  // namespace varnelle::test

#endif
