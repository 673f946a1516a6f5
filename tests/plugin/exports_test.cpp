// SPDX-License-Identifier: MIT
// The module's exports and the lifetime of its objects, as a host sees them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/constant_answers.h"
#include "support/plugin_fixture.h"

namespace varnelle::test {
namespace {

using ExportsTest = PluginTestBase;

// The defaulted comparison sets the two texts against each other by pointer, not by characters.
// Two answers are equal only if the module hands out the same addresses, so a text rebuilt at a
// new address would count as a change even if it read the same.
struct QueryAnswers {
    const char* name;
    const char* id;
    std::int32_t category;
    bool operator==(const QueryAnswers&) const = default;
};

QueryAnswers query(const host::ModuleExports& e) {
    return {e.get_plugin_name(), e.get_plugin_id(), e.get_category()};
}

TEST_F(ExportsTest, QueriesAnswerConstants) {
    EXPECT_STREQ(exports().get_plugin_name(), kExpectedName);
    EXPECT_STREQ(exports().get_plugin_id(), kExpectedPluginId);
    EXPECT_EQ(exports().get_category(), 0);
    EXPECT_STREQ(plugin_->GetName(), exports().get_plugin_name());
    EXPECT_EQ(plugin_->GetName(), exports().get_plugin_name()) << "one text, one address";
}

// Three dot-separated labels of lower-case letters and hyphens; the last names the plug-in.
TEST_F(ExportsTest, IdentifierIsReverseDomain) {
    const std::string id = exports().get_plugin_id();
    // The three labels have 3, 12 and 8 characters, and the two dots bring the total to 25.
    EXPECT_EQ(id.size(), 25u);
    const auto first_dot = id.find('.');
    const auto last_dot = id.rfind('.');
    // These two checks stop the test on failure because the cuts below need two different dots.
    // Here they stand at 3 and 16, so the middle label is 12 characters from position 4. Any
    // further dot would fall inside that label and fail the character check.
    ASSERT_NE(first_dot, std::string::npos);
    ASSERT_NE(first_dot, last_dot);
    EXPECT_EQ(id.substr(last_dot + 1), "varnelle");
    const std::string labels[] = {id.substr(0, first_dot),
                                  id.substr(first_dot + 1, last_dot - first_dot - 1),
                                  id.substr(last_dot + 1)};
    for (const std::string& label : labels) {
        EXPECT_FALSE(label.empty()) << id;
        for (const char c : label) {
            // The cast matters because std::islower is undefined for negative values other than
            // EOF, which a signed char can hold.
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '-') << id;
        }
    }
}

TEST_F(ExportsTest, QueriesAreTheSameBeforeDuringAndAfterObjects) {
    exports().release(plugin_);
    // The pointer is cleared so that the fixture is not left holding an object already released.
    plugin_ = nullptr;
    const QueryAnswers before = query(exports());
    IPlugin* a = exports().create();
    IPlugin* b = exports().create();
    const QueryAnswers during = query(exports());
    exports().release(a);
    exports().release(b);
    EXPECT_EQ(before, during);
    EXPECT_EQ(before, query(exports()));
}

TEST_F(ExportsTest, EveryCreateGivesADistinctObjectWithTheSameAnswers) {
    IPlugin* other = exports().create();
    ASSERT_NE(other, nullptr);
    // Both objects are alive here, so their addresses must differ. After a release the allocator
    // could hand out the same address again.
    EXPECT_NE(other, plugin_);
    // The object is one word: the table pointer, the same for all objects.
    EXPECT_EQ(*reinterpret_cast<void**>(other), *reinterpret_cast<void**>(plugin_));
    EXPECT_EQ(other->GetDescription(), plugin_->GetDescription());
    exports().release(other);
}

TEST_F(ExportsTest, ReleasingNullDoesNothing) {
    exports().release(nullptr);
    EXPECT_STREQ(exports().get_plugin_name(), "Varnelle");
}

}  // namespace
}  // namespace varnelle::test
