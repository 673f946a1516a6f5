// SPDX-License-Identifier: MIT
// The test run leaves the temporary folder as it found it. Run first as "before LIST", which writes
// the names in the folder to the file LIST, and last as "after LIST", which fails naming each entry
// added since. The folder is the system's: TMPDIR, which the build gives its tests on POSIX systems
// (made here when missing), or the user's temporary folder on Windows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(utf8_of(entry.path().filename()));
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "before" && mode != "after") {
        std::fputs("usage: temporary_folder_check before|after LIST\n", stderr);
        return 2;
    }
    const fs::path list = argv[2];
    try {
#ifndef _WIN32
        if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && *folder != '\0')
            fs::create_directories(folder);
#endif
        const fs::path folder = fs::temp_directory_path();
        const std::set<std::string> now = names_in(folder);
        if (mode == "before") {
            std::ofstream out(list, std::ios::binary);
            for (const std::string& name : now)
                out << name << '\n';
            if (!out.flush()) {
                std::fprintf(stderr, "cannot write %s\n", utf8_of(list).c_str());
                return 1;
            }
            std::printf("%zu entries in %s before the tests\n", now.size(),
                        utf8_of(folder).c_str());
            return 0;
        }
        std::ifstream in(list, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "no list %s: run \"before\" first\n", utf8_of(list).c_str());
            return 1;
        }
        std::set<std::string> before;
        for (std::string name; std::getline(in, name);)
            before.insert(name);
        int added = 0;
        for (const std::string& name : now) {
            if (!before.contains(name)) {
                std::fprintf(stderr, "left in %s: %s\n", utf8_of(folder).c_str(), name.c_str());
                ++added;
            }
        }
        std::printf("%d entries left behind in %s\n", added, utf8_of(folder).c_str());
        return added == 0 ? 0 : 1;
    } catch (const fs::filesystem_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
