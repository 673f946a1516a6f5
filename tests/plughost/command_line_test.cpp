// SPDX-License-Identifier: MIT
// The command line's words: colours, numbers, the two apply forms, the rules of the options and
// the help made from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "help_text.h"
#include "option_table.h"
#include "option_values.h"

namespace varnelle::test {
namespace {

using namespace plughost;

// Calls the parsers behind plughost's command line and compares what they return with literal
// expectations. parse_color and parse_number are tried on single words; the later tests go through
// parse, which gives a whole argument list to parse_command_line and gets back an Options or a
// thrown UsageError. Refusals are compared by their complete message, so rewording one breaks its
// case. The last test takes its expectations from option_table and command_table instead, so a row
// added there is looked for in usage_text without an edit here.
TEST(ParseColor, RedComesFirstAndPacksAs00BBGGRR) {
    // In the first row red is 70, green 42 and blue 14; red lands in the lowest byte, which gives
    // 0x144270. The # may be left out and the digits may be of either case, but there must be
    // exactly six, with nothing before or after them.
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> packed;
    } cases[] = {
        {"#704214", 0x144270u},     {"704214", 0x144270u},      {"#FF0000", 0x0000FFu},
        {"#00ff00", 0x00FF00u},     {"#0000Ff", 0xFF0000u},     {"#000000", 0u},
        {"#FFFFFF", 0xFFFFFFu},     {"", std::nullopt},         {"#", std::nullopt},
        {"#12345", std::nullopt},   {"#1234567", std::nullopt}, {"#12345G", std::nullopt},
        {"##123456", std::nullopt}, {" 123456", std::nullopt},  {"0x123456", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_color(c.text), c.packed) << c.text;
    }
}

TEST(ParseNumber, PassesAnyNumberUnchanged) {
    EXPECT_EQ(parse_number("1327728"), 1327728.0);
    EXPECT_EQ(parse_number("-1"), -1.0);
    EXPECT_EQ(parse_number("1e300"), 1e300);
    EXPECT_EQ(parse_number("0.99"), 0.99);
    EXPECT_EQ(parse_number("-inf"), -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so EXPECT_EQ can't be used here. If the word were refused, value()
    // would throw and fail the test.
    EXPECT_TRUE(std::isnan(parse_number("nan").value()));
    // The whole word must be a number: one stray letter or a trailing space refuses it, while
    // range is not judged at this level.
    for (const char* bad : {"", "1x", "x1", "1 ", "--"}) {
        EXPECT_FALSE(parse_number(bad)) << bad;
    }
}

// Takes a vector so that a test can pass a braced list. The views in it point to string literals,
// which outlive the call.
Options parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(ParseCommandLine, ReadsBothApplyForms) {
    // A value may follow an = or be the next word, and there -2.5 is a value although it starts
    // with a dash. Without --out-dir the last of the two plain words is the output, even with
    // options between them.
    const Options single = parse({"apply", "--jobs=3", "a.jpg", "--value", "-2.5", "b.PNG"});
    EXPECT_EQ(single.command, Command::apply);
    EXPECT_EQ(single.jobs, 3u);
    EXPECT_EQ(single.value, -2.5);
    EXPECT_EQ(single.inputs, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(single.output, "b.PNG");

    // With --out-dir no plain word is an output, so both names are inputs. After -- a leading dash
    // no longer marks an option.
    const Options many =
        parse({"apply", "--out-dir", "out", "--color", "#102030", "--", "-x.png", "--y.jpg"});
    EXPECT_EQ(many.out_dir, "out");
    // A colour ends up in the same field as --value, already packed, which is why the two exclude
    // each other.
    EXPECT_EQ(many.value, 0x302010);
    EXPECT_EQ(many.inputs, (std::vector<std::string>{"-x.png", "--y.jpg"}));
    EXPECT_EQ(many.quality, 90);
    EXPECT_FALSE(many.lossless);
    EXPECT_TRUE(parse({"apply", "--lossless", "a.png", "b.Webp"}).lossless);
    // The optional itself is tested: it must be empty, which is different from holding 0.
    EXPECT_FALSE(parse({"apply", "a", "b.jpeg"}).value) << "default: the module's initial value";
    EXPECT_FALSE(parse({"apply", "a", "b.jpeg"}).limits.max_pixels) << "default: the budget";
    EXPECT_EQ(parse({"apply", "--max-pixels=536870912", "a", "b.png"}).limits.max_pixels,
              std::uint64_t{1} << 29);
}

TEST(ParseCommandLine, ReadsBatchOptions) {
    // The list is only named here: inputs stays empty after parsing. The format's name is accepted
    // in capitals, and as JPEG besides the jpg that the error message offers.
    const Options listed = parse({"apply", "--files-from=-", "--null", "--format", "JPEG",
                                  "--skip-existing", "--recursive", "--out-dir", "out"});
    EXPECT_EQ(listed.files_from, "-");
    EXPECT_TRUE(listed.null_separated);
    EXPECT_EQ(listed.format, ImageFormat::jpeg);
    EXPECT_TRUE(listed.skip_existing);
    EXPECT_TRUE(listed.recursive);
    EXPECT_TRUE(listed.inputs.empty());

    const Options plain = parse({"apply", "a.png", "--out-dir", "out"});
    EXPECT_FALSE(plain.format || plain.recursive || plain.skip_existing || plain.null_separated);
    EXPECT_EQ(plain.files_from, "");
    // --skip-existing also serves the INPUT OUTPUT form.
    EXPECT_TRUE(parse({"apply", "--skip-existing", "a.png", "b.png"}).skip_existing);
}

TEST(ParseCommandLine, ReadsCheckOptions) {
    const Options check = parse({"check", "--json", "--time-limit=3", "--module", "m.so"});
    EXPECT_EQ(check.command, Command::check);
    EXPECT_TRUE(check.json);
    EXPECT_EQ(check.time_limit, 3u);
    EXPECT_EQ(check.module_path, "m.so");
    const Options plain = parse({"check"});
    EXPECT_FALSE(plain.json);
    EXPECT_EQ(plain.time_limit, 10u);
    // The child's side of a check, on Windows.
    const Options child = parse({"run-check", "bounds", "--module", "m.dll"});
    // Here a plain word is the check's name, whereas check itself refuses one.
    EXPECT_EQ(child.command, Command::run_check);
    EXPECT_EQ(child.check_name, "bounds");
}

// The rules come from the option table's rows: which commands take an option, what it needs, what
// it excludes, whether it takes a value and whether it may come twice.
TEST(ParseCommandLine, RefusesWhatTheRowsForbid) {
    // Limits are probed just outside the range: 257 where 256 is the most, 0 where 1 is the least.
    // The repeated --files-from has the same value both times, so it is the repetition that is
    // refused, not a conflict.
    const struct {
        std::vector<std::string_view> args;
        std::string_view message;
    } cases[] = {
        {{}, "no command; use info, apply or check"},
        {{"paint"}, "unknown command 'paint'; use info, apply or check"},
        {{"apply", "--frobnicate", "a", "b.png"}, "unknown option '--frobnicate'"},
        {{"info", "--jobs", "2"}, "--jobs is an option of apply, not of info"},
        {{"check", "--strip"}, "--strip is an option of apply, not of check"},
        {{"apply", "--time-limit=5", "a", "b.png"},
         "--time-limit is an option of check, not of apply"},
        {{"info", "extra"}, "info takes only --module"},
        {{"check", "extra"}, "check takes only --module, --json and --time-limit"},
        {{"apply", "--recursive", "a", "b.png"}, "--recursive needs --out-dir"},
        {{"apply", "--format", "png", "a", "b.png"}, "--format needs --out-dir"},
        {{"apply", "--null", "a", "--out-dir", "d"}, "--null needs --files-from"},
        {{"apply", "--value", "1", "--color", "#123456", "a", "b.png"},
         "--color and --value exclude each other"},
        {{"apply", "--files-from", "a", "--files-from", "a", "--out-dir", "d"},
         "--files-from is given once"},
        {{"apply", "--strip=no", "a", "b.png"}, "--strip takes no value"},
        {{"apply", "a", "b.png", "--jobs"}, "--jobs needs a value"},
        {{"apply", "--jobs=257", "a", "b.png"}, "--jobs takes a whole number from 1 to 256"},
        {{"apply", "--format", "gif", "a", "--out-dir", "d"},
         "--format takes png, jpg, webp or tif"},
        {{"check", "--time-limit", "0"},
         "--time-limit takes a whole number of seconds from 1 to 3600"},
        {{"--help=x"}, "--help takes no value"},
    };
    for (const auto& c : cases) {
        // Stays empty when parse accepts the arguments, so a missing refusal fails the comparison
        // below too.
        std::string message;
        try {
            parse(c.args);
        } catch (const UsageError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << testing::PrintToString(c.args);
    }
    // --help and --version end the reading wherever they stand, whatever follows.
    EXPECT_EQ(parse({"info", "--jobs", "2", "-h", "--frobnicate"}).command, Command::help);
    EXPECT_EQ(parse({"--version", "extra", "--json=x"}).command, Command::version);
}

// The man page is checked against --help: an option the table has and --help leaves out would
// escape that check.
TEST(UsageText, ListsEveryOptionAndCommand) {
    const std::string help = usage_text();
    for (const OptionRow& row : option_table()) {
        // An option with a value must be shown with its value's name one space after it; the bare
        // option name would not be enough.
        const std::string shown = std::string(row.name) +
                                  (row.value_name.empty() ? "" : " " + std::string(row.value_name));
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
    }
    for (const CommandRow& row : command_table()) {
        // A command whose help is empty is not expected in the text.
        if (!row.help.empty()) {
            // The line break, indent and trailing space tie the name to the start of a help line,
            // so a mention inside a sentence does not count.
            EXPECT_NE(help.find("\n  " + std::string(row.name) + " "), std::string::npos)
                << row.name;
        }
    }
}

}  // namespace
}  // namespace varnelle::test
