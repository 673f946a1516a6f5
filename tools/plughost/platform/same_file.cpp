// SPDX-License-Identifier: MIT
#include "platform/same_file.h"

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

FileKey file_key(const std::filesystem::path& path) {
    return {file_identity(path), case_folded(canonical_form(path)).native()};
}

bool same_file(const FileKey& a, const FileKey& b) {
    // The identity is the one answer that also sees hard links and, on Windows, any case rule.
    return (a.identity && a.identity == b.identity) || a.name == b.name;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_file(file_key(a), file_key(b));
}

}  // namespace varnelle::plughost
