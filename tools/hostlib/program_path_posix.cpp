// SPDX-License-Identifier: MIT
#include "hostlib/program_path.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace varnelle::host {
namespace {

namespace fs = std::filesystem;

// The file itself, its links resolved, when it is a regular file the user may run.
fs::path runnable(const fs::path& candidate) {
    std::error_code error;
    const fs::path file = fs::canonical(candidate, error);
    // Folders can carry execute permission too, so access alone would accept them.
    if (error || !fs::is_regular_file(file, error) || ::access(file.c_str(), X_OK) != 0)
        return {};
    return file;
}

}  // namespace

fs::path program_from_name(std::string_view name, std::string_view search_path) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string_view::npos)
        return runnable(fs::path(name));
    for (std::size_t start = 0;;) {
        // After the last ':' find returns npos, which min turns into the end of the text.
        // "/bin::/opt" yields "/bin", the working folder, then "/opt".
        const std::size_t end = std::min(search_path.find(':', start), search_path.size());
        const std::string_view folder = search_path.substr(start, end - start);
        const fs::path found = runnable(fs::path(folder.empty() ? "." : folder) / name);
        if (!found.empty())
            return found;
        // Tested only after the folder is tried, so an empty search_path still checks the working
        // folder once, and so does a trailing ':'. It also keeps start within the text for substr.
        if (end == search_path.size())
            return {};
        start = end + 1;
    }
}

}  // namespace varnelle::host
