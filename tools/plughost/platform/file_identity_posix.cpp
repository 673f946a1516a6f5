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

std::filesystem::path case_folded(const std::filesystem::path& path) { return path; }

}  // namespace varnelle::plughost
