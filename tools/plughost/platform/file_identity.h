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

// The path's one spelling, for comparing paths that need not exist yet: absolute, without "." and
// "..", through the links the system resolves (POSIX), and in one case where the system ignores
// case (Windows).
std::filesystem::path canonical_name(const std::filesystem::path& path);

}  // namespace varnelle::plughost

#endif
