// SPDX-License-Identifier: MIT
#include "reliability/module_answers.h"

#include <cstring>
#include <limits>

#include "support/constant_answers.h"

namespace varnelle::test {
namespace {

// An odd size, so no row or image length is a multiple of any vector width.
constexpr std::int32_t kWidth = 13;
// With the width this makes 65 pixels, or 260 bytes an image.
constexpr std::int32_t kHeight = 5;
// Initial colour, neutral grey, beyond the range, negative and not a number: every decoding path.
constexpr double kColors[] = {1327728.0, 8421504.0, 16777216.0, -1.0,
                              std::numeric_limits<double>::quiet_NaN()};

// The generator starts from a fixed local state, so each call, on any thread, builds the same
// image. Unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low bits of
// such a generator repeat quickly. The first state is 3554416254, which gives the byte 211.
std::vector<std::uint8_t> fixed_image() {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t state = 12345;
    for (auto& byte : image) {
        state = state * 1103515245u + 12345u;  // deterministic, no library state involved
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

}  // namespace

ModuleAnswers observe_module(const host::ModuleExports& exports, IPlugin& plugin) {
    ModuleAnswers answers;
    // The texts are copied into strings, so the answers stay valid after the module that owns the
    // characters is unloaded.
    answers.plugin_name = exports.get_plugin_name();
    answers.plugin_id = exports.get_plugin_id();
    answers.category = exports.get_category();

    answers.name = plugin.GetName();
    answers.description = plugin.GetDescription();
    for (const IntegerAnswer& a : integer_answers()) {
        answers.integers.push_back(a.call(plugin));
    }
    // These return nothing to record, but running them here lets any effect they have on the later
    // answers show.
    plugin.BeginSession();
    plugin.EndSession();
    plugin.Abort();

    PluginParameter parameter;
    // Bytes GetParameter does not write, padding included, keep this pattern. Without it they
    // would be indeterminate and two equal runs could compare as different.
    std::memset(&parameter, 0xC3, sizeof parameter);
    answers.get_parameter_result = plugin.GetParameter(&parameter, 0);
    const auto* record = reinterpret_cast<const std::uint8_t*>(&parameter);
    answers.parameter_record.assign(record, record + sizeof parameter);

    const std::vector<std::uint8_t> source = fixed_image();
    for (const double color : kColors) {
        PluginParameter chosen{};
        chosen.value = color;
        // The fill gives bytes that Process leaves alone a known value, so they match between
        // runs.
        std::vector<std::uint8_t> destination(source.size(), 0x5A);
        plugin.Process(destination.data(), source.data(), kWidth, kHeight, &chosen);
        // The five results are laid end to end in colour order, 1300 bytes in all; the image for
        // colour index 2 starts at byte 520.
        answers.processed.insert(answers.processed.end(), destination.begin(), destination.end());
    }
    return answers;
}

// Checks the fields one by one and names the first mismatch. Callers take an empty result as full
// agreement, so a field added to ModuleAnswers needs a comparison here too, or its changes go
// unnoticed.
std::string first_difference(const ModuleAnswers& a, const ModuleAnswers& b) {
    if (a.plugin_name != b.plugin_name)
        return "GetPluginName";
    if (a.plugin_id != b.plugin_id)
        return "GetPluginID";
    if (a.category != b.category)
        return "GetCategory";
    if (a.name != b.name)
        return "GetName";
    if (a.description != b.description)
        return "GetDescription";
    if (a.integers != b.integers)
        return "an integer answer";
    if (a.get_parameter_result != b.get_parameter_result)
        return "GetParameter's result";
    if (a.parameter_record != b.parameter_record)
        return "the record GetParameter filled";
    if (a.processed != b.processed)
        return "the image Process made";
    return {};
}

}  // namespace varnelle::test
