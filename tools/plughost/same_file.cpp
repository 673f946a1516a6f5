// SPDX-License-Identifier: MIT
#include "same_file.h"

#include "file_identity.h"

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
    // The one answer that also sees hard links and, on Windows, case.
    const auto identity_a = file_identity(a);
    if (identity_a && identity_a == file_identity(b))
        return true;
    return canonical_form(a) == canonical_form(b);
}

}  // namespace varnelle::plughost
