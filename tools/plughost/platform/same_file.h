// SPDX-License-Identifier: MIT
// Whether two paths lead to one file, so that an output never replaces an input.
#ifndef VARNELLE_PLUGHOST_PLATFORM_SAME_FILE_H
#define VARNELLE_PLUGHOST_PLATFORM_SAME_FILE_H

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace varnelle::plughost {

// What same_file compares, taken once per path: a batch then finds the paths that lead to one file
// through hash tables instead of comparing every pair.
struct FileKey {
    std::optional<FileIdentity> identity;  // empty: the file doesn't exist (yet)
    // The canonical form, case-folded where the system ignores case.
    std::filesystem::path::string_type name;
};

FileKey file_key(const std::filesystem::path& path);

// True when a and b name the same file however they are spelt: "./x", "d/../x", symbolic and hard
// links, and on Windows "X", "x" and "d/x" for "d\x". Paths that don't exist yet are compared in
// their canonical form.
bool same_file(const FileKey& a, const FileKey& b);
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace varnelle::plughost

#endif
