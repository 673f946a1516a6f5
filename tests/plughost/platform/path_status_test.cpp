// SPDX-License-Identifier: MIT
// Folders made with their parents at any depth, and what lies at a path.
#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"
#include "platform/path_status.h"
#include "tree_fixtures.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using namespace plughost;

class PathStatusTest : public ScratchFolderTest {
protected:
    void TearDown() override {
        remove_tree(dir_);
        ScratchFolderTest::TearDown();
    }
};

// Half as many levels again as the walk tests take (1,500 natively), all missing at once, as the
// output folder of a file that deep in a walk is: the C++ library's create_directories gives up
// past a thousand.
TEST_F(PathStatusTest, MakeFoldersMakesAnyDepth) {
    fs::path deep = dir_ / "out";
    for (int level = 0; level < VARNELLE_TEST_WALK_DEPTH * 3 / 2; ++level)
        deep /= "d";
    EXPECT_EQ(make_folders(deep), "");
    EXPECT_TRUE(is_folder(deep));
    EXPECT_TRUE(is_folder(dir_ / "out" / "d"));
    EXPECT_EQ(make_folders(deep), "") << "a folder that is there is no failure";
    EXPECT_EQ(make_folders(dir_ / "out" / "d" / ".." / "e"), "");
    EXPECT_TRUE(is_folder(dir_ / "out" / "e"));
}

TEST_F(PathStatusTest, MakeFoldersSaysWhyWhereAFileStandsInTheWay) {
    write_bytes(dir_ / "file", "x");
    for (const fs::path& folder :
         {dir_ / "file", dir_ / "file" / "sub", dir_ / "file" / "a" / "b"}) {
        EXPECT_NE(make_folders(folder), "") << folder.string();
        EXPECT_FALSE(is_folder(folder)) << folder.string();
    }
    EXPECT_TRUE(is_taken(dir_ / "file"));
    EXPECT_FALSE(is_folder(dir_ / "file"));
    EXPECT_FALSE(is_taken(dir_ / "none"));
}

}  // namespace
}  // namespace varnelle::test
