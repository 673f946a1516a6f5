// SPDX-License-Identifier: MIT
#include "check_command.h"

#include <iomanip>
#include <sstream>
#include <string_view>

#include "check/module_checks.h"
#include "command_line.h"
#include "json_text.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

// Each check runs in a child, and check_result combines two sources, the lines the child reported
// and the way it ended, into one result. run_checks collects these in table order, counts them by
// outcome and prints them as text or JSON. Where the child is the program started anew,
// run_one_check_in_child is its entry and leads to the same run_check_here. These words are both
// what is printed and what is recognized in a report, so they must match the verdicts written
// there.
constexpr std::string_view kOutcomeWords[] = {"passed", "failed", "skipped"};

// The enum value is the index, so the words must keep the order of Outcome; the counts are indexed
// the same way.
std::string_view word_of(CheckResult::Outcome outcome) {
    return kOutcomeWords[static_cast<int>(outcome)];
}

// Columns of 9 and 18 leave two spaces after "skipped" and after a 16-letter name such as
// "constant-answers". Alignment persists on the stream, unlike setw, so it is set back to right.
void print_text(std::ostream& out, const CheckResult& result) {
    out << std::left << std::setw(9) << word_of(result.outcome) << std::setw(18) << result.name
        << std::right << result.detail << '\n';
}

void print_json(std::ostream& out, const std::string& module,
                const std::vector<CheckResult>& results, const int (&counts)[3]) {
    out << "{\n  \"module\": " << json_string(module) << ",\n  \"checks\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const CheckResult& result = results[i];
        out << "    {\"name\": " << json_string(result.name)
            << ", \"result\": " << json_string(word_of(result.outcome))
            << ", \"detail\": " << json_string(result.detail) << '}'
            << (i + 1 < results.size() ? "," : "") << '\n';
    }
    out << "  ],\n  \"passed\": " << counts[0] << ",\n  \"failed\": " << counts[1]
        << ",\n  \"skipped\": " << counts[2] << "\n}\n";
}

}  // namespace

CheckResult check_result(std::string name, const ChildRun& run, std::chrono::seconds limit) {
    CheckResult result{std::move(name), CheckResult::Outcome::failed, ""};
    // Stands in when the child dies before announcing a step.
    std::string step = "loading the module";
    bool verdict = false;
    std::istringstream lines(run.report);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        // "step Process of 5 x 3 pixels" splits at the first space only, so the rest keeps its own
        // spaces. A line without a space is all word.
        const std::string_view word = std::string_view(line).substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "step") {
            step = rest;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            // The first verdict counts and later ones are ignored.
            if (!verdict && word == kOutcomeWords[i]) {
                result.outcome = static_cast<CheckResult::Outcome>(i);
                result.detail = rest;
                verdict = true;
            }
        }
    }
    const ChildEnd& end = run.end;
    const bool clean = end.kind == ChildEnd::Kind::exited && end.code == 0;
    if (verdict && clean)
        return result;
    // Discards a verdict already read: a child that reports "passed" and then crashes has failed.
    // The last step says where it was.
    result.outcome = CheckResult::Outcome::failed;
    switch (end.kind) {
        case ChildEnd::Kind::crashed:
            result.detail = "crashed with " + end.description + " in: " + step;
            break;
        case ChildEnd::Kind::timed_out:
            result.detail =
                "did not finish within " + std::to_string(limit.count()) + " s, in: " + step;
            break;
        case ChildEnd::Kind::exited:
            result.detail = "its process ended with " + end.description + " in: " + step;
            break;
        case ChildEnd::Kind::not_started:
            // No step is named, since nothing ran.
            result.detail = "could not run: " + end.description;
            break;
    }
    return result;
}

int run_checks(std::ostream& out, const std::filesystem::path& module, bool json,
               std::chrono::seconds limit) {
    const std::string module_text = utf8_of(module);
    if (!json)
        out << std::left << std::setw(27) << "module" << std::right << module_text << '\n';
    std::vector<CheckResult> results;
    int counts[3] = {};
    for (const check::ModuleCheck& check : check::module_checks()) {
        const std::string name(check.name);
        // The same check as the lambda below, spelled as a command line for a child that is
        // started anew.
        const std::vector<std::string> arguments = {"run-check", name, "--module", module_text};
        const ChildRun run = run_in_child(
            [&](ChildReport& report) { return check::run_check_here(check, module, report); },
            arguments, limit);
        results.push_back(check_result(name, run, limit));
        ++counts[static_cast<int>(results.back().outcome)];
        // Each line is out before the next child starts (run_in_child flushes), so a user sees
        // the checks go by: one may take up to its time limit.
        if (!json)
            print_text(out, results.back());
    }
    // JSON waits for all results, because the document is written in one go.
    if (json) {
        print_json(out, module_text, results, counts);
    } else {
        out << results.size() << " checks: " << counts[0] << " passed, " << counts[1] << " failed, "
            << counts[2] << " skipped\n";
    }
    // Skipped checks don't count against the module.
    return counts[1] == 0 ? kExitOk : kExitFailed;
}

int run_one_check_in_child(const std::string& name, const std::filesystem::path& module) {
    ChildReport report = ChildReport::for_started_child();
    const check::ModuleCheck* check = check::module_check_named(name);
    // An unknown name ends the child without a verdict.
    return check == nullptr ? kExitUsage : check::run_check_here(*check, module, report);
}

}  // namespace varnelle::plughost
