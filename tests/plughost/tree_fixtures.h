// SPDX-License-Identifier: MIT
// Folder trees for the walk's tests, made and removed through the system's own calls: deeper than
// the paths that the C++ library's calls take on Windows, with links to folders, and with names
// that the usual calls would read as devices. One per system: tree_fixtures_posix.cpp, _windows.
#ifndef VARNELLE_TESTS_PLUGHOST_TREE_FIXTURES_H
#define VARNELLE_TESTS_PLUGHOST_TREE_FIXTURES_H

#include <filesystem>
#include <string>
#include <vector>

namespace varnelle::test {

// Makes one folder, whose parent exists, at a path of any length.
void make_folder(const std::filesystem::path& folder);

// Whether a file or folder of that name is there, at a path of any length.
bool is_there(const std::filesystem::path& path);

// Every file below a folder, by its path from there in UTF-8 with '/' between names, sorted; links
// are not followed.
std::vector<std::string> files_below(const std::filesystem::path& folder);

// Removes a tree whatever its depth, and whatever names it holds.
void remove_tree(const std::filesystem::path& root);

enum class FolderLink {
    symbolic,  // a symbolic link to a folder
    junction,  // Windows' mount point, which needs no privilege
};

// Makes `link` lead to the folder `target` (absolute or relative to the link's folder). False
// when this system makes no such link, with the reason in `why`: Wine, for one, answers that it
// made a symbolic link and leaves none, and it refuses to make junctions.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link,
                      FolderLink kind, std::string& why);

}  // namespace varnelle::test

#endif
