// SPDX-License-Identifier: MIT
#include "platform/folder_walk.h"

#include <algorithm>

namespace varnelle::plughost {

namespace fs = std::filesystem;

FolderWalk::FolderWalk(const fs::path& root, std::function<bool(const fs::path&)> skip)
    : root_(root), skip_(std::move(skip)) {
    if (std::string error = enter({}); !error.empty())
        pending_error_ = WalkedFile{root_, {}, std::move(error)};
}

std::string FolderWalk::enter(const fs::path& relative) {
    const fs::path folder = relative.empty() ? root_ : root_ / relative;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    Level level{relative, {}, 0};
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // The link itself first: a link to a folder is not followed.
        const fs::file_status own = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(own)) {
            level.entries.push_back({it->path().filename(), true});
            continue;
        }
        std::error_code ignored;
        if (fs::is_regular_file(it->status(ignored)))
            level.entries.push_back({it->path().filename(), false});
    }
    if (error)
        return error.message();
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    levels_.push_back(std::move(level));
    return {};
}

std::optional<WalkedFile> FolderWalk::next() {
    if (pending_error_) {
        std::optional<WalkedFile> error = std::move(pending_error_);
        pending_error_.reset();
        return error;
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.entries.size()) {
            levels_.pop_back();
            continue;
        }
        const Entry entry = level.entries[level.next++];
        const fs::path relative = level.relative / entry.name;
        if (!entry.folder)
            return WalkedFile{root_ / relative, relative, {}};
        if (skip_ && skip_(root_ / relative))
            continue;
        // `level` may move when the new level is pushed.
        if (std::string error = enter(relative); !error.empty())
            return WalkedFile{root_ / relative, relative, std::move(error)};
    }
    return std::nullopt;
}

}  // namespace varnelle::plughost
