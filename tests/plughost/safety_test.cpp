// SPDX-License-Identifier: MIT
// plughost's safety promises, end to end: bad files are reported and skipped, inputs are never
// written over, and no partial or temporary file stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "run_plughost.h"

extern char** environ;

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using SafetyTest = ScratchFolderTest;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(SafetyTest, BadFilesAreReportedAndTheBatchGoesOn) {
    fs::create_directories(dir_ / "in");
    const fs::path in = dir_ / "in";
    write_png_file(in / "good.png", noise_image(20, 20, 1));
    write_jpeg_file(in / "good.jpg", noise_image(40, 40, 2));
    const std::string png = file_bytes(in / "good.png");
    const std::string jpeg = file_bytes(in / "good.jpg");

    struct BadFile {
        const char* name;
        std::string bytes;
        const char* reason;  // part of the message
    };
    std::string corrupt_png = png;
    for (std::size_t i = 40; i < corrupt_png.size() - 20; ++i)
        corrupt_png[i] ^= 0x5A;
    const std::vector<BadFile> bad = {
        {"corrupt.png", corrupt_png, "bad PNG"},
        {"truncated.png", png.substr(0, png.size() / 2), "bad PNG"},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), "bad JPEG"},
        {"garbage.jpg", "\xFF\xD8\xFF" + std::string(200, '\x11'), "bad JPEG"},
        {"empty.png", "", "empty file"},
        {"notes.png", "just some text\n", "not a PNG or JPEG file"},
        {"huge.png", png_header_only(23171, 23171),
         "image of 23171 x 23171 pixels exceeds the limit of 2^29 pixels"},
    };
    std::vector<std::string> args{"apply", (in / "good.png").string()};
    for (const BadFile& file : bad) {
        write_bytes(in / file.name, file.bytes);
        args.push_back((in / file.name).string());
    }
    args.push_back((in / "missing.png").string());
    args.insert(args.end(), {(in / "good.jpg").string(), "--out-dir", (dir_ / "out").string()});

    const RunResult run = run_plughost(args, dir_);
    EXPECT_EQ(run.exit_code, 1);
    for (const BadFile& file : bad) {
        EXPECT_TRUE(contains(run.err, (in / file.name).string() + ": " + file.reason))
            << file.name << " in:\n"
            << run.err;
    }
    EXPECT_TRUE(contains(run.err, (in / "missing.png").string() + ": cannot open")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 8) << "one line per bad file";
    EXPECT_TRUE(contains(run.out, "10 files: 2 filtered, 8 failed")) << run.out;
    // Good files written, nothing else: no output and no temporary for a bad one.
    EXPECT_EQ(folder_listing(dir_ / "out"), (std::vector<std::string>{"good.jpg", "good.png"}));
}

// Spellings of the input's own path, through which an output would replace it.
class OutputOverInputTest : public ScratchFolderTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(OutputOverInputTest, IsRefusedAndTheInputKept) {
    fs::create_directories(dir_ / "sub");
    const fs::path input = dir_ / "in.png";
    write_png_file(input, noise_image(8, 8, 4));
    const std::string before = file_bytes(input);
    fs::create_symlink(input, dir_ / "link.png");
    fs::create_hard_link(input, dir_ / "hard.png");

    const std::string output = (dir_ / GetParam()).string();
    const RunResult run = run_plughost({"apply", input.string(), output}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "refusing to write over it")) << run.err;
    EXPECT_EQ(file_bytes(input), before);
    EXPECT_EQ(folder_listing(dir_),
              (std::vector<std::string>{"hard.png", "in.png", "link.png", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, OutputOverInputTest,
                         ::testing::Values("in.png", "sub/../in.png", "./sub/./../in.png",
                                           "link.png", "hard.png"));

TEST_F(SafetyTest, OutDirThatHoldsTheInputsIsRefused) {
    write_png_file(dir_ / "a.png", noise_image(4, 4, 5));
    const std::string before = file_bytes(dir_ / "a.png");
    const RunResult run =
        run_plughost({"apply", (dir_ / "a.png").string(), "--out-dir", dir_.string() + "/."}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "refusing to write over it")) << run.err;
    EXPECT_EQ(file_bytes(dir_ / "a.png"), before);
}

TEST_F(SafetyTest, TwoInputsOfOneNameDoNotOverwriteEachOther) {
    fs::create_directories(dir_ / "x");
    fs::create_directories(dir_ / "y");
    write_png_file(dir_ / "x" / "p.png", noise_image(4, 4, 6));
    write_png_file(dir_ / "y" / "p.png", noise_image(4, 4, 7));
    const RunResult run =
        run_plughost({"apply", (dir_ / "x" / "p.png").string(), (dir_ / "y" / "p.png").string(),
                      "--out-dir", (dir_ / "out").string()},
                     dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, (dir_ / "y" / "p.png").string() + ": output")) << run.err;
    EXPECT_TRUE(contains(run.err, "already written")) << run.err;
}

