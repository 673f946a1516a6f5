// SPDX-License-Identifier: MIT
// Every file operation of a run made to fail in turn, with the test build of plughost: each run
// must fail cleanly, saying why, with the other files of a batch written, an output whose write
// failed left as it was, and no temporary file anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::utf8_of;

const char* const kErrors[] = {"ENOSPC", "EACCES", "EFBIG", "ENAMETOOLONG", "EIO"};

struct Job {
    std::string input;   // in in/
    std::string output;  // in out/
};

// Where the inputs are named: on the command line, or in a list (--files-from) read from a file or
// from standard input.
enum class Named { arguments, list_file, list_on_standard_input };

struct Walk {
    const char* name;
    std::vector<std::string> options;
    std::vector<Job> jobs;          // one job named in the arguments: output named; else --out-dir
    std::vector<std::string> kept;  // outputs that exist before the run
    Named named = Named::arguments;
};

void PrintTo(const Walk& walk, std::ostream* out) { *out << walk.name; }

// Taller than one band of the PNG pipeline. Smooth, so that it is quick to read and write, but for
// its last rows: noise that makes the file need a second read, which comes when the first band is
// already being compressed.
plughost::Image tall_image(std::int32_t width, std::int32_t height) {
    std::vector<Bgra> pixels;
    std::uint32_t noise = 1;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            if (y >= height - 40) {
                pixels.push_back({static_cast<std::uint8_t>(noise >> 24),
                                  static_cast<std::uint8_t>(noise >> 16),
                                  static_cast<std::uint8_t>(noise >> 8), 255});
            } else {
                pixels.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                  static_cast<std::uint8_t>(x / 4 + y / 4), 255});
            }
        }
    }
    return make_image(width, height, pixels);
}

// The number in "plughost: N file operations", or 0.
unsigned long operation_count(const std::string& err) {
    const std::string tail = " file operations";
    const std::size_t end = err.find(tail);
    if (end == std::string::npos)
        return 0;
    const std::size_t start = err.rfind(' ', end - 1) + 1;
    return std::stoul(err.substr(start, end - start));
}

class FaultWalkTest : public ScratchFolderTest, public ::testing::WithParamInterface<Walk> {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        fs::create_directories(dir_ / "in");
        write_png_file(dir_ / "in" / "small.png", noise_image(24, 16, 1));
        write_jpeg_file(dir_ / "in" / "small.jpg", noise_image(32, 24, 2));
        write_png_file(dir_ / "in" / "tall.png", tall_image(700, 800));
        write_png_file(dir_ / "in" / "c.png", noise_image(9, 30, 3));
        write_jpeg_file(dir_ / "in" / "d.jpg", noise_image(40, 8, 4));
        write_png_file(dir_ / "in" / "e.png", noise_image(5, 5, 5));
        // Several bands, and more bytes than one read or write takes, each way.
        write_jpeg_file(dir_ / "in" / "noise.jpg", noise_image(400, 500, 6));
    }
    void TearDown() override {
        set_environment("PLUGHOST_FAULT_AT", "");
        set_environment("PLUGHOST_FAULT_ERROR", "");
        ScratchFolderTest::TearDown();
    }

    // The output folder as it is before each run: the kept outputs, with bytes of their own.
    void lay_out(const Walk& walk) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        for (const std::string& name : walk.kept)
            write_bytes(dir_ / "out" / name, "the old " + name);
    }

    // The list of a listed walk: its inputs with empty lines between, so that it takes several
    // reads and one can fail between two of its names.
    void write_list(const Walk& walk) {
        std::string list;
        for (const Job& job : walk.jobs)
            list.append(utf8_of(dir_ / "in" / job.input))
                .append(plughost::kFileBufferBytes / 2, '\n');
        write_bytes(dir_ / "list.txt", list);
    }

    // How the run's messages name the list, when it has one.
    static std::string list_name(const Walk& walk) {
        return walk.named == Named::list_on_standard_input ? "-" : "list.txt";
    }

    RunResult run(const Walk& walk, unsigned long at, const std::string& error) {
        set_environment("PLUGHOST_FAULT_AT", std::to_string(at));
        set_environment("PLUGHOST_FAULT_ERROR", error);
        std::vector<std::string> args{"apply"};
        args.insert(args.end(), walk.options.begin(), walk.options.end());
        if (walk.named != Named::arguments) {
            args.insert(args.end(), {"--files-from", list_name(walk)});
        } else {
            for (const Job& job : walk.jobs)
                args.push_back(utf8_of(dir_ / "in" / job.input));
        }
        if (walk.named == Named::arguments && walk.jobs.size() == 1) {
            args.push_back(utf8_of(dir_ / "out" / walk.jobs[0].output));
        } else {
            args.push_back("--out-dir");
            args.push_back(utf8_of(dir_ / "out"));
        }
        // Run in the scratch folder, where the list is.
        RunResult result;
        result.exit_code = run_built_program(
            plughost_faults_program(), args, dir_ / "stdout.txt", dir_ / "stderr.txt", dir_,
            walk.named == Named::list_on_standard_input ? dir_ / "list.txt" : fs::path());
        result.out = file_bytes(dir_ / "stdout.txt");
        result.err = file_bytes(dir_ / "stderr.txt");
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return result;
    }

    // No hidden name, which is what a temporary has, in any folder of the test.
    void expect_no_temporary(const std::string& context) {
        for (const fs::path& folder : {dir_, dir_ / "in", dir_ / "out"}) {
            for (const std::string& name : folder_listing(folder))
                EXPECT_NE(name[0], '.')
                    << context << ": " << name << " left in " << utf8_of(folder);
        }
    }
};

