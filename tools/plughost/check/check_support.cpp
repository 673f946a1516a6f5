// SPDX-License-Identifier: MIT
#include "check/check_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace varnelle::plughost::check {
namespace {

// Gives the module checks their common ground: report lines, a loaded module with the objects made
// from it, parameter values to try, and repeatable test images. A step line goes out before the
// work it names, and a verdict carries a result. CheckedModule turns a failed load or a null
// object into a skip, leaving that fault to the check that is about it.
constexpr std::size_t kShownBytes = 60;
// Past each image's end, for a module that writes a little beyond it.
constexpr std::size_t kSlack = 256;

// One line of the report: newlines in the text would start another.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

void Steps::step(const std::string& what) { report_.write("step " + one_line(what) + "\n"); }

void Steps::verdict(const std::string& result, const std::string& detail) {
    report_.write(result + " " + one_line(detail) + "\n");
}

std::string shown(const char* text) {
    if (text == nullptr)
        return "(null)";
    std::string out = "\"";
    std::size_t length = 0;
    // The limit counts bytes of the text, not of the output, where an escaped byte takes four
    // characters.
    for (; text[length] != '\0' && length < kShownBytes; ++length) {
        const auto byte = static_cast<unsigned char>(text[length]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out.push_back(static_cast<char>(byte));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    out += "\"";
    // The loop ended either at the NUL or at the limit; anything but a NUL here means that the
    // text was cut.
    if (text[length] != '\0')
        out += "...";
    return out;
}

std::string size_text(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

CheckedModule::CheckedModule(const std::filesystem::path& path, Steps& steps) : steps_(steps) {
    steps_.step("loading the module");
    try {
        module_ = std::make_unique<host::LoadedModule>(path);
    } catch (const std::exception&) {
        throw Skip("the module can't be loaded with its five exports (see exports)");
    }
}

// Objects go back first, as releasing them runs the module's code. The member module_ is destroyed
// after this body, hence after the last step line.
CheckedModule::~CheckedModule() {
    steps_.step("releasing the objects");
    for (IPlugin* object : objects_)
        exports().release(object);
    steps_.step("unloading the module");
}

// The object stays owned by this class, so callers must not release it.
IPlugin& CheckedModule::new_object() {
    steps_.step("Create_Plugin");
    IPlugin* object = exports().create();
    if (object == nullptr)
        throw Skip("Create_Plugin answers null (see objects)");
    objects_.push_back(object);
    return *object;
}

PluginParameter parameter_record(IPlugin& plugin, double value) {
    PluginParameter record{};
    if (plugin.GetParameterCount() > 0)
        plugin.GetParameter(&record, 0);
    record.value = value;
    return record;
}

// Puts the parameter's own value first, then spreads the others over its range. A count of 5 on 0
// to 100 adds 0, 33, 66 and 100, rounded down because both bounds are whole.
std::vector<double> parameter_values(IPlugin& plugin, std::size_t count) {
    PluginParameter record{};
    if (plugin.GetParameterCount() > 0)
        plugin.GetParameter(&record, 0);
    std::vector<double> values{record.value};
    const bool ordered = std::isfinite(record.minimum) && std::isfinite(record.maximum) &&
                         record.minimum <= record.maximum;
    const bool whole = ordered && std::floor(record.minimum) == record.minimum &&
                       std::floor(record.maximum) == record.maximum;
    // The rest spread from the minimum to the maximum.
    for (std::size_t k = 0; values.size() < count; ++k) {
        // Without a usable range the values step up from the default by 1, 2 and so on.
        if (!ordered) {
            values.push_back(record.value + static_cast<double>(k + 1));
            continue;
        }
        // For a count of 2 the only extra value is the minimum, which also avoids dividing by
        // zero.
        const double share =
            count > 2 ? static_cast<double>(k) / static_cast<double>(count - 2) : 0;
        double value = record.minimum * (1 - share) + record.maximum * share;
        if (whole)
            value = std::floor(value);
        values.push_back(value);
    }
    return values;
}

Image::Image(std::int32_t width, std::int32_t height, std::uint32_t seed)
    : width_(width), height_(height), bytes_(size() + kSlack) {
    // A linear congruential generator: the same pixels on every system.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes_[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

// Compares only bytes `first` to `last` of each four-byte pixel, and expects `other` to be at
// least as large. At width 3, index 17 is byte 1 of pixel 4, shown as (1, 1).
std::string Image::first_difference(const Image& other, int first, int last) const {
    for (std::size_t i = 0; i < size(); ++i) {
        const int byte = static_cast<int>(i % 4);
        if (byte < first || byte > last || bytes_[i] == other.bytes_[i])
            continue;
        const std::size_t pixel = i / 4;
        return "pixel (" + std::to_string(pixel % static_cast<std::size_t>(width_)) + ", " +
               std::to_string(pixel / static_cast<std::size_t>(width_)) + "), byte " +
               std::to_string(byte) + ": " + std::to_string(bytes_[i]) + ", then " +
               std::to_string(other.bytes_[i]);
    }
    return "";
}

}  // namespace varnelle::plughost::check
