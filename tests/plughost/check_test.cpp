// SPDX-License-Identifier: MIT
// plughost check through the built program, against the real module and against modules that
// forward to it but for one fault each (broken_modules/): each fails the check of its fault, with
// the reason, and passes every other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostlib/module_loader.h"
#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

const std::vector<std::string> kChecks = {
    "exports",      "objects", "constant-answers", "identifier", "name",  "parameter-record",
    "alpha",        "bounds",  "empty-image",      "in-place",   "bands", "threads",
    "deterministic"};

// Every check but these.
std::vector<std::string> all_but(const std::vector<std::string>& left_out) {
    std::vector<std::string> rest;
    for (const std::string& check : kChecks) {
        if (std::find(left_out.begin(), left_out.end(), check) == left_out.end())
            rest.push_back(check);
    }
    return rest;
}

struct CheckLine {
    std::string result;
    std::string detail;
};

// Output as the tests compare it: Windows' text mode ends lines in CR LF.
std::string lines_of(std::string out) {
    std::erase(out, '\r');
    return out;
}

// The lines of check's text output by check name.
std::map<std::string, CheckLine> check_lines(const std::string& out) {
    std::map<std::string, CheckLine> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string result;
        std::string name;
        words >> result >> name;
        if (result != "passed" && result != "failed" && result != "skipped")
            continue;
        std::string detail;
        std::getline(words >> std::ws, detail);
        lines[name] = {result, detail};
    }
    return lines;
}

// A module built beside the tests, by its name without the system's extension.
std::filesystem::path built_module(const std::string& name) {
    const std::filesystem::path real = host::module_beside_program();
    return real.parent_path() / (name + real.extension().string());
}

// How the system names a write through a null pointer or into a page of no access.
#if defined(_WIN32)
const std::string kCrashed = "crashed with access violation (0xC0000005) in: ";
#else
const std::string kCrashed = "crashed with SIGSEGV (Segmentation fault) in: ";
#endif

struct ModuleCase {
    const char* module;
    const char* failing;                    // the one check that fails; null: none
    std::string reason;                     // in that check's line
    std::vector<std::string> skipped = {};  // those that can't run without what failed
    const char* time_limit = "10";
};

// Where each process start costs much (Windows under Wine), the modules whose faults the system
// itself finds (its loader, a crash, the time limit, guard pages, threads) and the real one; the
// other checks are the same code on every system, run natively.
constexpr std::string_view kOnEverySystem[] = {
    "varnelle",    "broken_missing_export", "broken_crash",
    "broken_hang", "broken_one_past_end",   "broken_empty_image_touched",
    "broken_racy"};
#if defined(_WIN32)
constexpr bool kEveryModule = false;
#else
constexpr bool kEveryModule = true;
#endif

// Named by its module in test output.
void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.module; }

class CheckTest : public ScratchFolderTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(CheckTest, FailsTheCheckOfTheFaultAlone) {
    const ModuleCase& c = GetParam();
    if (!kEveryModule && std::find(std::begin(kOnEverySystem), std::end(kOnEverySystem),
                                   c.module) == std::end(kOnEverySystem)) {
        GTEST_SKIP() << "a fault found by the same code on every system: run natively";
    }
    RunResult run = run_plughost({"check", "--module", plughost::utf8_of(built_module(c.module)),
                                  "--time-limit", c.time_limit},
                                 dir_);
    run.out = lines_of(run.out);
    EXPECT_EQ(run.exit_code, c.failing == nullptr ? 0 : 1) << run.out << run.err;
    auto lines = check_lines(run.out);
    for (const std::string& name : kChecks) {
        const CheckLine& line = lines[name];
        if (c.failing != nullptr && name == c.failing) {
            EXPECT_EQ(line.result, "failed") << name;
            EXPECT_TRUE(contains(line.detail, c.reason)) << line.detail;
        } else {
            const bool skipped =
                std::find(c.skipped.begin(), c.skipped.end(), name) != c.skipped.end();
            EXPECT_EQ(line.result, skipped ? "skipped" : "passed") << name << ": " << line.detail;
        }
    }
    EXPECT_EQ(lines.size(), kChecks.size()) << run.out;
    const std::size_t failed = c.failing == nullptr ? 0 : 1;
    EXPECT_TRUE(contains(run.out, std::to_string(kChecks.size()) + " checks: " +
                                      std::to_string(kChecks.size() - failed - c.skipped.size()) +
                                      " passed, " + std::to_string(failed) + " failed, " +
                                      std::to_string(c.skipped.size()) + " skipped\n"))
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CheckTest,
    ::testing::Values(
        ModuleCase{"varnelle", nullptr, ""}, ModuleCase{"broken_forward_only", nullptr, ""},
        ModuleCase{"broken_missing_export", "exports", "no export GetCategory",
                   all_but({"exports"})},
        // The identifier needs no object.
        ModuleCase{"broken_null_object", "objects", "Create_Plugin answered null on call 1",
                   all_but({"exports", "objects", "identifier"})},
        ModuleCase{"broken_changing_name", "constant-answers",
                   "GetName answered \"Varnelle\", then \"Varnelle 2\" on the next call"},
        ModuleCase{"broken_crash", "constant-answers",
                   kCrashed + "GetPresetCount of the first object"},
        ModuleCase{"broken_hang",
                   "constant-answers",
                   "did not finish within 3 s, in: Abort of the first object",
                   {},
                   "3"},
        ModuleCase{"broken_record_overwritten", "parameter-record",
                   "wrote byte 292, past the record's 292"},
        ModuleCase{"broken_alpha_written", "alpha", "changed alpha: pixel (0, 0), byte 3"},
        ModuleCase{"broken_one_past_end", "bounds",
                   kCrashed + "Process of 1 x 1 pixels, buffers against a page of no access after"},
        ModuleCase{"broken_empty_image_touched", "empty-image",
                   kCrashed + "Process of 0 x 0 pixels"},
        ModuleCase{"broken_racy", "threads", "got other pixels than one thread"}),
    [](const auto& info) {
        std::string name = info.param.module;
        std::erase(name, '_');
        return name;
    });

// The same results for programs: one JSON object.
TEST_F(ScratchFolderTest, CheckJsonGivesEveryResult) {
    RunResult run = run_plughost(
        {"check", "--json", "--module", plughost::utf8_of(built_module("broken_alpha_written"))},
        dir_);
    run.out = lines_of(run.out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    for (const std::string part :
         {"{\n  \"module\": \"", "\"checks\": [\n",
          "{\"name\": \"exports\", \"result\": \"passed\", \"detail\": \"",
          "{\"name\": \"alpha\", \"result\": \"failed\", \"detail\": \"Process of 1 x 1 pixels "
          "changed alpha: pixel (0, 0), byte 3: ",
          "\"passed\": 12,\n  \"failed\": 1,\n  \"skipped\": 0\n}\n"}) {
        EXPECT_TRUE(contains(run.out, part)) << part << " in:\n" << run.out;
    }
}

// A module whose Create_Plugin answers null can't be shown either: info says so.
TEST_F(ScratchFolderTest, InfoRefusesANullObject) {
    const RunResult run = run_plughost(
        {"info", "--module", plughost::utf8_of(built_module("broken_null_object"))}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "Create_Plugin answered null, not an object")) << run.err;
}

}  // namespace
}  // namespace varnelle::test
