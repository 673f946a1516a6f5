// SPDX-License-Identifier: MIT
// plughost's safety promises where they rest on POSIX systems' own means: symbolic links, signals.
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
using PosixSafetyTest = ScratchFolderTest;

TEST_F(PosixSafetyTest, OutputThroughASymbolicLinkToTheInputIsRefused) {
    const fs::path input = dir_ / "in.png";
    write_png_file(input, noise_image(8, 8, 4));
    const std::string before = file_bytes(input);
    fs::create_symlink(input, dir_ / "link.png");

    const RunResult run =
        run_plughost({"apply", input.string(), (dir_ / "link.png").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "refusing to write over it")) << run.err;
    EXPECT_EQ(file_bytes(input), before);
    EXPECT_EQ(folder_listing(dir_), (std::vector<std::string>{"in.png", "link.png"}));
}

// An endless input is refused by its first bytes, not read until memory runs out.
TEST_F(PosixSafetyTest, EndlessInputIsRefusedByItsFirstBytes) {
    const RunResult run = run_plughost({"apply", "/dev/zero", (dir_ / "out.png").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "/dev/zero: not a PNG or JPEG file")) << run.err;
    EXPECT_TRUE(folder_listing(dir_).empty());
}

// Stops the program with SIGTERM while it writes its output: the temporary file must go with it.
TEST_F(PosixSafetyTest, InterruptionLeavesNoTemporary) {
    fs::create_directories(dir_ / "out");
    // Noise compresses badly, so writing this PNG takes long enough to be caught in the act.
    write_png_file(dir_ / "in.png", noise_image(2500, 2500, 9));
    const std::string program = plughost_program().string();
    const std::string input = (dir_ / "in.png").string();
    const std::string output = (dir_ / "out" / "result.png").string();
    const char* argv[] = {program.c_str(), "apply",        "--jobs", "1",
                          input.c_str(),   output.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                          environ),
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
