// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// The kernel's own name for an open file, if /proc is there to tell it.
std::optional<fs::path> name_of_open(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string name(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), name.data(), name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size() || name[0] != '/')
        return std::nullopt;
    name.resize(static_cast<std::size_t>(length));
    return name;
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

fs::path canonical_name(const fs::path& path) {
    // What weakly_canonical gives: the longest part of the path that exists, resolved, and the
    // rest after it by the letters. weakly_canonical resolves the part name by name, a look at
    // each folder above it, so that a file d folders deep costs d^2 steps. Here the part is found
    // by halving, since every folder above one that exists does too, and resolved at one open.
    const std::string& text = path.native();
    const bool absolute = text.starts_with('/');
    // Where the names end: text up to ends[i] is a part of the path; the whole text is the last.
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/' && text[i - 1] != '/')
            ends.push_back(i);
    }
    if (!text.empty())
        ends.push_back(text.size());
    const auto open_part = [&](std::size_t count) {
        const std::string part =
            count == 0 ? (absolute ? "/" : ".") : text.substr(0, ends[count - 1]);
        return open(part.c_str(), O_PATH | O_CLOEXEC);
    };
    // The number of names whose part opens: `low` opens, `high` is the first that doesn't.
    std::size_t low = 0;
    std::size_t high = ends.size() + 1;
    int descriptor = open_part(ends.size());
    if (descriptor >= 0) {
        low = ends.size();
    } else if (errno == ENOENT || errno == ENOTDIR) {
        high = ends.size();
        descriptor = open_part(0);
        while (descriptor >= 0 && high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            const int tried = open_part(middle);
            if (tried >= 0) {
                close(descriptor);
                descriptor = tried;
                low = middle;
            } else {
                high = middle;
            }
        }
    }
    if (descriptor >= 0) {
        const std::optional<fs::path> name = name_of_open(descriptor);
        close(descriptor);
        if (name) {
            const std::size_t rest = low == 0 ? 0 : ends[low - 1] + 1;
            return rest >= text.size() ? name->lexically_normal()
                                       : (*name / text.substr(rest)).lexically_normal();
        }
    }
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    if (error)
        return fs::absolute(path, error).lexically_normal();
    return canonical;
}

}  // namespace varnelle::plughost
