// SPDX-License-Identifier: MIT
// Walks of trees that hold what a POSIX system lets a tree hold: links to folders that lead round
// in loops, links that lead nowhere, pipes and sockets, names that are no text, and folders deeper
// than a path can name. Each bad entry fails alone, named, with its reason and counted; links to
// folders are never followed; every image beside them is filtered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "run_plughost.h"
#include "tree_fixtures.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A socket's path must fit in a few dozen bytes: it is bound at a short one beside the scratch
// folder, and moved into place.
void make_socket(const fs::path& path) {
    const fs::path bound = fs::temp_directory_path() / ("plughost-" + std::to_string(getpid()));
    const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(bound.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, bound.c_str());
    ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(socket_fd);
    fs::rename(bound, path);
}

struct TreeCase {
    const char* name;
    // Adds to the tree `in`, which holds a.png and sub/b.png.
    std::function<void(const fs::path& in)> add;
    std::string summary;
    Names errors;  // parts of what is printed on stderr; "{in}" stands for the tree's path
    Names outputs;
};

class PosixWalkTest : public ScratchFolderTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(PosixWalkTest, BadEntriesFailAloneAndLinksToFoldersAreNotFollowed) {
    const TreeCase& param = GetParam();
    const fs::path in = dir_ / "in";
    fs::create_directories(in / "sub");
    write_png_file(in / "a.png", noise_image(4, 3, 1));
    write_png_file(in / "sub" / "b.png", noise_image(3, 4, 2));
    param.add(in);

    const RunResult run = run_plughost(
        {"apply", "--recursive", in.string(), "--out-dir", (dir_ / "out").string()}, dir_);
    EXPECT_EQ(run.exit_code, param.errors.empty() ? 0 : 1) << run.err;
    EXPECT_EQ(summary_counts(run.out), param.summary) << run.out;
    const auto lines = std::ranges::count(run.err, '\n');
    EXPECT_EQ(lines, static_cast<std::ptrdiff_t>(param.errors.size())) << run.err;
    for (std::string error : param.errors) {
        error.replace(error.find("{in}"), 4, in.string());
        EXPECT_TRUE(contains(run.err, "plughost: " + error + "\n")) << error << "\n" << run.err;
    }
    EXPECT_EQ(files_below(dir_ / "out"), param.outputs);
}

const Names kBoth{"a.png", "sub/b.png"};

