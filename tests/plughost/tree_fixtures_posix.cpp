// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "tree_fixtures.h"

namespace varnelle::test {

namespace fs = std::filesystem;

// Throws when the folder can't be made, but a folder that is already there passes without an
// error.
void make_folder(const fs::path& folder) { fs::create_directory(folder); }

// Asks about the link itself, so a link that leads nowhere still counts as there.
bool is_there(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The iterator doesn't enter linked folders, and this test looks through the link, so a
        // link to a folder is left out of the list too.
        if (!entry.is_directory())
            names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::ranges::sort(names);
    return names;
}

void remove_tree(const fs::path& root) { fs::remove_all(root); }

bool make_folder_link(const fs::path& target, const fs::path& link, FolderLink kind,
                      std::string& why) {
    if (kind == FolderLink::junction) {
        why = "junctions are Windows' own";
        return false;
    }
    // Failure throws here, so `why` is set for junctions alone.
    fs::create_directory_symlink(target, link);
    return true;
}

}  // namespace varnelle::test
