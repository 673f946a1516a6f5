// SPDX-License-Identifier: MIT
// Walks of deep trees: every level is filtered into the same depth below the output folder, on
// Windows far beyond MAX_PATH.
#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"
#include "tree_fixtures.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::utf8_of;

class WalkTest : public ScratchFolderTest {
protected:
    // Before the scratch folder's own removal, which the C++ library's calls can't do this deep
    // on Windows.
    void TearDown() override {
        remove_tree(dir_);
        ScratchFolderTest::TearDown();
    }
};

// VARNELLE_TEST_WALK_DEPTH levels (tests/CMakeLists.txt): 1,000 natively, fewer under Wine, where
// each level costs far more, but still well past 260 characters.
TEST_F(WalkTest, DeepTreeIsFilteredAtEveryDepth) {
    constexpr int kDepth = VARNELLE_TEST_WALK_DEPTH;
    fs::path folder = dir_ / "in";
    make_folder(folder);
    fs::path relative;
    for (int level = 1; level <= kDepth; ++level) {
        folder /= "d";
        relative /= "d";
        make_folder(folder);
        if (level == 1 || level == kDepth / 2 || level == kDepth)
            write_png_file(folder / "a.png", noise_image(3, 2, static_cast<std::uint32_t>(level)));
    }
    ASSERT_GT(utf8_of(folder).size(), 2u * kDepth);

    const fs::path out = dir_ / "out";
    const RunResult run = run_plughost(
        {"apply", "--recursive", utf8_of(dir_ / "in"), "--out-dir", utf8_of(out)}, dir_);
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(summary_counts(run.out), "3 files: 3 filtered, 0 failed") << run.out;
    fs::path below;
    for (int level = 1; level <= kDepth; ++level) {
        below /= "d";
        if (level == 1 || level == kDepth / 2 || level == kDepth) {
            EXPECT_TRUE(is_there(out / below / "a.png")) << "level " << level;
            EXPECT_EQ(read_image_file(out / below / "a.png").width, 3) << "level " << level;
        }
    }
    EXPECT_EQ(relative, below);
}

}  // namespace
}  // namespace varnelle::test
