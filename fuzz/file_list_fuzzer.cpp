// SPDX-License-Identifier: MIT
// Fuzzes the reading of --files-from lists: the first byte chooses NUL-separated names (--null)
// or lines, the rest is the list. The batch must hold one file for each name in the list, in its
// order (lines without their CR, the first without a byte order mark, empty ones passed over),
// whatever bytes the names hold, and every output must lie inside --out-dir, however the name
// climbs out with "..", starts at a root or names a drive. A crash, an exception, a sanitizer
// report or a broken promise aborts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "job_source.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;
namespace plughost = varnelle::plughost;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "file_list_fuzzer: %s\n", what.c_str());
    std::abort();
}

// A folder of this process's own, removed when the process ends.
class Scratch {
public:
    Scratch() {
        path_ = fs::temp_directory_path() / "plughost-file-list-fuzzer";
        path_ += std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The names of the list as a user means them.
std::vector<std::string> names_in(std::string_view list, bool null_separated) {
    std::vector<std::string> names;
    const char end = null_separated ? '\0' : '\n';
    bool first = true;
    while (!list.empty()) {
        const std::size_t cut = list.find(end);
        std::string name(list.substr(0, cut));
        list.remove_prefix(cut == std::string_view::npos ? list.size() : cut + 1);
        if (!null_separated) {
            if (name.ends_with('\r'))
                name.pop_back();
            if (first && name.starts_with("\xEF\xBB\xBF"))
                name.erase(0, 3);
        }
        first = false;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// Whether `path`, by the letters, stays inside `folder` or is the folder itself (from a name such
// as "sub/.."), which the batch then refuses as an output.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const Scratch scratch;
    const bool null_separated = (data[0] & 1) != 0;
    const std::string_view list(reinterpret_cast<const char*>(data + 1), size - 1);
    const fs::path list_file = scratch.path() / "list";
    std::ofstream(list_file, std::ios::binary)
        .write(list.data(), static_cast<std::streamsize>(list.size()));

    plughost::Options options;
    options.command = plughost::Command::apply;
    options.files_from = plughost::utf8_of(list_file);
    options.null_separated = null_separated;
    const fs::path out_dir = scratch.path() / "out";
    options.out_dir = plughost::utf8_of(out_dir);

    const std::vector<std::string> names = names_in(list, null_separated);
    plughost::JobSource source(options);
    std::size_t count = 0;
    for (std::vector<plughost::Job> jobs = source.take(7); !jobs.empty(); jobs = source.take(7)) {
        for (const plughost::Job& job : jobs) {
            if (count == names.size())
                fail("more files than the list names");
            if (!job.error.empty())
                fail("the list failed: " + job.error);
            const std::string& name = names[count++];
            if (job.input != plughost::path_from_utf8(name))
                fail("file " + std::to_string(count) + " is " + plughost::utf8_of(job.input) +
                     ", the list says " + name);
            // A name whose last part is "..", "." or nothing ("dir/") names a folder, which the
            // batch refuses as one, or nothing, whose output the batch refuses as outside.
            const fs::path last = job.input.filename();
            if (last.empty() || last == "." || last == "..")
                continue;
            if (!lies_inside(job.output, out_dir))
                fail("the output of " + name + " is " + plughost::utf8_of(job.output) +
                     ", outside the output folder");
        }
    }
    if (count != names.size())
        fail(std::to_string(count) + " files for the list's " + std::to_string(names.size()));
    return 0;
}