// A failure while reading, one while writing (JPEG allows no row wider than 65500 pixels), and
// one while reading a file whose first bands are being compressed.
TEST_F(SafetyTest, FailureLeavesTheOldOutputAndNoTemporary) {
    fs::create_directories(dir_ / "out");
    write_bytes(dir_ / "bad.png", "\x89PNG\r\n\x1a\n truncated");
    write_png_file(dir_ / "wide.png", noise_image(70000, 1, 10));
    // Cut where bands of the rows above are already being compressed as it is decoded.
    write_png_file(dir_ / "whole.png", noise_image(1200, 1500, 11));
    const std::string whole = file_bytes(dir_ / "whole.png");
    write_bytes(dir_ / "cut.png", whole.substr(0, whole.size() * 3 / 4));
    const struct {
        const char* input;
        const char* output;
        const char* reason;
    } cases[] = {
        {"bad.png", "result.png", "bad PNG"},
        {"wide.png", "result.jpg", "cannot write JPEG"},
        {"cut.png", "result.png", "bad PNG"},
    };
    for (const auto& c : cases) {
        const fs::path output = dir_ / "out" / c.output;
        write_bytes(output, "the old result");
        const RunResult run = run_plughost(
            {"apply", "--jobs", "3", (dir_ / c.input).string(), output.string()}, dir_);
        EXPECT_EQ(run.exit_code, 1) << c.input;
        EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
        EXPECT_EQ(file_bytes(output), "the old result") << c.input;
        EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{c.output}) << c.input;
        fs::remove(output);
    }
}

TEST_F(SafetyTest, ReplacingAnOutputIsComplete) {
    fs::create_directories(dir_ / "out");
    write_png_file(dir_ / "in.png", noise_image(30, 10, 8));
    write_bytes(dir_ / "out" / "result.png", "the old result");
    const RunResult run = run_plughost(
        {"apply", (dir_ / "in.png").string(), (dir_ / "out" / "result.png").string()}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_image_file(dir_ / "out" / "result.png").width, 30);
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{"result.png"});
}

// Stops the program with SIGTERM while it writes its output: the temporary file must go with it.
TEST_F(SafetyTest, InterruptionLeavesNoTemporary) {
    fs::create_directories(dir_ / "out");
    // Noise compresses badly, so writing this PNG takes long enough to be caught in the act.
    write_png_file(dir_ / "in.png", noise_image(2500, 2500, 9));
    const std::string input = (dir_ / "in.png").string();
    const std::string output = (dir_ / "out" / "result.png").string();
    const char* argv[] = {plughost_program(), "apply",        "--jobs", "1",
                          input.c_str(),      output.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, plughost_program(), nullptr, nullptr,
                          const_cast<char* const*>(argv), environ),
              0);

    bool seen_temporary = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen_temporary && std::chrono::steady_clock::now() < deadline) {
        seen_temporary = !folder_listing(dir_ / "out").empty();
        if (!seen_temporary)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        GTEST_SKIP() << "finished before the signal came; nothing to check";
    }
    ASSERT_TRUE(seen_temporary);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ends by the signal";
    // The signal may land after the rename: then the output is whole. Never a temporary.
    for (const std::string& name : folder_listing(dir_ / "out")) {
        EXPECT_EQ(name, "result.png");
        EXPECT_EQ(read_image_file(dir_ / "out" / name).height, 2500);
    }
}

}  // namespace
}  // namespace varnelle::test
