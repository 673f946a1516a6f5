// SPDX-License-Identifier: MIT
// plughost's safety promises, end to end: bad files are reported and skipped, inputs are never
// written over, and no partial or temporary file stays behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using SafetyTest = ScratchFolderTest;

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
        {"notes.png", "just some text\n",
         "not a PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF file"},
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

// What is wrong is said of the input when the input is the trouble, in either form of apply.
TEST_F(SafetyTest, InputsThatCannotNameAnOutputSayWhy) {
    fs::create_directories(dir_ / "folder");
    write_jpeg_file(dir_ / "photo", noise_image(8, 8, 3));
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"apply", (dir_ / "folder").string(), (dir_ / "x.png").string()}, "folder: is a folder"},
        {{"apply", (dir_ / "folder").string(), "--out-dir", (dir_ / "out").string()},
         "folder: is a folder"},
        {{"apply", (dir_ / "photo").string(), "--out-dir", (dir_ / "out").string()},
         "photo: its name must end in .png, .jpg, .jpeg, .webp, .tif or .tiff to name its output "
         "in --out-dir"},
    };
    for (const auto& c : cases) {
        const RunResult run = run_plughost(c.args, dir_);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
    }
}

// Spellings of the input's own path, through which an output would replace it.
class OutputOverInputTest : public ScratchFolderTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(OutputOverInputTest, IsRefusedAndTheInputKept) {
    fs::create_directories(dir_ / "sub");
    const fs::path input = dir_ / "in.png";
    write_png_file(input, noise_image(8, 8, 4));
    const std::string before = file_bytes(input);
    fs::create_hard_link(input, dir_ / "hard.png");

    const std::string output = (dir_ / GetParam()).string();
    const RunResult run = run_plughost({"apply", input.string(), output}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "refusing to write over it")) << run.err;
    EXPECT_EQ(file_bytes(input), before);
    EXPECT_EQ(folder_listing(dir_), (std::vector<std::string>{"hard.png", "in.png", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, OutputOverInputTest,
                         ::testing::Values("in.png", "sub/../in.png", "./sub/./../in.png",
                                           "hard.png"));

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

// The temporary file cannot be created (no such folder), on every path: a PNG whose bands are
// compressed on other threads while it is decoded, and images filtered whole.
TEST_F(SafetyTest, OutputThatCannotBeCreatedFailsCleanlyOnEveryPath) {
    fs::create_directories(dir_ / "out");
    write_png_file(dir_ / "in.png", noise_image(900, 700, 12));
    write_jpeg_file(dir_ / "in.jpg", noise_image(900, 700, 13));
    const std::string missing = (dir_ / "missing" / "out.png").string();
    for (const char* jobs : {"1", "2", "4"}) {
        for (const char* input : {"in.png", "in.jpg"}) {
            const RunResult run =
                run_plughost({"apply", "--jobs", jobs, (dir_ / input).string(), missing}, dir_);
            EXPECT_EQ(run.exit_code, 1) << input << " --jobs " << jobs << ":\n" << run.err;
            EXPECT_TRUE(contains(run.err, "cannot create a temporary file")) << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// The rename itself fails: a folder stands where the output would go.
TEST_F(SafetyTest, OutputThatCannotBeReplacedIsLeftWithNoTemporary) {
    fs::create_directories(dir_ / "out" / "result.png");
    write_png_file(dir_ / "in.png", noise_image(4, 4, 8));
    const RunResult run = run_plughost(
        {"apply", (dir_ / "in.png").string(), (dir_ / "out" / "result.png").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "cannot rename into place")) << run.err;
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "result.png"));
    EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{"result.png"});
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

// The new output is a file of its own, put in place of the old name: another name of the old file
// (a hard link, a backup made with cp -l) keeps the old bytes. PNG bands and JPEG rows alike.
TEST_F(SafetyTest, ReplacingAnOutputLeavesItsOtherNamesWithTheOldBytes) {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "backup");
    write_png_file(dir_ / "in" / "a.png", noise_image(30, 10, 8));
    write_jpeg_file(dir_ / "in" / "b.jpg", noise_image(20, 12, 9));
    for (const char* name : {"a.png", "b.jpg"}) {
        write_bytes(dir_ / "out" / name, std::string("the old ") + name);
        fs::create_hard_link(dir_ / "out" / name, dir_ / "backup" / name);
    }
    const RunResult run =
        run_plughost({"apply", (dir_ / "in" / "a.png").string(), (dir_ / "in" / "b.jpg").string(),
                      "--out-dir", (dir_ / "out").string()},
                     dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_image_file(dir_ / "out" / "a.png").width, 30);
    EXPECT_EQ(read_image_file(dir_ / "out" / "b.jpg").width, 20);
    for (const char* name : {"a.png", "b.jpg"}) {
        const std::string backup = file_bytes(dir_ / "backup" / name);
        EXPECT_TRUE(backup == std::string("the old ") + name)
            << name << ": written through its other name, now " << backup.size() << " bytes";
    }
    EXPECT_EQ(folder_listing(dir_ / "out"), (std::vector<std::string>{"a.png", "b.jpg"}));
}

// Names up to the file system's limit of 255 (bytes here, UTF-16 units on Windows) are legal
// outputs, though the temporary beside them is named after them and longer still.
TEST_F(SafetyTest, OutputsWithTheLongestLegalNamesAreWritten) {
    // Appended rather than summed: GCC 12 warns wrongly about the bounds of a sum of temporaries.
    const auto name_of = [](std::size_t letters, const char* extension) {
        std::string name(letters, 'n');
        return name.append(extension);
    };
    const std::string names[] = {
        name_of(233, ".png"),  // 237 bytes
        name_of(246, ".png"),
        name_of(251, ".png"),  // 255 bytes
        name_of(251, ".jpg"),
    };
    for (const std::string& name : names) {
        const RunResult run = filter_into_fresh_folder(dir_, name);
        EXPECT_EQ(run.exit_code, 0) << name.size() << " bytes: " << run.err;
        EXPECT_EQ(folder_listing(dir_ / "out"), std::vector<std::string>{name})
            << name.size() << " bytes";
    }
}

}  // namespace
}  // namespace varnelle::test
