// SPDX-License-Identifier: MIT
#include "same_file.h"

namespace varnelle::plughost {
namespace {

std::filesystem::path canonical_form(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::filesystem::absolute(path, error).lexically_normal();
    return canonical;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // Device and inode: the one answer that also sees hard links.
    if (std::filesystem::equivalent(a, b, error) && !error)
        return true;
    return canonical_form(a) == canonical_form(b);
}

}  // namespace varnelle::plughost
