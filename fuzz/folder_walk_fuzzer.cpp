// SPDX-License-Identifier: MIT
// Fuzzes plughost's folder walk: the input builds a tree in a scratch folder (folders, files, links
// to any of them or to nothing, odd names, one folder passed over as the output folder would be),
// then the walk must yield exactly what a model of that tree says, in its order: each file and
// each link to a file once, each link to nothing as a failure with its reason, nothing through a
// link to a folder or inside the folder passed over. The walk must end; a walk that outlasts
// the tree's size, a missing or extra entry, a crash or a sanitizer report aborts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/folder_walk.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;
namespace plughost = varnelle::plughost;

constexpr std::size_t kMaxNodes = 40;

// Names as archives hold them, in several scripts, and on Linux with bytes that are no text and
// characters that Windows never takes.
const char* const kNames[] = {
    "a",
    "b",
    "A",
    "a.png",
    "b.jpg",
    "z.webp",
    "photo 1.png",
    "\xC3\xA9t\xC3\xA9.png",
    "\xE5\x86\x99\xE7\x9C\x9F",
    "...",
    ".hidden.png",
    "-",
    "d",
#ifndef _WIN32
    "\xFF\xFE.png",
    "back\\slash",
    "colon:x.png",
    "ask?.png",
    "nul.png",
    "x.",
    "x ",
#endif
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "folder_walk_fuzzer: %s\n", what.c_str());
    std::abort();
}

// A folder of this process's own, emptied before each input and removed when the process ends.
class Scratch {
public:
    Scratch() {
        path_ = fs::temp_directory_path() / "plughost-folder-walk-fuzzer";
        path_ += std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

enum class Kind { folder, file, link, dangling };

struct Node {
    Kind kind = Kind::folder;
    std::size_t parent = 0;
    fs::path name;
    std::size_t target = 0;  // for a link
    fs::path relative;       // below the root
};

// What a link finally leads to: a folder, a file, or nothing. Links lead only to earlier nodes, so
// there is no loop of links to follow.
Kind resolved(const std::vector<Node>& nodes, std::size_t index) {
    while (nodes[index].kind == Kind::link)
        index = nodes[index].target;
    return nodes[index].kind;
}

struct Expected {
    fs::path relative;
    bool failed = false;
};

void expect_folder(const std::vector<Node>& nodes, std::size_t folder,
                   std::optional<std::size_t> passed_over, std::vector<Expected>& out) {
    std::vector<std::size_t> children;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].parent == folder)
            children.push_back(i);
    }
    std::ranges::sort(children,
                      [&](std::size_t a, std::size_t b) { return nodes[a].name < nodes[b].name; });
    for (const std::size_t child : children) {
        const Node& node = nodes[child];
        const Kind kind = node.kind == Kind::link ? resolved(nodes, child) : node.kind;
        if (node.kind == Kind::folder) {
            if (child != passed_over)
                expect_folder(nodes, child, passed_over, out);
        } else if (kind == Kind::file) {
            out.push_back({node.relative, false});
        } else if (kind == Kind::dangling) {
            out.push_back({node.relative, true});
        }
    }
}

bool make(const fs::path& root, const std::vector<Node>& nodes, const Node& node) {
    const fs::path path = root / node.relative;
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error)))
        return false;  // the name is taken (on Windows, also by another case)
    switch (node.kind) {
        case Kind::folder:
            return fs::create_directory(path, error) && !error;
        case Kind::file: {
            std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n";
            return fs::is_regular_file(path, error);
        }
        case Kind::link: {
            const fs::path target = root / nodes[node.target].relative;
            if (fs::is_directory(target, error))
                fs::create_directory_symlink(target, path, error);
            else
                fs::create_symlink(target, path, error);
            return !error;  // not on Windows, where the C++ library makes no links
        }
        case Kind::dangling:
            fs::create_symlink(root / "missing", path, error);
            return !error;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const fs::path root = scratch.path() / "tree";
    fs::remove_all(root);
    fs::create_directories(root);

    // Four bytes a step: what to make, in which folder, its name, and for a link its target.
    std::vector<Node> nodes(1);
    std::vector<std::size_t> folders{0};
    std::optional<std::size_t> passed_over;
    for (std::size_t at = 0; at + 4 <= size && nodes.size() < kMaxNodes; at += 4) {
        const std::uint8_t* step = data + at;
        Node node;
        node.parent = folders[step[1] % folders.size()];
        if (step[0] % 8 == 7) {
            // The output folder: one folder, never the root, passed over by the walk.
            if (node.parent != 0)
                passed_over = node.parent;
            continue;
        }
        const Kind kinds[] = {Kind::folder, Kind::folder, Kind::file,    Kind::file,
                              Kind::link,   Kind::link,   Kind::dangling};
        node.kind = kinds[step[0] % 7];
        node.name = plughost::path_from_utf8(kNames[step[2] % std::size(kNames)]);
        node.target = step[3] % nodes.size();
        node.relative = node.parent == 0 ? node.name : nodes[node.parent].relative / node.name;
        if (!make(root, nodes, node))
            continue;
        if (node.kind == Kind::folder)
            folders.push_back(nodes.size());
        nodes.push_back(std::move(node));
    }

    std::vector<Expected> expected;
    expect_folder(nodes, 0, passed_over, expected);
    std::optional<plughost::FileIdentity> passed_over_identity;
    if (passed_over) {
        passed_over_identity = plughost::file_identity(root / nodes[*passed_over].relative);
        if (!passed_over_identity)
            fail("the folder to pass over has no identity");
    }

    plughost::FolderWalk walk(root, passed_over_identity);
    std::vector<plughost::WalkedFile> walked;
    while (std::optional<plughost::WalkedFile> file = walk.next()) {
        if (walked.size() > nodes.size())
            fail("the walk yields more entries than the tree holds: it must be going round a loop");
        walked.push_back(std::move(*file));
    }
    for (std::size_t i = 0; i < std::max(walked.size(), expected.size()); ++i) {
        if (i >= walked.size())
            fail("missing from the walk: " + plughost::utf8_of(expected[i].relative));
        if (i >= expected.size())
            fail("walked, not in the tree: " + plughost::utf8_of(walked[i].relative));
        const plughost::WalkedFile& file = walked[i];
        if (file.relative != expected[i].relative)
            fail("walked " + plughost::utf8_of(file.relative) + " where the tree has " +
                 plughost::utf8_of(expected[i].relative) + " next");
        if (file.path != root / file.relative)
            fail("path " + plughost::utf8_of(file.path) + " is not the root and the relative path");
        if (file.error.empty() == expected[i].failed)
            fail(plughost::utf8_of(file.relative) +
                 (expected[i].failed ? ": no failure" : ": " + file.error));
    }
    return 0;
}
