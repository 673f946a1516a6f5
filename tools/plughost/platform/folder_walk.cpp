// SPDX-License-Identifier: MIT
#include "platform/folder_walk.h"

#include <algorithm>

namespace varnelle::plughost {

namespace fs = std::filesystem;

// Walks a folder tree depth first, with a stack of levels in place of recursion. The constructor
// enters the root; each next() goes on from the top level's index, pushes a level for a subfolder
// and pops one whose entries are used up. A root that can't be read waits in pending_error_ for
// the first next().
FolderWalk::FolderWalk(const fs::path& root, std::optional<FileIdentity> passed_over)
    : root_(root), passed_over_(passed_over) {
    if (std::string error = enter({}); !error.empty())
        pending_error_ = WalkedFile{root_, {}, std::move(error)};
}

std::string FolderWalk::enter(const fs::path& relative) {
    Level level{relative, {}, 0};
    if (std::string error = read_folder(relative.empty() ? root_ : root_ / relative, level.entries);
        !error.empty()) {
        return error;
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    levels_.push_back(std::move(level));
    return {};
}

std::optional<WalkedFile> FolderWalk::next() {
    if (pending_error_) {
        std::optional<WalkedFile> error = std::move(pending_error_);
        // A moved-from optional still holds a value: without the reset the error would come again
        // at each call.
        pending_error_.reset();
        return error;
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.entries.size()) {
            levels_.pop_back();
            continue;
        }
        // The index moves on first, so a subfolder that can't be entered is reported once.
        Entry& entry = level.entries[level.next++];
        const fs::path relative = level.relative / entry.name;
        if (!entry.folder)
            return WalkedFile{root_ / relative, relative, std::move(entry.error)};
        if (passed_over_ && entry.identity == passed_over_)
            continue;
        // `level` may move when the new level is pushed.
        if (std::string error = enter(relative); !error.empty())
            return WalkedFile{root_ / relative, relative, std::move(error)};
    }
    return std::nullopt;
}

}  // namespace varnelle::plughost
