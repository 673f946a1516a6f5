// SPDX-License-Identifier: MIT
// plughost's safety promises where they rest on POSIX systems' own means: symbolic links, signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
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

// Starts a program with the stopping signals at their default actions and unblocked, whatever
// this process inherited: plughost keeps a signal its caller ignores (a shell's background job
// ignores SIGINT), and a run it then finishes would test nothing.
pid_t spawn_stoppable(std::vector<char*>& argv, const posix_spawn_file_actions_t* actions) {
    sigset_t stops{};
    sigemptyset(&stops);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    sigset_t none{};
    sigemptyset(&none);
    posix_spawnattr_t attributes{};
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(error, 0) << argv[0];
    return error == 0 ? child : -1;
}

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

// A walk does not follow links to folders, which may lead round in a loop or out of the tree; an
// output is not written through a link that leads out of the output folder, where it could meet a
// file that the batch has yet to read.
TEST_F(PosixSafetyTest, LinksToFoldersAreNotWalkedNorWrittenThrough) {
    fs::create_directories(dir_ / "in" / "sub");
    fs::create_directories(dir_ / "elsewhere");
    write_png_file(dir_ / "in" / "a.png", noise_image(4, 4, 1));
    write_png_file(dir_ / "in" / "sub" / "b.png", noise_image(4, 4, 2));
    fs::create_directory_symlink("..", dir_ / "in" / "sub" / "loop");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "in" / "outside");
    fs::create_directories(dir_ / "out");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out" / "sub");

    const RunResult run = run_plughost(
        {"apply", "--recursive", (dir_ / "in").string(), "--out-dir", (dir_ / "out").string()},
        dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(summary_counts(run.out), "2 files: 1 filtered, 1 failed") << run.out;
    EXPECT_TRUE(contains(run.err, "sub/b.png: output " + (dir_ / "out" / "sub" / "b.png").string() +
                                      " leads out of the output folder"))
        << run.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "a.png"));
}

