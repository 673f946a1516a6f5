// SPDX-License-Identifier: MIT
// Batches as an archive has them: folder trees walked (--recursive), lists of files
// (--files-from), one output format for all (--format), and runs resumed (--skip-existing).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::path_from_utf8;
using plughost::utf8_of;
using ArchiveTest = ScratchFolderTest;
using Names = std::vector<std::string>;

// Every file below a folder, by its path from there with '/' between names, sorted.
Names tree_listing(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory())
            names.push_back(utf8_of(entry.path().lexically_relative(folder)));
    }
    for (std::string& name : names) {
        for (char& c : name) {
            if (c == '\\')
                c = '/';
        }
    }
    std::ranges::sort(names);
    return names;
}

// A small tree of images and other files; the nested names are in several scripts.
class ArchiveTreeTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        in_ = dir_ / "in";
        fs::create_directories(in_ / path_from_utf8("sub/глубже 深い"));
        fs::create_directories(in_ / "empty");
        write_png_file(in_ / "a.png", noise_image(7, 5, 1));
        write_jpeg_file(in_ / "sub" / "b.jpg", noise_image(16, 9, 2));
        write_png_file(in_ / path_from_utf8("sub/глубже 深い/фото 照片.png"), noise_image(3, 4, 3));
        write_bytes(in_ / "notes.txt", "not an image");
        write_bytes(in_ / "sub" / "photo.png", "a name that lies");
    }
    fs::path in_;
};

