// SPDX-License-Identifier: MIT
// JSON strings from any bytes: escapes where JSON needs them, UTF-8 kept, anything else U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

namespace varnelle::plughost {
namespace {

TEST(JsonTextTest, EscapesAndReplaces) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain /path/varnelle.so", R"("plain /path/varnelle.so")"},
        {"a \"quoted\" \\ back", R"("a \"quoted\" \\ back")"},
        {"tab\tline\nreturn\r", R"("tab\tline\nreturn\r")"},
        {std::string("nul\0bell\a\x7F", 10), R"("nul\u0000bell\u0007\u007F")"},
        // Two-, three- and four-byte sequences pass as they are.
        {"\xC3\xA9 \xE7\x85\xA7 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE7\x85\xA7 \xF0\x9F\x98\x80\""},
        // A stray continuation byte, a lone lead byte at the end, an overlong form, a surrogate
        // and a code point past U+10FFFF: one replacement per byte that starts no sequence.
        {"\x80", R"("\uFFFD")"},
        {"a\xC3", R"("a\uFFFD")"},
        {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
        {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace varnelle::plughost
