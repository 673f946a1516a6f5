// SPDX-License-Identifier: MIT
// What lies at a path, and the folders on the way to one, asked of the system itself: on Windows
// through extended paths, so that paths of any length and names such as nul.png work here as they
// do for files.
#ifndef VARNELLE_PLUGHOST_PLATFORM_PATH_STATUS_H
#define VARNELLE_PLUGHOST_PLATFORM_PATH_STATUS_H

#include <filesystem>
#include <string>

namespace varnelle::plughost {

// True when the path leads to a folder, through links too.
bool is_folder(const std::filesystem::path& path);

// True when anything has that name: a file, a folder, or a link, even one that leads nowhere.
bool is_taken(const std::filesystem::path& path);

// Makes the folder, and any missing above it. Returns the system's reason when it can't, or
// nothing when the folder is there.
std::string make_folders(const std::filesystem::path& folder);

}  // namespace varnelle::plughost

#endif
