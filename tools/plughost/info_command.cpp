// SPDX-License-Identifier: MIT
#include "info_command.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <string>
#include <utility>

#include "number_text.h"
#include "platform/path_text.h"
#include "plugin_object.h"

namespace varnelle::plughost {
namespace {

// Parameters shown at most: the count is the module's answer and could be anything.
constexpr std::int32_t kMaxParametersShown = 16;
constexpr const char* kNothing = "(returns nothing)";

// A module may answer with a null pointer, and building a std::string from one is undefined.
std::string quoted(const char* text) {
    return text == nullptr ? "(null)" : "\"" + std::string(text) + "\"";
}

std::string number(std::int32_t value) { return std::to_string(value); }

void print_parameter(std::ostream& out, IPlugin& plugin, std::int32_t index) {
    // The host's record, zeroed so that a name the module leaves unterminated still ends.
    PluginParameter parameter{};
    // The answer is printed but not acted on: the record is shown whatever the module returned,
    // with zeros where it wrote nothing.
    const std::int32_t answer = plugin.GetParameter(&parameter, index);
    // The last byte is left out of the search, so a name that fills the whole array is shown one
    // character short and the read stays inside it.
    const std::size_t name_length = strnlen(parameter.name, sizeof parameter.name - 1);
    // The kind changes only how the initial value is written; the range and aux value are printed
    // as plain numbers either way.
    const bool color = parameter.kind == PLUGIN_PARAMETER_KIND_COLOR;
    out << "parameter " << index << " (GetParameter answered " << answer << ")\n"
        << "  name           " << quoted(std::string(parameter.name, name_length).c_str()) << '\n'
        << "  initial value  "
        << (color ? packed_color_text(parameter.value) : number_text(parameter.value)) << '\n'
        << "  range          " << number_text(parameter.minimum) << " to "
        << number_text(parameter.maximum) << '\n'
        << "  aux value      " << number_text(parameter.auxValue) << '\n'
        << "  kind           " << parameter.kind << (color ? " (packed colour 0x00BBGGRR)" : "")
        << '\n';
}

}  // namespace

void print_info(std::ostream& out, const host::LoadedModule& module) {
    const host::ModuleExports& exports = module.exports();
    out << "module         " << utf8_of(module.path()) << '\n'
        << "name           " << quoted(exports.get_plugin_name()) << '\n'
        << "identifier     " << quoted(exports.get_plugin_id()) << '\n'
        << "category       " << exports.get_category() << '\n';

    // The exports above are asked before any plug-in object exists; from here on the questions go
    // to this one object.
    PluginObject plugin(exports);
    out << "description    " << quoted(plugin->GetDescription()) << '\n';

    // GetParameter fills this record for parameter 0 in the table below, and Process is then given
    // the same record, so the order of those two entries matters.
    PluginParameter scratch{};
    // Process is called with 0 for both of its integers, but still gets real buffers of four bytes
    // rather than null pointers. Where an operation returns nothing, the comma operator in the
    // table makes the call and then yields the text to print.
    const std::uint8_t pixel_source[4] = {};
    std::uint8_t pixel_destination[4] = {};
    // Called in table order: braced initialisers run left to right.
    const std::pair<const char*, std::string> operations[] = {
        {"GetName", quoted(plugin->GetName())},
        {"GetDescription", quoted(plugin->GetDescription())},
        {"GetVersion", number(plugin->GetVersion())},
        {"GetParameterCount", number(plugin->GetParameterCount())},
        {"GetIconColor", packed_color_text(plugin->GetIconColor())},
        {"GetBackgroundColor", packed_color_text(plugin->GetBackgroundColor())},
        {"GetPreviewSize", number(plugin->GetPreviewSize())},
        {"SupportsPreview", number(plugin->SupportsPreview())},
        {"GetParameter", number(plugin->GetParameter(&scratch, 0)) + " (record below)"},
        {"GetPresetCount", number(plugin->GetPresetCount())},
        {"BeginSession", (plugin->BeginSession(), kNothing)},
        {"NeedsWholeImage", number(plugin->NeedsWholeImage())},
        {"EndSession", (plugin->EndSession(), kNothing)},
        {"Process", (plugin->Process(pixel_destination, pixel_source, 0, 0, &scratch),
                     "(returns nothing; filters images)")},
        {"Abort", (plugin->Abort(), kNothing)},
        {"GetBorderSize", number(plugin->GetBorderSize())},
        {"GetFlags", number(plugin->GetFlags())},
        {"IsThreadSafe", number(plugin->IsThreadSafe())},
        {"SupportsInPlace", number(plugin->SupportsInPlace())},
    };
    // By now each operation in the table has been called, because the array is filled before the
    // first line of it is printed.
    out << "operations\n";
    int position = 0;
    for (const auto& [name, answer] : operations) {
        // setw holds for the next item only, but left stays in force: right has to be set again,
        // or the position on the next line would be aligned to the left.
        out << "  " << std::setw(2) << position++ << "  " << std::left << std::setw(20) << name
            << std::right << answer << '\n';
    }
    // A count of -1 becomes 0 and shows no parameter; a count of 40 becomes 16.
    const std::int32_t count = std::clamp(plugin->GetParameterCount(), 0, kMaxParametersShown);
    for (std::int32_t index = 0; index < count; ++index) {
        // Asks for each record afresh, so parameter 0 is requested a second time after the table.
        print_parameter(out, *plugin, index);
    }
}

}  // namespace varnelle::plughost