INSTANTIATE_TEST_SUITE_P(
    Trees, PosixWalkTest,
    ::testing::Values(
        TreeCase{"LinksToAncestors",
                 [](const fs::path& in) {
                     fs::create_directory_symlink("..", in / "sub" / "up");
                     fs::create_directory_symlink(in, in / "sub" / "root");
                     fs::create_directory_symlink(".", in / "self");
                 },
                 "2 files: 2 filtered, 0 failed",
                 {},
                 kBoth},
        TreeCase{"LinksToSiblings",
                 [](const fs::path& in) {
                     fs::create_directories(in / "other");
                     write_png_file(in / "other" / "c.png", noise_image(2, 2, 3));
                     fs::create_directory_symlink("../other", in / "sub" / "other");
                     fs::create_directory_symlink("sub", in / "sub-again");
                 },
                 "3 files: 3 filtered, 0 failed",
                 {},
                 {"a.png", "other/c.png", "sub/b.png"}},
        TreeCase{"LinksToNothing",
                 [](const fs::path& in) {
                     fs::create_symlink("missing.png", in / "sub" / "gone.png");
                     fs::create_directory_symlink("../missing", in / "gone-folder");
                 },
                 "4 files: 2 filtered, 2 failed",
                 {"{in}/gone-folder: cannot follow the link: No such file or directory",
                  "{in}/sub/gone.png: cannot follow the link: No such file or directory"},
                 kBoth},
        TreeCase{"LinksInALoop",
                 [](const fs::path& in) {
                     fs::create_symlink("pong.png", in / "ping.png");
                     fs::create_symlink("ping.png", in / "pong.png");
                 },
                 "4 files: 2 filtered, 2 failed",
                 {"{in}/ping.png: cannot follow the link: Too many levels of symbolic links",
                  "{in}/pong.png: cannot follow the link: Too many levels of symbolic links"},
                 kBoth},
        TreeCase{
            "LinkToAFile",
            [](const fs::path& in) { fs::create_symlink("../a.png", in / "sub" / "alias.png"); },
            "3 files: 3 filtered, 0 failed",
            {},
            {"a.png", "sub/alias.png", "sub/b.png"}},
        TreeCase{"PipesAndSocketsArePassedOver",
                 [](const fs::path& in) {
                     ASSERT_EQ(mkfifo((in / "pipe.png").c_str(), 0600), 0);
                     make_socket(in / "sub" / "socket.png");
                 },
                 "2 files: 2 filtered, 0 failed",
                 {},
                 kBoth},
        TreeCase{"NamesThatAreNoText",
                 [](const fs::path& in) {
                     write_png_file(in / "\xFF\xFE.png", noise_image(2, 2, 4));
                     fs::create_directories(in / "\xC3");
                     write_png_file(in / "\xC3" / "c.png", noise_image(2, 2, 5));
                 },
                 "4 files: 4 filtered, 0 failed",
                 {},
                 {"a.png", "sub/b.png", "\xC3/c.png", "\xFF\xFE.png"}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// Folders with long names, one in another, made and removed by names relative to the folder above
// (the only way past PATH_MAX), until the path to the deepest is longer than any the system takes.
class TooDeepTree {
public:
    explicit TooDeepTree(const fs::path& top) : top_(top) {
        fs::create_directories(top_);
        int folder = open(top_.c_str(), O_DIRECTORY | O_RDONLY);
        std::size_t length = top_.native().size();
        while (length <= PATH_MAX) {
            EXPECT_EQ(mkdirat(folder, name_.c_str(), 0700), 0) << std::strerror(errno);
            const int next = openat(folder, name_.c_str(), O_DIRECTORY | O_RDONLY);
            close(folder);
            folder = next;
            length += 1 + name_.size();
            ++depth_;
        }
        const std::string png = "\x89PNG\r\n\x1a\n";  // a start is enough to be taken for one
        const int file = openat(folder, "deepest.png", O_CREAT | O_WRONLY, 0600);
        EXPECT_EQ(write(file, png.data(), png.size()), static_cast<ssize_t>(png.size()));
        close(file);
        close(folder);
    }
    ~TooDeepTree() {
        int folder = open(top_.c_str(), O_DIRECTORY | O_RDONLY);
        std::vector<int> folders{folder};
        for (int level = 0; level < depth_; ++level)
            folders.push_back(openat(folders.back(), name_.c_str(), O_DIRECTORY | O_RDONLY));
        unlinkat(folders.back(), "deepest.png", 0);
        for (int level = depth_; level > 0; --level) {
            close(folders[level]);
            unlinkat(folders[level - 1], name_.c_str(), AT_REMOVEDIR);
        }
        close(folders[0]);
    }
    TooDeepTree(const TooDeepTree&) = delete;
    TooDeepTree& operator=(const TooDeepTree&) = delete;

    const std::string& name() const { return name_; }
    int depth() const { return depth_; }

private:
    fs::path top_;
    std::string name_ = std::string(250, 'n');
    int depth_ = 0;
};

using PosixDeepWalkTest = ScratchFolderTest;

TEST_F(PosixDeepWalkTest, FolderDeeperThanAPathCanNameFailsAlone) {
    const fs::path in = dir_ / "in";
    fs::create_directories(in);
    write_png_file(in / "a.png", noise_image(2, 3, 1));
    const TooDeepTree tree(in / "deep");
    write_png_file(in / "deep" / tree.name() / "b.png", noise_image(3, 2, 2));

    const RunResult run = run_plughost(
        {"apply", "--recursive", in.string(), "--out-dir", (dir_ / "out").string()}, dir_);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(summary_counts(run.out), "3 files: 2 filtered, 1 failed") << run.out;
    EXPECT_TRUE(run.err.starts_with("plughost: " + (in / "deep").string() + "/" + tree.name()))
        << run.err.substr(0, 300);
    EXPECT_TRUE(run.err.ends_with(": File name too long\n"))
        << run.err.substr(run.err.size() - 300);
    EXPECT_EQ(files_below(dir_ / "out"), (Names{"a.png", "deep/" + tree.name() + "/b.png"}));
}

}  // namespace
}  // namespace varnelle::test
