// SPDX-License-Identifier: MIT
// What makes a file itself whatever it is called: the same identity through any spelling of its
// path, case included where the system ignores it, and through links.
#ifndef VARNELLE_PLUGHOST_FILE_IDENTITY_H
#define VARNELLE_PLUGHOST_FILE_IDENTITY_H

#include <cstdint>
#include <filesystem>
#include <optional>

namespace varnelle::plughost {

// Device and inode on POSIX systems; volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Empty when the file does not exist or cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
