// SPDX-License-Identifier: MIT
// plughost.exe finds the DLL beside itself whatever script its own folder's name is in: the
// folder as the system hands it over, in UTF-16, must reach the loader whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::path_from_utf8;
using plughost::utf8_of;

struct ProgramFolderCase {
    const char* label;
    const char* folder;  // UTF-8
};

void PrintTo(const ProgramFolderCase& c, std::ostream* out) { *out << c.label; }

class ProgramFolderTest : public ScratchFolderTest,
                          public ::testing::WithParamInterface<ProgramFolderCase> {
protected:
    // Runs the copy of plughost.exe in `folder`, without --module.
    RunResult run_copy(const fs::path& program, const std::vector<std::string>& args) {
        RunResult result;
        result.exit_code = run_program(program, args, dir_ / "out.txt", dir_ / "err.txt");
        result.out = file_bytes(dir_ / "out.txt");
        result.err = file_bytes(dir_ / "err.txt");
        return result;
    }
};

TEST_P(ProgramFolderTest, InfoAndApplyFindTheModuleBesideTheProgram) {
    const fs::path folder = dir_ / path_from_utf8(GetParam().folder);
    const fs::path module_name = host::module_beside_program().filename();
    const fs::path program = folder / plughost_program().filename();
    fs::create_directories(folder);
    fs::copy_file(plughost_program(), program);
    fs::copy_file(host::module_beside_program(), folder / module_name);

    const RunResult info = run_copy(program, {"info"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_TRUE(info.out.starts_with("module         ")) << info.out;
    EXPECT_TRUE(contains(info.out, "\\" + utf8_of(folder.filename() / module_name) + "\r\n"))
        << info.out;
    EXPECT_TRUE(contains(info.out, "\"Varnelle\"")) << info.out;

    write_png_file(folder / "in.png", make_image(1, 1, {kGrey128}));
    const RunResult apply =
        run_copy(program, {"apply", utf8_of(folder / "in.png"), utf8_of(folder / "out.png")});
    ASSERT_EQ(apply.exit_code, 0) << apply.err;
    EXPECT_EQ(pixels_of(read_image_file(folder / "out.png")),
              (std::vector<Bgra>{{20, 66, 112, 255}}));
}

// An accent (in some ANSI code pages, not in others), Cyrillic, and CJK with a space: no one ANSI
// code page holds them all.
INSTANTIATE_TEST_SUITE_P(Scripts, ProgramFolderTest,
                         ::testing::Values(ProgramFolderCase{"Accent", "Noël"},
                                           ProgramFolderCase{"Cyrillic", "Иван"},
                                           ProgramFolderCase{"CjkAndSpace", "ЙНИ 照片"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace varnelle::test
