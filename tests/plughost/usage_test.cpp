// SPDX-License-Identifier: MIT
// plughost's command line through the built program: info, help, and exit code 2 for bad usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

using UsageTest = ScratchFolderTest;

// Checks the report piece by piece, spacing included, but not the order of the pieces. Colours are
// numbers with red in the lowest byte: 1327728 is 0x144270, so red 70, green 42 and blue 14 give
// #704214.
TEST_F(UsageTest, InfoShowsAllOperationsAndTheParameter) {
    const RunResult run = run_plughost({"info"}, dir_);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* part :
         {"name           \"Varnelle\"", "category       0",
          "description    \"Any Color You like as long as it's one color.  Any Color Sepia\"",
          "   4  GetIconColor        4734264 (0x483D38, #383D48)", "  10  BeginSession",
          "  18  SupportsInPlace     1", "name           \"Color \"",
          "initial value  1327728 (0x144270, #704214)", "range          0 to 16777215",
          "kind           4"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in:\n" << run.out;
    }
    EXPECT_EQ(run.err, "");
}

// Exit code 1, not 2: the command line is well formed, and it is the work that fails. The name can
// end in .so on every system, because no such file is ever made.
TEST_F(UsageTest, MissingModuleFailsWithItsPath) {
    const RunResult run = run_plughost({"info", "--module", (dir_ / "none.so").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find((dir_ / "none.so").string()), std::string::npos) << run.err;
}

// A bare file name means the file in the current folder, not one on the loader's search path.
TEST_F(UsageTest, BareModuleNameIsTheFileInTheCurrentFolder) {
    // The module beside the tests, as beside the program: varnelle.so or varnelle.dll.
    const auto module = host::module_beside_program();
    std::filesystem::copy_file(module, dir_ / module.filename());
    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, and a child process inherits it. It is put
    // back right after the run, with no assertion between that could return early, so that later
    // tests don't start in the scratch folder and Windows can remove it.
    std::filesystem::current_path(dir_);
    const RunResult run =
        run_plughost({"info", "--module", plughost::utf8_of(module.filename())}, dir_);
    std::filesystem::current_path(previous);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The name comes from the module, so finding it shows that the module was loaded and read.
    EXPECT_NE(run.out.find("\"Varnelle\""), std::string::npos) << run.out;
}

// Without --module, plughost takes the module beside itself (a build tree, the Windows archive),
// else the one where the install rules put it relative to the program.
struct DefaultModuleCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    bool beside;
    bool installed;
    // Picks the path the run must print. With no module in either place it is false, and the error
    // must name the path beside the program.
    bool takes_installed;
};

class DefaultModuleTest : public ScratchFolderTest,
                          public ::testing::WithParamInterface<DefaultModuleCase> {};

// Builds a small install tree in the scratch folder and runs a copy of the program from it, since
// the search starts from where the program itself stands. The built program would find the module
// of the build tree instead.
TEST_P(DefaultModuleTest, FindsTheModuleOfItsLayout) {
    namespace fs = std::filesystem;
    // With one folder for both, `beside` and `installed` would be the same file, and the case that
    // copies both would throw at the second copy, as copy_file doesn't overwrite.
    if (fs::path(VARNELLE_INSTALL_MODULEDIR) == fs::path(VARNELLE_INSTALL_BINDIR))
        GTEST_SKIP() << "one folder for the program and the module: the other tests cover it";
    const DefaultModuleCase& c = GetParam();
    const fs::path built_module = host::module_beside_program();
    // The install folders must be relative: joining an absolute path would drop the scratch folder
    // in front of it and write into the real one.
    const fs::path bin = dir_ / "tree" / VARNELLE_INSTALL_BINDIR;
    const fs::path beside = bin / built_module.filename();
    // Takes out any "." and ".." parts, because the path is compared as text with what the program
    // prints.
    const fs::path installed =
        (dir_ / "tree" / VARNELLE_INSTALL_MODULEDIR / built_module.filename()).lexically_normal();
    const fs::path program = bin / plughost_program().filename();
    fs::create_directories(bin);
    // Made in every case, so that the cases differ only in which module files are there.
    fs::create_directories(installed.parent_path());
    fs::copy_file(plughost_program(), program);
    if (c.beside)
        fs::copy_file(built_module, beside);
    if (c.installed)
        fs::copy_file(built_module, installed);

    // Output goes to files outside the tree, which leaves the layout under test as it was set up.
    const int exit_code = run_built_program(program, {"info"}, dir_ / "out.txt", dir_ / "err.txt");
    const std::string out = file_bytes(dir_ / "out.txt");
    const std::string err = file_bytes(dir_ / "err.txt");
    const fs::path expected = c.takes_installed ? installed : beside;
    if (c.beside || c.installed) {
        EXPECT_EQ(exit_code, 0) << err;
        // The label before the path and the line end after it make this match the whole path, not
        // a part of a longer one.
        EXPECT_TRUE(contains(out, "module         " + plughost::utf8_of(expected) + "\n")) << out;
    } else {
        EXPECT_EQ(exit_code, 1);
        EXPECT_TRUE(contains(err, plughost::utf8_of(expected))) << err;
    }
}

