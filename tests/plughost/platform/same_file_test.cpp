// SPDX-License-Identifier: MIT
// Whether two paths name one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "image_fixtures.h"
#include "platform/same_file.h"

namespace varnelle::test {
namespace {

using namespace plughost;

using SameFileTest = ScratchFolderTest;

// Symbolic links: safety_posix_test.cpp.
TEST_F(SameFileTest, SeesThroughSpellingsAndHardLinks) {
    namespace fs = std::filesystem;
    // The folder has to exist for "sub/../a" to resolve on systems that walk a path one component
    // at a time.
    fs::create_directories(dir_ / "sub");
    write_bytes(dir_ / "a", "a");
    // Same content as "a" but a separate file, so comparing bytes instead of identity would fail
    // below.
    write_bytes(dir_ / "b", "a");
    fs::create_hard_link(dir_ / "a", dir_ / "hard");
    for (const char* same : {"a", "sub/../a", "./a", "hard"}) {
        EXPECT_TRUE(same_file(dir_ / "a", dir_ / same)) << same;
    }
    EXPECT_FALSE(same_file(dir_ / "a", dir_ / "b"));
    EXPECT_FALSE(same_file(dir_ / "a", dir_ / "new"));
    // There is no file to identify here, so the answer has to come from the paths themselves.
    EXPECT_TRUE(same_file(dir_ / "new", dir_ / "sub" / ".." / "new")) << "neither exists yet";
}

}  // namespace
}  // namespace varnelle::test
