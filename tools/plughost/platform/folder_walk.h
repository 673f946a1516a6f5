// SPDX-License-Identifier: MIT
// The files of a folder tree, one at a time, in the order of their names: a walk holds the names of
// the folders it is in, never the whole tree.
#ifndef VARNELLE_PLUGHOST_PLATFORM_FOLDER_WALK_H
#define VARNELLE_PLUGHOST_PLATFORM_FOLDER_WALK_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace varnelle::plughost {

struct WalkedFile {
    std::filesystem::path path;      // the root joined with `relative`
    std::filesystem::path relative;  // below the root
    // Not empty: `path` could not be taken, and this is the reason: a folder that could not be
    // read, a link that leads nowhere, or an entry that could not be looked at or opened.
    std::string error;
};

// Regular files, and links to them, are yielded; a folder's files and subfolders come in the order
// of their names, each subfolder's contents before its next sibling. Links to folders are not
// followed, on Windows neither directory symbolic links nor junctions: a tree can hold a loop.
// Other kinds of entry (sockets, devices) are passed over. An entry that can't be taken fails
// alone, and the rest of its folder is walked.
class FolderWalk {
public:
    // The folder `passed_over` (the output folder) is not entered where it lies below the root.
    FolderWalk(const std::filesystem::path& root, std::optional<FileIdentity> passed_over);

    // The next file, or nothing at the end of the tree.
    std::optional<WalkedFile> next();

private:
    struct Entry {
        std::filesystem::path name;
        bool folder = false;
        std::optional<FileIdentity> identity;  // a folder's, when it could be looked at
        std::string error;                     // not empty: the entry fails with this reason
    };
    struct Level {
        std::filesystem::path relative;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    // Adds the entries of one folder that the walk takes, in any order, each looked at without
    // going through the folder's path again, so that a deep tree costs no more per entry than a
    // shallow one. Returns the system's reason when the folder can't be read. One per system:
    // folder_walk_posix.cpp, folder_walk_windows.cpp.
    static std::string read_folder(const std::filesystem::path& folder,
                                   std::vector<Entry>& entries);
    // Reads one folder's entries into a new level; the system's reason when it can't.
    std::string enter(const std::filesystem::path& relative);

    std::filesystem::path root_;
    std::optional<FileIdentity> passed_over_;
    std::vector<Level> levels_;
    std::optional<WalkedFile> pending_error_;
};

}  // namespace varnelle::plughost

#endif