// "Both" settles the order of the search: with a module in each place, the one beside the program
// must win.
INSTANTIATE_TEST_SUITE_P(Layouts, DefaultModuleTest,
                         ::testing::Values(DefaultModuleCase{"BuildTree", true, false, false},
                                           DefaultModuleCase{"Installed", false, true, true},
                                           DefaultModuleCase{"Both", true, true, false},
                                           DefaultModuleCase{"Neither", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsageTest, HelpAndVersionExitZero) {
    const RunResult help = run_plughost({"--help"}, dir_);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_NE(help.out.find("PNG, JPEG, WebP, BMP, GIF, TIFF or HEIC/AVIF"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find(".png, .jpg, .jpeg, .webp, .tif or .tiff"), std::string::npos)
        << help.out;
    // `apply` without files is bad usage, as the cases below have it, so this also shows that
    // --version is answered before the files are asked for.
    const RunResult version = run_plughost({"apply", "--version"}, dir_);
    EXPECT_EQ(version.exit_code, 0);
    // One line; Windows ends it with CR LF.
    EXPECT_EQ(version.out.substr(0, version.out.find_first_of("\r\n")),
              "plughost " VARNELLE_VERSION);
    EXPECT_TRUE(version.out.ends_with("\n")) << version.out;
}

class BadUsageTest : public ScratchFolderTest,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

// Runs one wrong command line and expects exit code 2, a message on stderr alone, and a scratch
// folder that holds just the file it started with.
TEST_P(BadUsageTest, ExitsWithTwoAndTouchesNoFile) {
    // The input really exists, so a case that names it can't fail merely because the file is
    // missing.
    write_png_file(dir_ / "in.png", noise_image(2, 2, 1));
    std::vector<std::string> args = GetParam();
    for (std::string& arg : args) {
        // Points image names into the scratch folder, where the listing below would show an
        // output. Other arguments stay as written: "gif" after --format has no dot, and "d" and
        // "list" are no image names.
        if (arg.ends_with(".png") || arg.ends_with(".gif"))
            arg = (dir_ / arg).string();
    }
    const RunResult run = run_plughost(args, dir_);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("plughost: "), std::string::npos);
    EXPECT_EQ(folder_listing(dir_), std::vector<std::string>{"in.png"});
}

using Args = std::vector<std::string>;
// Each entry is one command line, without the program's name; the first is empty. The test sees
// only the exit code and that some message came, not which one, so a new case should be wrong in a
// single way or it may pass for another reason. Some values lie one past a round limit: 536870913
// is 2^29 + 1, and 3601 is one second over an hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadUsageTest,
    ::testing::Values(Args{}, Args{"paint"}, Args{"apply"}, Args{"apply", "in.png"},
                      Args{"apply", "in.png", "out.gif"}, Args{"apply", "in.png", "a.png", "b.png"},
                      Args{"apply", "--out-dir"}, Args{"apply", "--out-dir", "d"},
                      Args{"apply", "--color", "#12345", "in.png", "out.png"},
                      Args{"apply", "--color", "red", "in.png", "out.png"},
                      Args{"apply", "--color", "#123456", "--value", "1", "in.png", "out.png"},
                      Args{"apply", "--value", "12abc", "in.png", "out.png"},
                      Args{"apply", "--jobs", "0", "in.png", "out.png"},
                      Args{"apply", "--jobs", "-3", "in.png", "out.png"},
                      Args{"apply", "--quality", "101", "in.png", "out.png"},
                      Args{"apply", "--max-pixels", "0", "in.png", "out.png"},
                      Args{"apply", "--max-pixels", "536870913", "in.png", "out.png"},
                      Args{"apply", "--max-pixels", "1e6", "in.png", "out.png"},
                      Args{"info", "--max-pixels", "100"},
                      Args{"apply", "--frobnicate", "in.png", "out.png"}, Args{"info", "extra"},
                      Args{"info", "--jobs", "2"}, Args{"info", "--quality", "50"},
                      // A flag given a value, an empty module path, a number with white space.
                      Args{"apply", "--strip=no", "in.png", "out.png"},
                      Args{"apply", "--lossless=yes", "in.png", "out.webp"},
                      Args{"info", "--lossless"}, Args{"--help=x"}, Args{"--version=x"},
                      Args{"info", "--module="},
                      Args{"apply", "--value", " 5", "in.png", "out.png"},
                      Args{"apply", "--value", "5 ", "in.png", "out.png"},
                      // Batch options: without --out-dir, with a wrong value, or twice.
                      Args{"apply", "--recursive", "in.png", "out.png"},
                      Args{"apply", "--files-from", "list", "in.png", "out.png"},
                      Args{"apply", "--format", "png", "in.png", "out.png"},
                      Args{"apply", "--format", "gif", "in.png", "--out-dir", "d"},
                      Args{"apply", "--format=", "in.png", "--out-dir", "d"},
                      Args{"apply", "--null", "in.png", "--out-dir", "d"},
                      Args{"apply", "--recursive=yes", "in.png", "--out-dir", "d"},
                      Args{"apply", "--skip-existing=1", "in.png", "--out-dir", "d"},
                      Args{"apply", "--files-from", "a", "--files-from", "b", "--out-dir", "d"},
                      Args{"apply", "--files-from=", "--out-dir", "d"},
                      Args{"apply", "--out-dir", "d", "--files-from"}, Args{"info", "--recursive"},
                      Args{"info", "--files-from", "-"},
                      // check's options: for check alone, with a number of seconds.
                      Args{"check", "extra"}, Args{"check", "--jobs", "2"},
                      Args{"check", "--time-limit", "0"}, Args{"check", "--time-limit", "3601"},
                      Args{"check", "--time-limit", "2.5"}, Args{"check", "--json=yes"},
                      Args{"info", "--json"}, Args{"apply", "--json", "in.png", "out.png"},
                      Args{"apply", "--time-limit", "5", "in.png", "out.png"}, Args{"run-check"},
                      Args{"run-check", "no-such-check"}, Args{"run-check", "bounds", "--json"}));

}  // namespace
}  // namespace varnelle::test
