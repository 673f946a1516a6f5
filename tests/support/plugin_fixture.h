// SPDX-License-Identifier: MIT
// Tests drive the built module as a host does: loaded at run time, objects from its exports.
#ifndef VARNELLE_TESTS_PLUGIN_FIXTURE_H
#define VARNELLE_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "hostlib/module_loader.h"
#include "support/pixel_answers.h"

namespace varnelle::test {

// One load of the module per test suite, one fresh object per test.
class PluginTestBase : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        module_ = std::make_unique<host::LoadedModule>(host::module_beside_program());
    }
    static void TearDownTestSuite() { module_.reset(); }

protected:
    void SetUp() override { plugin_ = exports().create(); }
    void TearDown() override { exports().release(plugin_); }

    static const host::ModuleExports& exports() { return module_->exports(); }

    // Process through the module with a record that holds only the chosen value.
    void process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                 std::int32_t height, double value) {
        PluginParameter parameter{};
        parameter.value = value;
        plugin_->Process(destination, source, width, height, &parameter);
    }

    IPlugin* plugin_ = nullptr;

private:
    static inline std::unique_ptr<host::LoadedModule> module_;
};

// A BGRA image of one pixel per entry.
inline std::vector<std::uint8_t> make_pixels(const std::vector<Rgb>& colors, std::uint8_t alpha) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(colors.size() * 4);
    for (const Rgb& c : colors) {
        bytes.insert(bytes.end(), {c.blue, c.green, c.red, alpha});
    }
    return bytes;
}

inline Rgb pixel_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    return Rgb{bytes[index * 4 + 2], bytes[index * 4 + 1], bytes[index * 4]};
}

inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "(" << int{c.red} << ", " << int{c.green} << ", " << int{c.blue} << ")";
}

inline void PrintTo(const PixelCase& c, std::ostream* os) {
    PrintTo(c.source, os);
    *os << " with colour " << static_cast<long long>(c.color);
}

}  // namespace varnelle::test

#endif
