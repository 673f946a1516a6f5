// SPDX-License-Identifier: MIT
#include "platform/same_file.h"

namespace varnelle::plughost {

FileKey file_key(const std::filesystem::path& path) {
    return {file_identity(path), canonical_name(path).native()};
}

bool same_file(const FileKey& a, const FileKey& b) {
    // The identity is the one answer that also sees hard links and, on Windows, any case rule.
    return (a.identity && a.identity == b.identity) || a.name == b.name;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_file(file_key(a), file_key(b));
}

}  // namespace varnelle::plughost
