// SPDX-License-Identifier: MIT
// Walks of trees that hold what Windows lets a tree hold: names that the short form of a path
// would take for devices or cut, directory symbolic links and junctions leading round in loops,
// and names that are no text. Links to folders are never followed, each name is taken as it is
// spelt, and each bad entry fails alone, named, with its reason.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "platform/extended_path_windows.h"
#include "platform/path_text.h"
#include "run_plughost.h"
#include "tree_fixtures.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::path_from_utf8;
using plughost::utf8_of;
using Names = std::vector<std::string>;

class WindowsWalkTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        in_ = dir_ / "in";
        fs::create_directories(in_ / "sub");
        write_png_file(in_ / "a.png", noise_image(4, 3, 1));
        write_png_file(in_ / "sub" / "b.png", noise_image(3, 4, 2));
    }
    // The names made here are beyond the C++ library's own removal.
    void TearDown() override {
        remove_tree(dir_);
        ScratchFolderTest::TearDown();
    }
    RunResult walk() {
        return run_plughost({"apply", "--recursive", utf8_of(in_), "--out-dir", utf8_of(out())},
                            dir_);
    }
    fs::path out() const { return dir_ / "out"; }
    fs::path in_;
};

// Windows 10 takes nul.png or COM1.jpg for a device wherever it stands in a path, and cuts a dot
// or space from a name's end; NTFS holds them all as names, and so does a disk that Linux wrote.
TEST_F(WindowsWalkTest, DeviceNamesAndNamesEndingInADotAreFilesLikeAnyOther) {
    for (const char* name : {"nul.png", "CON.png", "aux.png", "com1.png", "LPT1.png"})
        write_png_file(in_ / name, noise_image(2, 2, 3));
    fs::path device_folder = in_ / "nul";
    make_folder(device_folder);
    write_png_file(device_folder / "c.png", noise_image(2, 2, 4));
    write_png_file(in_ / "sub" / "nul.png", noise_image(2, 2, 5));
    write_png_file(in_ / "dot.png.", noise_image(2, 2, 6));
    write_png_file(in_ / "space.png ", noise_image(2, 2, 7));

    const RunResult run = walk();
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(summary_counts(run.out), "11 files: 9 filtered, 2 failed") << run.out;
    // Their outputs' names end in no extension that says a format: as for any such name.
    for (const char* name : {"dot.png.", "space.png "}) {
        EXPECT_TRUE(
            contains(run.err, "plughost: " + utf8_of(in_ / name) + ": its name must end in"))
            << run.err;
    }
    EXPECT_EQ(files_below(out()), (Names{"CON.png", "LPT1.png", "a.png", "aux.png", "com1.png",
                                         "nul.png", "nul/c.png", "sub/b.png", "sub/nul.png"}));
    EXPECT_EQ(read_image_file(out() / "nul.png").width, 2);
}

// A name with half a surrogate pair is a name to NTFS, and no text to UTF-8: it is filtered, and
// named in messages with U+FFFD in its place.
TEST_F(WindowsWalkTest, NamesThatAreNoTextAreFiltered) {
    const fs::path odd = in_ / (std::wstring(L"half") + wchar_t{0xD800} + L".png");
    const HANDLE file = CreateFileW(plughost::extended_path(odd).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "this file system holds no such name (Wine's holds UTF-8 alone)";
    CloseHandle(file);
    write_png_file(odd, noise_image(2, 2, 8));
    fs::remove(in_ / "sub" / "b.png");
    write_bytes(in_ / "sub" / "b.png", "not an image");

    const RunResult run = walk();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(summary_counts(run.out), "3 files: 2 filtered, 1 not an image, 0 failed") << run.out;
    EXPECT_TRUE(is_there(out() / odd.filename()));
}

struct LinkCase {
    const char* name;
    FolderLink kind;
    const char* link;    // below in/
    const char* target;  // as the link holds it
};

class WindowsLinkWalkTest : public WindowsWalkTest,
                            public ::testing::WithParamInterface<LinkCase> {};

// The tree holds a loop and a way into a sibling; only the tree itself is filtered.
TEST_P(WindowsLinkWalkTest, LinksToFoldersAreNotFollowed) {
    const LinkCase& param = GetParam();
    make_folder(in_ / "other");
    write_png_file(in_ / "other" / "c.png", noise_image(2, 2, 9));
    const fs::path target =
        std::string_view(param.target) == "{in}" ? in_ : path_from_utf8(param.target);
    std::string why;
    if (!make_folder_link(target, in_ / param.link, param.kind, why))
        GTEST_SKIP() << "no link made: " << why;

    const RunResult run = walk();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(summary_counts(run.out), "3 files: 3 filtered, 0 failed") << run.out;
    EXPECT_EQ(files_below(out()), (Names{"a.png", "other/c.png", "sub/b.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, WindowsLinkWalkTest,
    ::testing::Values(
        LinkCase{"SymbolicToParent", FolderLink::symbolic, "sub\\up", ".."},
        LinkCase{"SymbolicToRoot", FolderLink::symbolic, "sub\\root", "{in}"},
        LinkCase{"SymbolicToSibling", FolderLink::symbolic, "sub\\other", "..\\other"},
        LinkCase{"JunctionToRoot", FolderLink::junction, "sub\\root", "{in}"},
        LinkCase{"JunctionToSibling", FolderLink::junction, "sub\\other", "..\\other"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnelle::test
