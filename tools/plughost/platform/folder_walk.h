// SPDX-License-Identifier: MIT
// The files of a folder tree, one at a time, in the order of their names: a walk holds the names of
// the folders it is in, never the whole tree.
#ifndef VARNELLE_PLUGHOST_PLATFORM_FOLDER_WALK_H
#define VARNELLE_PLUGHOST_PLATFORM_FOLDER_WALK_H

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnelle::plughost {

struct WalkedFile {
    std::filesystem::path path;      // the root joined with `relative`
    std::filesystem::path relative;  // below the root
    // Not empty: `path` is a folder that could not be read, and this is the system's reason.
    std::string error;
};

// Regular files, and links to them, are yielded; a folder's files and subfolders come in the order
// of their names, each subfolder's contents before its next sibling. Links to folders are not
// followed (a tree can hold a loop), and other kinds of entry (sockets, devices) are passed over.
class FolderWalk {
public:
    // `skip` is asked about each folder below the root; it is not entered when it answers true.
    FolderWalk(const std::filesystem::path& root,
               std::function<bool(const std::filesystem::path&)> skip);

    // The next file, or nothing at the end of the tree.
    std::optional<WalkedFile> next();

private:
    struct Entry {
        std::filesystem::path name;
        bool folder = false;
    };
    struct Level {
        std::filesystem::path relative;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    // Reads one folder's entries into a new level; the system's reason when it can't.
    std::string enter(const std::filesystem::path& relative);

    std::filesystem::path root_;
    std::function<bool(const std::filesystem::path&)> skip_;
    std::vector<Level> levels_;
    std::optional<WalkedFile> pending_error_;
};

}  // namespace varnelle::plughost

#endif