TEST_F(ArchiveTreeTest, RecursiveMirrorsTheTreeAndCountsFilesThatAreNoImages) {
    const fs::path out = dir_ / "out";
    const RunResult run =
        run_plughost({"apply", "--recursive", utf8_of(in_), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(summary_counts(run.out), "5 files: 3 filtered, 2 not images, 0 failed") << run.out;
    EXPECT_EQ(tree_listing(out), (Names{"a.png", "sub/b.jpg", "sub/глубже 深い/фото 照片.png"}));
    // Each output is what the file alone gives.
    const fs::path nested = path_from_utf8("sub/глубже 深い/фото 照片.png");
    const RunResult alone =
        run_plughost({"apply", utf8_of(in_ / nested), utf8_of(dir_ / "alone.png")}, dir_);
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    EXPECT_EQ(file_bytes(out / nested), file_bytes(dir_ / "alone.png"));
}

// The output folder inside the tree: its files are never taken as inputs, on the first run or
// when the run is made again.
TEST_F(ArchiveTreeTest, OutputFolderInsideTheTreeIsPassedOver) {
    const fs::path out = in_ / "out";
    const std::vector<std::string> args{"apply", "--recursive", utf8_of(in_), "--out-dir",
                                        utf8_of(out)};
    const RunResult first = run_plughost(args, dir_);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    const RunResult again = run_plughost(args, dir_);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(summary_counts(again.out), "5 files: 3 filtered, 2 not images, 0 failed");
    EXPECT_EQ(tree_listing(out), (Names{"a.png", "sub/b.jpg", "sub/глубже 深い/фото 照片.png"}));
}

// An interrupted run leaves some outputs; the run made again writes the rest and leaves those as
// they are, whatever they hold.
TEST_F(ArchiveTreeTest, SkipExistingResumesWhereARunStopped) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "sub");
    write_bytes(out / "sub" / "b.jpg", "left by the run that stopped");
    const RunResult run = run_plughost(
        {"apply", "--recursive", "--skip-existing", utf8_of(in_), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(summary_counts(run.out),
              "5 files: 2 filtered, 1 skipped (output exists), 2 not images, 0 failed");
    EXPECT_EQ(file_bytes(out / "sub" / "b.jpg"), "left by the run that stopped");
    EXPECT_EQ(tree_listing(out), (Names{"a.png", "sub/b.jpg", "sub/глубже 深い/фото 照片.png"}));

    const RunResult done = run_plughost(
        {"apply", "--recursive", "--skip-existing", utf8_of(in_), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(summary_counts(done.out),
              "5 files: 0 filtered, 3 skipped (output exists), 2 not images, 0 failed");
}

TEST_F(ArchiveTreeTest, FormatReplacesEveryExtension) {
    const fs::path out = dir_ / "out";
    const RunResult run = run_plughost(
        {"apply", "--recursive", "--format", "jpg", utf8_of(in_), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tree_listing(out), (Names{"a.jpg", "sub/b.jpg", "sub/глубже 深い/фото 照片.jpg"}));
    EXPECT_EQ(file_bytes(out / "a.jpg").substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(read_image_file(out / "a.jpg").width, 7);
}

// A folder that can't be made, the output folder or one of the tree's below it, is named in one
// wording; the files that needed it fail, and the others are filtered.
TEST_F(ArchiveTreeTest, FolderThatCannotBeMadeIsNamedInOneWording) {
    struct Case {
        const char* name;
        fs::path blocker;  // a file where a folder has to be made
        fs::path out_dir;
        fs::path named;  // the folder one of the messages names
        std::size_t failures;
    };
    const fs::path out = dir_ / "out";
    const Case cases[] = {
        {"the output folder", dir_ / "file", dir_ / "file" / "out", dir_ / "file" / "out", 1},
        {"a folder of the tree", out / "sub", out, out / "sub", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::remove_all(dir_ / "file");
        fs::create_directories(c.blocker.parent_path());
        write_bytes(c.blocker, "a file in the way");
        const RunResult run = run_plughost(
            {"apply", "--recursive", utf8_of(in_), "--out-dir", utf8_of(c.out_dir)}, dir_);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "cannot create folder " + utf8_of(c.named) + ": "))
            << run.err;
        std::size_t failures = 0;
        for (std::size_t at = run.err.find("cannot create folder "); at != std::string::npos;
             at = run.err.find("cannot create folder ", at + 1))
            ++failures;
        EXPECT_EQ(failures, c.failures) << run.err;
    }
    EXPECT_EQ(tree_listing(out), (Names{"a.png", "sub"}));
}

// a.png and a.jpg both become a.png: the second is refused as two files with one output are.
TEST_F(ArchiveTest, FormatThatGivesTwoFilesOneNameIsRefused) {
    write_png_file(dir_ / "a.png", noise_image(4, 4, 1));
    write_jpeg_file(dir_ / "a.jpg", noise_image(8, 8, 2));
    const fs::path out = dir_ / "out";
    const RunResult run = run_plughost({"apply", "--format", "png", utf8_of(dir_ / "a.png"),
                                        utf8_of(dir_ / "a.jpg"), "--out-dir", utf8_of(out)},
                                       dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, utf8_of(dir_ / "a.jpg") + ": output")) << run.err;
    EXPECT_TRUE(contains(run.err, "already written")) << run.err;
    EXPECT_EQ(read_image_file(out / "a.png").width, 4) << "the first file's output stays";
}

// An input inside the output folder could be replaced by an output of a later file.
TEST_F(ArchiveTest, InputInsideTheOutputFolderIsRefused) {
    fs::create_directories(dir_ / "out" / "old");
    write_png_file(dir_ / "out" / "old" / "x.png", noise_image(4, 4, 1));
    const std::string before = file_bytes(dir_ / "out" / "old" / "x.png");
    const RunResult run = run_plughost(
        {"apply", utf8_of(dir_ / "out" / "old" / "x.png"), "--out-dir", utf8_of(dir_ / "out")},
        dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "lies in the output folder")) << run.err;
    EXPECT_EQ(tree_listing(dir_ / "out"), Names{"old/x.png"});
    EXPECT_EQ(file_bytes(dir_ / "out" / "old" / "x.png"), before);
}

// Lists as users make them: by hand, on Windows, with find -print0, and piped in.
struct ListCase {
    const char* name;
    std::string list;  // "{in}" stands for the input folder
    std::vector<std::string> options;
    bool from_standard_input;
    Names outputs;
    int exit_code;
    std::string summary;
    std::string error;  // a part of what is printed on stderr
};

class FilesFromTest : public ScratchFolderTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(FilesFromTest, FiltersTheListedFiles) {
    const ListCase& param = GetParam();
    const fs::path in = dir_ / "in";
    fs::create_directories(in / "sub");
    write_png_file(in / "a.png", noise_image(5, 5, 1));
    write_jpeg_file(in / "sub" / path_from_utf8("b с пробелом.jpg"), noise_image(9, 3, 2));
    std::string list = param.list;
    for (std::size_t at = 0; (at = list.find("{in}", at)) != std::string::npos;)
        list.replace(at, 4, utf8_of(in));
    write_bytes(dir_ / "list.txt", list);

    std::vector<std::string> args{"apply"};
    args.insert(args.end(), param.options.begin(), param.options.end());
    args.insert(args.end(), {"--files-from", param.from_standard_input ? "-" : "../list.txt",
                             "--out-dir", "../out"});
    // Run in the input folder, where the list's relative paths lead.
    const RunResult run =
        run_plughost_in(in, args, dir_, param.from_standard_input ? dir_ / "list.txt" : fs::path());
    EXPECT_EQ(run.exit_code, param.exit_code) << run.err;
    EXPECT_EQ(summary_counts(run.out), param.summary) << run.out;
    EXPECT_TRUE(contains(run.err, param.error)) << run.err;
    EXPECT_EQ(tree_listing(dir_ / "out"), param.outputs);
}

const std::string kB = "sub/b с пробелом.jpg";

INSTANTIATE_TEST_SUITE_P(
    Lists, FilesFromTest,
    ::testing::Values(
        // Relative paths keep their folders; absolute ones and those that climb out don't.
        ListCase{"Lines",
                 "a.png\n" + kB + "\n",
                 {},
                 false,
                 {"a.png", kB},
                 0,
                 "2 files: 2 filtered, 0 failed",
                 ""},
        ListCase{"AbsoluteAndClimbing",
                 "{in}/" + kB + "\n../in/a.png",
                 {},
                 false,
                 {"a.png", "b с пробелом.jpg"},
                 0,
                 "2 files: 2 filtered, 0 failed",
                 ""},
        ListCase{"WindowsLineEndsAndByteOrderMark",
                 "\xEF\xBB\xBF"
                 "a.png\r\n" +
                     kB + "\r\n\r\n",
                 {},
                 false,
                 {"a.png", kB},
                 0,
                 "2 files: 2 filtered, 0 failed",
                 ""},
        ListCase{"NulSeparated",
                 std::string("a.png\0", 6) + kB + std::string("\0", 1),
                 {"--null"},
                 false,
                 {"a.png", kB},
                 0,
                 "2 files: 2 filtered, 0 failed",
                 ""},
        ListCase{"StandardInput",
                 "a.png\n" + kB + "\n",
                 {},
                 true,
                 {"a.png", kB},
                 0,
                 "2 files: 2 filtered, 0 failed",
                 ""},
        ListCase{"StandardInputNulSeparated",
                 kB + std::string("\0", 1),
                 {"--null"},
                 true,
                 {kB},
                 0,
                 "1 file: 1 filtered, 0 failed",
                 ""},
        // A missing file fails alone; the batch goes on.
        ListCase{"MissingFile",
                 "missing.png\na.png\n",
                 {},
                 false,
                 {"a.png"},
                 1,
                 "2 files: 1 filtered, 1 failed",
                 "plughost: missing.png: cannot open"},
        // A name that is no UTF-8, which Windows can't hold either, fails alone too.
        ListCase{"NameThatIsNoText",
                 "bad\xFF\xFE.png\na.png\n",
                 {},
                 false,
                 {"a.png"},
                 1,
                 "2 files: 1 filtered, 1 failed",
                 ": cannot open"},
        ListCase{"Empty", "", {}, false, {}, 0, "0 files: 0 filtered, 0 failed", ""},
        ListCase{
            "EmptyLinesOnly", "\n\r\n\n", {}, false, {}, 0, "0 files: 0 filtered, 0 failed", ""},
        // Folders in a list are walked with --recursive and refused without.
        ListCase{"FolderWalked",
                 "sub\n",
                 {"--recursive"},
                 false,
                 {"b с пробелом.jpg"},
                 0,
                 "1 file: 1 filtered, 0 failed",
                 ""},
        ListCase{"FolderNotWalked",
                 "sub\n",
                 {},
                 false,
                 {},
                 1,
                 "1 file: 0 filtered, 1 failed",
                 "sub: is a folder"},
        // Names of folders with no name of their own for an output: refused as folders, not as
        // outputs that lead out of the output folder.
        ListCase{"FolderNamesWithoutAName",
                 "sub/\n..\n",
                 {},
                 false,
                 {},
                 1,
                 "2 files: 0 filtered, 2 failed",
                 "plughost: ..: is a folder"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// A long list is taken in parts: an output written in one part is still refused to a file of a
// later part. Missing files fill the list between, as they fail at once.
TEST_F(ArchiveTest, OutputWrittenEarlyInALongListIsRefusedLate) {
    write_png_file(dir_ / "a.png", noise_image(4, 4, 1));
    const std::string before = file_bytes(dir_ / "a.png");
    std::string list = utf8_of(dir_ / "a.png") + "\n";
    for (int i = 0; i < 3000; ++i)
        list += "missing-" + std::to_string(i) + ".png\n";
    // Another spelling of the same output name.
    list += utf8_of(dir_ / "." / "a.png") + "\n";
    write_bytes(dir_ / "list.txt", list);
    const fs::path out = dir_ / "out";
    const RunResult run = run_plughost(
        {"apply", "--files-from", utf8_of(dir_ / "list.txt"), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(summary_counts(run.out), "3002 files: 1 filtered, 3001 failed");
    const std::string last = run.err.substr(run.err.rfind("plughost: "));
    EXPECT_TRUE(contains(last, "was already written by this run")) << last;
    EXPECT_EQ(tree_listing(out), Names{"a.png"});
}

// A list on a pipe, as the program that makes it hands it over, is read to the pipe's end.
TEST_F(ArchiveTest, ListOnAPipeIsReadToItsEnd) {
    write_png_file(dir_ / "a.png", noise_image(6, 5, 1));
    write_jpeg_file(dir_ / "b.jpg", noise_image(8, 8, 2));
    const std::string list = utf8_of(dir_ / "a.png") + "\n" + utf8_of(dir_ / "b.jpg") + "\n";
    std::vector<std::string> args = command_for(plughost_program());
    const fs::path program = args.front();
    args.erase(args.begin());
    args.insert(args.end(), {"apply", "--files-from", "-", "--out-dir", utf8_of(dir_ / "out")});
    const int status =
        run_program_piped(program, args, list, dir_ / "stdout.txt", dir_ / "stderr.txt");
    EXPECT_EQ(status, 0) << file_bytes(dir_ / "stderr.txt");
    EXPECT_EQ(summary_counts(file_bytes(dir_ / "stdout.txt")), "2 files: 2 filtered, 0 failed");
    EXPECT_EQ(tree_listing(dir_ / "out"), (Names{"a.png", "b.jpg"}));
}

TEST_F(ArchiveTest, MissingListFailsBeforeAnyFile) {
    const RunResult run = run_plughost(
        {"apply", "--files-from", utf8_of(dir_ / "none.txt"), "--out-dir", utf8_of(dir_ / "out")},
        dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "none.txt: cannot open")) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace varnelle::test
