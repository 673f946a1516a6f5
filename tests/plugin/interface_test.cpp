// SPDX-License-Identifier: MIT
// The constant answers of the operation table and the parameter record GetParameter fills.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/constant_answers.h"
#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

using InterfaceTest = PluginTestBase;

// Runs on the same object before and after other calls, so an answer that depends on state shows
// up on the second pass. The length of 62 counts both spaces after the full stop, and the slot
// position in the message tells which table entry failed.
void expect_constant_answers(IPlugin& plugin) {
    EXPECT_STREQ(plugin.GetName(), kExpectedName);
    const char* description = plugin.GetDescription();
    EXPECT_STREQ(description, kExpectedDescription);
    EXPECT_EQ(std::strlen(description), 62u);
    for (const IntegerAnswer& a : integer_answers()) {
        EXPECT_EQ(a.call(plugin), a.expected) << "operation " << a.position;
    }
}

TEST_F(InterfaceTest, ConstantAnswersHoldBeforeAndAfterWork) {
    expect_constant_answers(*plugin_);
    // The addresses are kept as well as the texts being checked: a host may hold on to these
    // pointers, so the later calls must not move the strings.
    const char* name = plugin_->GetName();
    const char* description = plugin_->GetDescription();

    PluginParameter parameter{};
    plugin_->GetParameter(&parameter, 0);
    std::vector<std::uint8_t> image = make_pixels({{1, 2, 3}, {200, 100, 50}}, 255);
    plugin_->Process(image.data(), image.data(), 2, 1, &parameter);
    plugin_->BeginSession();
    plugin_->EndSession();
    plugin_->Abort();

    expect_constant_answers(*plugin_);
    EXPECT_EQ(plugin_->GetName(), name);
    EXPECT_EQ(plugin_->GetDescription(), description);
}

void expect_parameter_numbers(const PluginParameter& p) {
    // Exact comparison of doubles is sound here, since the expected values are whole numbers far
    // below 2^53 and have exact representations.
    EXPECT_EQ(p.value, kExpectedParameter.value);
    EXPECT_EQ(p.minimum, kExpectedParameter.minimum);
    EXPECT_EQ(p.maximum, kExpectedParameter.maximum);
    EXPECT_EQ(p.auxValue, kExpectedParameter.auxValue);
    EXPECT_EQ(p.kind, kExpectedParameter.kind);
}

// A record larger than the module's view of it, so bytes past the last field can be watched.
struct HostRecord {
    PluginParameter parameter;
    std::uint8_t host_bytes[64];
};

TEST_F(InterfaceTest, GetParameterWritesItsFieldsAndNothingElse) {
    HostRecord record;
    // The pattern covers padding and host bytes too, so a stray write of any other value differs
    // from the copy taken next.
    std::memset(&record, 0xAB, sizeof record);
    HostRecord untouched = record;

    ASSERT_EQ(plugin_->GetParameter(&record.parameter, 0), 1);

    // Seven bytes are the six characters of the name, trailing space included, and the NUL. The
    // next check covers the remaining 249 bytes of the name area.
    EXPECT_EQ(std::memcmp(record.parameter.name, kExpectedParameter.name, 7), 0);
    EXPECT_EQ(std::memcmp(record.parameter.name + 7, untouched.parameter.name + 7, 256 - 7), 0)
        << "name bytes past the NUL belong to the host";
    expect_parameter_numbers(record.parameter);
    // Bytes 292 on: the padding after kind and the host's own fields.
    const auto* after = reinterpret_cast<const std::uint8_t*>(&record) + 292;
    // The offset is 256 name bytes, four doubles of 8 bytes and a 4-byte kind: 256 + 32 + 4 = 292.
    const auto* after_before = reinterpret_cast<const std::uint8_t*>(&untouched) + 292;
    EXPECT_EQ(std::memcmp(after, after_before, sizeof record - 292), 0);
}

TEST_F(InterfaceTest, GetParameterResetsAChangedRecord) {
    PluginParameter parameter{};
    plugin_->GetParameter(&parameter, 0);
    // Every field is moved off its default, so a second call that skipped one would leave a wrong
    // value behind. The name starts as "Xolor " and must read "Color " again.
    parameter.value = 42.0;
    parameter.minimum = -1.0;
    parameter.maximum = 1.0;
    parameter.auxValue = 7.0;
    parameter.kind = 9;
    parameter.name[0] = 'X';
    plugin_->GetParameter(&parameter, 0);
    EXPECT_STREQ(parameter.name, kExpectedParameter.name);
    expect_parameter_numbers(parameter);
}

TEST_F(InterfaceTest, ProcessReadsOnlyValueAndWritesNoRecordByte) {
    HostRecord record;
    std::memset(&record, 0x5A, sizeof record);
    // Only value is set to something meaningful. Range, kind and name keep the 0x5A filler, so a
    // Process that consulted them would be working from junk. White must come out white under this
    // neutral colour.
    record.parameter.value = 8421504.0;  // 0x808080: no tint
    const HostRecord before = record;
    std::vector<std::uint8_t> image = make_pixels({{255, 255, 255}}, 0);
    plugin_->Process(image.data(), image.data(), 1, 1, &record.parameter);
    EXPECT_EQ(pixel_at(image, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

}  // namespace
}  // namespace varnelle::test
