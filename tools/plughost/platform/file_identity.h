// SPDX-License-Identifier: MIT
// What makes a file itself whatever it is called: the same identity through any spelling of its
// path, case included where the system ignores it, and through links.
#ifndef VARNELLE_PLUGHOST_PLATFORM_FILE_IDENTITY_H
#define VARNELLE_PLUGHOST_PLATFORM_FILE_IDENTITY_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace varnelle::plughost {

// Device and inode on POSIX systems; volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
        return std::hash<std::uint64_t>{}(id.file * 0x9E3779B97F4A7C15u ^ id.volume);
    }
};

// Empty when the file does not exist or cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The path in one case where the system ignores case (Windows), so that spellings of one name
// compare equal before the file exists; unchanged elsewhere.
std::filesystem::path case_folded(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