TEST_P(FaultWalkTest, EveryFailingCallFailsTheRunCleanly) {
    const Walk& walk = GetParam();

    // A clean run: how many calls there are, and what each output should hold.
    if (walk.named != Named::arguments)
        write_list(walk);
    lay_out(walk);
    const RunResult clean = run(walk, 0, "");
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const unsigned long calls = operation_count(clean.err);
    ASSERT_GE(calls, 6 * walk.jobs.size()) << clean.err;
    RecordProperty("calls", static_cast<int>(calls));
    std::vector<std::vector<Bgra>> expected;
    for (const Job& job : walk.jobs)
        expected.push_back(pixels_of(read_image_file(dir_ / "out" / job.output)));

    bool list_ever_failed = false;
    for (unsigned long at = 1; at <= calls; ++at) {
        const std::string error = kErrors[at % std::size(kErrors)];
        const std::string context = std::string(walk.name) + ", call " + std::to_string(at) +
                                    " of " + std::to_string(calls) + " failing with " + error;
        lay_out(walk);
        const RunResult run_result = run(walk, at, error);
        const std::string& err = run_result.err;
        EXPECT_FALSE(contains(err, "Sanitizer") || contains(err, "runtime error"))
            << context << ":\n"
            << err;
        // A list that fails to be read ends there: the files it named before are filtered, and
        // those after are never reached.
        const bool list_failed =
            walk.named != Named::arguments && contains(err, "plughost: " + list_name(walk) + ": ");
        list_ever_failed = list_ever_failed || list_failed;
        bool any_failed = list_failed;
        bool reached = true;
        for (std::size_t i = 0; i < walk.jobs.size(); ++i) {
            const Job& job = walk.jobs[i];
            const fs::path output = dir_ / "out" / job.output;
            const bool kept = std::ranges::count(walk.kept, job.output) != 0;
            const bool untouched =
                kept ? file_bytes(output) == "the old " + job.output : !fs::exists(output);
            const bool failed = contains(err, utf8_of(dir_ / "in" / job.input) + ": ");
            any_failed = any_failed || failed;
            reached = reached && !(list_failed && !failed && untouched);
            if (failed || !reached) {
                EXPECT_TRUE(untouched) << context << ": " << job.output
                                       << (failed ? " failed" : " not reached") << " but written";
            } else {
                ASSERT_TRUE(fs::exists(output)) << context << ": " << job.output << "\n" << err;
                EXPECT_EQ(pixels_of(read_image_file(output)), expected[i])
                    << context << ": " << job.output;
            }
        }
        if (run_result.exit_code == 0 && injected_error_is_retried(error)) {
            EXPECT_FALSE(any_failed) << context << ":\n" << err;
        } else {
            EXPECT_EQ(run_result.exit_code, 1) << context << ":\n" << err;
            EXPECT_TRUE(contains(err, injected_error_text(error))) << context << ":\n" << err;
            EXPECT_TRUE(any_failed) << context << ": no file named as failed in\n" << err;
        }
        expect_no_temporary(context);
        if (HasFailure())
            return;
    }
    // The list is read through the file operations the walk fails.
    if (walk.named != Named::arguments) {
        EXPECT_TRUE(list_ever_failed) << "no failing call read the list";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultWalkTest,
    ::testing::Values(
        Walk{"png", {"--jobs", "1"}, {{"small.png", "result.png"}}, {"result.png"}},
        Walk{"jpeg", {"--jobs", "1"}, {{"small.jpg", "result.jpg"}}, {}},
        // Bands compressed on other threads while the file is still being decoded.
        Walk{"pipelined", {"--jobs", "2"}, {{"tall.png", "result.png"}}, {"result.png"}},
        // Encoded on a thread of its own while the rest is decoded.
        Walk{"jpeg_streamed", {"--jobs", "2"}, {{"noise.jpg", "result.jpg"}}, {"result.jpg"}},
        Walk{"batch",
             {"--jobs", "3"},
             {{"small.png", "small.png"},
              {"small.jpg", "small.jpg"},
              {"c.png", "c.png"},
              {"d.jpg", "d.jpg"},
              {"e.png", "e.png"}},
             {"small.jpg", "e.png"}},
        // More bytes than one write takes, lossy and lossless.
        Walk{"webp", {"--jobs", "1"}, {{"noise.jpg", "result.webp"}}, {"result.webp"}},
        Walk{"webp_lossless", {"--jobs", "2", "--lossless"}, {{"small.png", "result.webp"}}, {}},
        Walk{"tiff", {"--jobs", "1"}, {{"noise.jpg", "result.tif"}}, {"result.tif"}},
        Walk{"list_file",
             {"--jobs", "2"},
             {{"small.png", "small.png"}, {"d.jpg", "d.jpg"}, {"e.png", "e.png"}},
             {"d.jpg"},
             Named::list_file},
        Walk{"list_on_standard_input",
             {"--jobs", "1", "--format", "tif"},
             {{"c.png", "c.tif"}, {"small.jpg", "small.tif"}},
             {"c.tif"},
             Named::list_on_standard_input}),
    [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnelle::test
