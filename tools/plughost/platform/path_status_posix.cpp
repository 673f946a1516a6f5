// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/path_status.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// Each answer comes from a system call on the path's own bytes. make_folders tries mkdir on ever
// shorter prefixes until one is made or is already a folder, then goes back down through the
// lengths it recorded.
bool is_folder_at(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool is_folder(const fs::path& path) { return is_folder_at(path.native()); }

bool is_taken(const fs::path& path) {
    struct stat status {};
    // lstat looks at the link itself, so one that leads nowhere still counts.
    return lstat(path.c_str(), &status) == 0;
}

std::string make_folders(const fs::path& folder) {
    const std::string& path = folder.native();
    if (path.empty() || is_folder_at(path))
        return {};
    // Up from the folder to the first one that exists, then down again making each: the C++
    // library's create_directories refuses to make more than a thousand.
    const auto trimmed = [&](std::size_t end) {
        // Stopping at 1 keeps a lone "/" whole.
        while (end > 1 && path[end - 1] == '/')
            --end;
        return end;
    };
    std::vector<std::size_t> missing;
    std::size_t end = trimmed(path.size());
    for (;;) {
        if (mkdir(path.substr(0, end).c_str(), 0777) == 0)
            break;
        // Saved at once, since the stat in is_folder_at can overwrite errno.
        const int error = errno;
        if (error == EEXIST && is_folder_at(path.substr(0, end)))
            break;
        // For "/a/b/c" with only "/a" there, the try at 6 fails, 6 is recorded, and "/a/b" is made
        // at 4.
        const std::size_t up = path.rfind('/', end - 1);
        if (error != ENOENT || up == std::string::npos || up == 0)
            return std::strerror(error);
        missing.push_back(end);
        end = trimmed(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (mkdir(path.substr(0, *it).c_str(), 0777) != 0) {
            const int error = errno;
            // Another process may have made the folder meanwhile, which is success.
            if (error != EEXIST || !is_folder_at(path.substr(0, *it)))
                return std::strerror(error);
        }
    }
    return {};
}

}  // namespace varnelle::plughost
