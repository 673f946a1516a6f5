// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace varnelle::plughost {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

std::filesystem::path canonical_name(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::filesystem::absolute(path, error).lexically_normal();
    return canonical;
}

}  // namespace varnelle::plughost
