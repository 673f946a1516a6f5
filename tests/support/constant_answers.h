// SPDX-License-Identifier: MIT
// Every integer operation of the operation table with its constant answer, so tests can call them
// all through one table.
#ifndef VARNELLE_TESTS_CONSTANT_ANSWERS_H
#define VARNELLE_TESTS_CONSTANT_ANSWERS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "varnelle/iplugin.h"

namespace varnelle::test {

struct IntegerAnswer {
    int position;
    std::function<std::int32_t(IPlugin&)> call;
    std::int32_t expected;
};

inline const std::vector<IntegerAnswer>& integer_answers() {
    static const std::vector<IntegerAnswer> answers = {
        {2, [](IPlugin& p) { return p.GetVersion(); }, 1},
        {3, [](IPlugin& p) { return p.GetParameterCount(); }, 1},
        {4, [](IPlugin& p) { return p.GetIconColor(); }, 0x483D38},
        {5, [](IPlugin& p) { return p.GetBackgroundColor(); }, 0x828282},
        {6, [](IPlugin& p) { return p.GetPreviewSize(); }, 70},
        {7, [](IPlugin& p) { return p.SupportsPreview(); }, 1},
        {9, [](IPlugin& p) { return p.GetPresetCount(); }, 0},
        {11, [](IPlugin& p) { return p.NeedsWholeImage(); }, 0},
        {15, [](IPlugin& p) { return p.GetBorderSize(); }, 0},
        {16, [](IPlugin& p) { return p.GetFlags(); }, 0},
        {17, [](IPlugin& p) { return p.IsThreadSafe(); }, 1},
        {18, [](IPlugin& p) { return p.SupportsInPlace(); }, 1},
    };
    return answers;
}

}  // namespace varnelle::test

#endif
