// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/folder_walk.h"

namespace varnelle::plughost {
namespace {

// Lists one folder for the walk and sorts its entries into folders, regular files and failures.
// The listing's own type is enough for a regular file; fstatat is called for an unknown type, for
// a subfolder, whose device and inode form its identity, and for a link's target. The unique_ptr
// with this deleter closes the listing on each way out, also when an allocation throws.
struct CloseFolder {
    void operator()(DIR* folder) const { closedir(folder); }
};

std::string reason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::string FolderWalk::read_folder(const std::filesystem::path& folder,
                                    std::vector<Entry>& entries) {
    const std::unique_ptr<DIR, CloseFolder> listing(opendir(folder.c_str()));
    if (!listing)
        return std::strerror(errno);
    // Entries are looked at by name within the open folder, however deep it lies.
    const int at = dirfd(listing.get());
    for (;;) {
        // readdir answers null both at the end and on failure, and sets errno only on failure: a
        // value left from an earlier call would pass for an error.
        errno = 0;
        const dirent* item = readdir(listing.get());
        if (item == nullptr)
            return errno == 0 ? std::string() : std::strerror(errno);
        const std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat own {};
        bool looked = false;
        // The entry's own type, where the listing gives none, and a subfolder's identity.
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_DIR) {
            if (fstatat(at, item->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                // Gone since the folder was listed: nothing to take.
                if (error != ENOENT)
                    entries.push_back(
                        {std::string(name), false, {}, reason("cannot look at it", error)});
                continue;
            }
            looked = true;
        }
        // Once looked at, the entry's mode outweighs d_type: one listed as a folder but since
        // replaced by a link is handled as a link.
        const bool folder_entry = looked ? S_ISDIR(own.st_mode) : false;
        const bool file_entry = looked ? S_ISREG(own.st_mode) : item->d_type == DT_REG;
        const bool link = looked ? S_ISLNK(own.st_mode) : item->d_type == DT_LNK;
        if (folder_entry) {
            entries.push_back({std::string(name),
                               true,
                               FileIdentity{static_cast<std::uint64_t>(own.st_dev),
                                            static_cast<std::uint64_t>(own.st_ino)},
                               {}});
            continue;
        }
        if (file_entry) {
            entries.push_back({std::string(name), false, {}, {}});
            continue;
        }
        if (!link)
            continue;  // a socket, a device, a pipe
        struct stat target {};
        // Without AT_SYMLINK_NOFOLLOW this describes the link's target: a regular file is taken, a
        // folder is dropped in silence.
        if (fstatat(at, item->d_name, &target, 0) != 0) {
            const int error = errno;
            entries.push_back(
                {std::string(name), false, {}, reason("cannot follow the link", error)});
        } else if (S_ISREG(target.st_mode)) {
            entries.push_back({std::string(name), false, {}, {}});
        }
    }
}

}  // namespace varnelle::plughost
