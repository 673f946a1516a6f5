// SPDX-License-Identifier: MIT
#include "platform/path_status.h"

namespace varnelle::plughost {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_taken(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string make_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return error ? error.message() : std::string();
}

}  // namespace varnelle::plughost