// An endless input is refused by its first bytes, not read until memory runs out.
TEST_F(PosixSafetyTest, EndlessInputIsRefusedByItsFirstBytes) {
    const RunResult run = run_plughost({"apply", "/dev/zero", (dir_ / "out.png").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(
        contains(run.err, "/dev/zero: not a PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF file"))
        << run.err;
    EXPECT_TRUE(folder_listing(dir_).empty());
}

// Stops the program with SIGTERM while it writes its output: the temporary file must go with it.
TEST_F(PosixSafetyTest, InterruptionLeavesNoTemporary) {
    fs::create_directories(dir_ / "out");
    // Noise compresses badly, so writing this PNG takes long enough to be caught in the act.
    write_png_file(dir_ / "in.png", noise_image(2500, 2500, 9));
    std::vector<std::string> args = command_for(plughost_program());
    args.insert(args.end(), {"apply", "--jobs", "1", (dir_ / "in.png").string(),
                             (dir_ / "out" / "result.png").string()});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = spawn_stoppable(argv, nullptr);
    ASSERT_GT(child, 0);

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

// A name near the limit whose temporary's name must be cut inside a character: the cut falls
// before it, leaving valid UTF-8.
TEST_F(PosixSafetyTest, OutputWithALongNameInAnyScriptIsWritten) {
    const std::string e_acute = "\xC3\xA9";
    std::string name = "x";
    while (name.size() + e_acute.size() + 4 <= 255)
        name += e_acute;
    name += ".png";  // 254 bytes
    const RunResult run = filter_into_fresh_folder(dir_, name);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{name});
}

// Past a file-size limit the write fails like any other, whichever path writes the file: the
// program must say so and clean up rather than be killed by SIGXFSZ with its temporary left.
TEST_F(PosixSafetyTest, FileSizeLimitFailsTheWriteCleanly) {
    fs::create_directories(dir_ / "out");
    write_png_file(dir_ / "in.png", noise_image(400, 300, 15));
    write_jpeg_file(dir_ / "in.jpg", noise_image(400, 300, 16));
    const struct {
        const char* input;
        const char* output;
        const char* jobs;
    } cases[] = {
        {"in.png", "result.png", "1"},
        {"in.png", "result.png", "2"},  // bands compressed on other threads
        {"in.jpg", "result.jpg", "1"},
    };
    for (const auto& c : cases) {
        const fs::path output = dir_ / "out" / c.output;
        write_bytes(output, "the old result");
        // 16 blocks of 512 bytes: far less than the output.
        std::vector<std::string> args = {"-c", "ulimit -f 16 && exec \"$0\" \"$@\""};
        for (const std::string& word : command_for(plughost_program()))
            args.push_back(word);
        args.insert(args.end(),
                    {"apply", "--jobs", c.jobs, (dir_ / c.input).string(), output.string()});
        const int status = run_program("/bin/sh", args, dir_ / "stdout.txt", dir_ / "stderr.txt");
        const std::string err = file_bytes(dir_ / "stderr.txt");
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        const std::string context = std::string(c.input) + " --jobs " + c.jobs;
        EXPECT_EQ(status, 1) << context << ": " << err;
        EXPECT_TRUE(contains(err, "cannot write: File too large")) << context << ": " << err;
        EXPECT_EQ(file_bytes(output), "the old result") << context;
        EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{c.output}) << context;
        fs::remove(output);
    }
}

// A stopping signal at any moment of a batch of many small files, where threads keep creating
// temporaries: none may be left, and the program ends by that signal or, when it came too late,
// normally.
TEST_F(PosixSafetyTest, StopSignalsAnywhereInABatchLeaveNoTemporary) {
    fs::create_directories(dir_ / "in");
    std::vector<std::string> args = command_for(plughost_program());
    args.insert(args.end(), {"apply", "--jobs", "4"});
    for (int i = 0; i < 40; ++i) {
        const fs::path input = dir_ / "in" / ("f" + std::to_string(i) + ".png");
        write_png_file(input, noise_image(6, 6, static_cast<std::uint32_t>(i)));
        args.push_back(input.string());
    }
    const std::string out = (dir_ / "out").string();
    args.insert(args.end(), {"--out-dir", out});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet{};
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    const auto start = [&] {
        fs::remove_all(dir_ / "out");
        return spawn_stoppable(argv, &quiet);
    };
    const auto wait_for = [](pid_t child) {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    };
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration time) {
        return std::chrono::duration_cast<std::chrono::microseconds>(time).count();
    };
    // The signals are spread over a whole run, as long as the latest run that ended by itself
    // took: a run's time follows the machine's load, which changes while the test goes on. After
    // each stop the spread widens a little, so that the ends of runs are reached again when they
    // slow down.
    const auto clean_start = Clock::now();
    const pid_t first = start();
    ASSERT_GT(first, 0);
    const int clean = wait_for(first);
    ASSERT_TRUE(WIFEXITED(clean) && WEXITSTATUS(clean) == 0);
    auto span_us = micros(Clock::now() - clean_start);

    std::mt19937 random(12345);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int runs = 0;
    int stopped = 0;
    for (; runs < 300 && Clock::now() < deadline; ++runs) {
        const int signal_number = signals[runs % 3];
        const pid_t child = start();
        ASSERT_GT(child, 0);
        const auto run_start = Clock::now();
        // Through syscall: glibc 2.36 declares pidfd_open without C linkage.
        const int ending = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(ending, 0) << std::strerror(errno);
        // Readable once the child has ended, so that the wait ends with it.
        pollfd ended{ending, POLLIN, 0};
        const auto delay_us = static_cast<long>(random() % (span_us + 1));
        const timespec delay{delay_us / 1'000'000, delay_us % 1'000'000 * 1000};
        if (ppoll(&ended, 1, &delay, nullptr) != 1)
            kill(child, signal_number);
        const auto run_end = Clock::now();
        close(ending);
        const int status = wait_for(child);
        const bool by_signal = WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
        stopped += by_signal ? 1 : 0;
        span_us = by_signal ? span_us + span_us / 16 : micros(run_end - run_start);
        EXPECT_TRUE(by_signal || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "run " << runs << ", signal " << signal_number << ": status " << status;
        if (fs::exists(dir_ / "out")) {
            for (const std::string& name : folder_listing(dir_ / "out"))
                EXPECT_NE(name[0], '.')
                    << "run " << runs << ", signal " << signal_number << ": " << name;
        }
        if (HasFailure())
            break;
    }
    posix_spawn_file_actions_destroy(&quiet);
    RecordProperty("runs", runs);
    RecordProperty("stopped_by_signal", stopped);
    EXPECT_GT(stopped, runs / 4) << "most signals should land while the batch runs";
}

// What goes to standard output is part of the result: when it cannot be written, the run fails.
TEST_F(PosixSafetyTest, FullStandardOutputFailsTheRun) {
    write_png_file(dir_ / "a.png", noise_image(4, 4, 17));
    write_png_file(dir_ / "b.png", noise_image(4, 4, 18));
    const std::vector<std::vector<std::string>> runs = {
        {"--version"},
        {"--help"},
        {"info"},
        {"apply", (dir_ / "a.png").string(), (dir_ / "b.png").string(), "--out-dir",
         (dir_ / "out").string()},
    };
    for (const std::vector<std::string>& args : runs) {
        const int status =
            run_built_program(plughost_program(), args, "/dev/full", dir_ / "err.txt");
        const std::string err = file_bytes(dir_ / "err.txt");
        EXPECT_EQ(status, 1) << args[0] << ": " << err;
        EXPECT_TRUE(contains(err, "cannot write to standard output: No space left on device"))
            << args[0] << ": " << err;
    }
}

// Memory running out while a file is read is that file's failure, in words, with its name: a
// 400 MB animation (a hole in a sparse file) read whole under a 256 MiB address-space limit.
TEST_F(PosixSafetyTest, RunningOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime reserves far more address space than the limit";
#endif
    if (command_for(plughost_program()).size() > 1)
        GTEST_SKIP() << "the emulator's own address space is not the program's";
    const std::uint32_t hole = 400u << 20;
    std::string head = "RIFF";
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            head += static_cast<char>(value >> shift & 0xFF);
    };
    // An 8 x 8 canvas of an animation with no frame yet, and a chunk of zeros to skip.
    const std::string vp8x = std::string("VP8X\x0A\0\0\0\x02\0\0\0\x07\0\0\x07\0\0", 18);
    put32(static_cast<std::uint32_t>(4 + vp8x.size() + 8 + hole));
    head += "WEBP" + vp8x + "JUNK";
    put32(hole);
    const fs::path file = dir_ / "huge.webp";
    write_bytes(file, head);
    fs::resize_file(file, head.size() + hole);

    std::vector<std::string> args{"-c",
                                  "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                  plughost_program().string(),
                                  "apply",
                                  "--jobs",
                                  "1",
                                  file.string(),
                                  (dir_ / "out.png").string()};
    const int status = run_program("/bin/sh", args, dir_ / "out.txt", dir_ / "err.txt");
    const std::string err = file_bytes(dir_ / "err.txt");
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(
        err, "plughost: " + file.string() + ": not enough memory to hold the animated WebP file\n");
}

}  // namespace
}  // namespace varnelle::test
