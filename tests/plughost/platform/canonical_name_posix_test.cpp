// SPDX-License-Identifier: MIT
// A path's one spelling on POSIX systems: what weakly_canonical gives, by links, "..", and parts
// that don't exist yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "image_fixtures.h"
#include "platform/file_identity.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using CanonicalNameTest = ScratchFolderTest;

TEST_F(CanonicalNameTest, IsWhatWeaklyCanonicalGives) {
    fs::create_directories(dir_ / "real" / "sub");
    write_bytes(dir_ / "real" / "a.png", "a");
    fs::create_directory_symlink("real", dir_ / "link");
    fs::create_directory_symlink("real/sub", dir_ / "deep");
    fs::create_symlink("real/a.png", dir_ / "file-link.png");
    fs::create_symlink("nowhere", dir_ / "dangling.png");
    write_bytes(dir_ / "plain", "not a folder");
    const char* const cases[] = {
        "real/a.png",
        "link/a.png",
        "link/sub/../a.png",
        "deep/../a.png",       // ".." of the folder the link leads to
        "file-link.png",       // through to its target
        "dangling.png",        // a link to nothing
        "link/missing/x.png",  // a part that doesn't exist yet
        "link/missing/../y.png",
        "missing/deeper/z.png",
        "./real//sub/./",
        "plain/x.png",  // a file where a folder would be
        "",
    };
    for (const char* spelling : cases) {
        const fs::path absolute = spelling[0] == '\0' ? dir_ : dir_ / spelling;
        EXPECT_EQ(plughost::canonical_name(absolute), fs::weakly_canonical(absolute)) << spelling;
    }
    // Relative paths, from the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    for (const char* spelling : {"link/a.png", "link/missing/x.png", "../x.png", "."})
        EXPECT_EQ(plughost::canonical_name(spelling), fs::weakly_canonical(spelling)) << spelling;
    fs::current_path(before);
}

}  // namespace
}  // namespace varnelle::test
