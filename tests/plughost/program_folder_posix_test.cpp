// SPDX-License-Identifier: MIT
// plughost finds the module beside itself where the system will not say where the program is
// (no /proc, as in a bare chroot): from the name it was started by, as the shell found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "hostlib/program_path.h"
#include "image_fixtures.h"
#include "platform/path_text.h"
#include "run_plughost.h"

namespace varnelle::test {
namespace {

namespace fs = std::filesystem;
using plughost::utf8_of;

struct NameCase {
    const char* label;
    const char* name;
    const char* search_path;  // "@" stands for the scratch folder
    const char* found;        // in the scratch folder; "" for none
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class ProgramFromNameTest : public ScratchFolderTest,
                            public ::testing::WithParamInterface<NameCase> {};

// Run from the scratch folder, which holds bin/prog (executable), bin/data (not), bin/sub/ and
// link, a symbolic link to bin/prog.
TEST_P(ProgramFromNameTest, FindsWhatTheShellRuns) {
    const NameCase& c = GetParam();
    fs::create_directories(dir_ / "bin" / "sub");
    write_bytes(dir_ / "bin" / "prog", "#!/bin/sh\n");
    write_bytes(dir_ / "bin" / "data", "data");
    fs::permissions(dir_ / "bin" / "prog", fs::perms::owner_all);
    fs::permissions(dir_ / "bin" / "data", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("bin/prog", dir_ / "link");

    std::string name = c.name;
    if (name.starts_with("@"))
        name = utf8_of(dir_) + name.substr(1);
    std::string search_path = c.search_path;
    for (std::size_t at; (at = search_path.find('@')) != std::string::npos;)
        search_path.replace(at, 1, utf8_of(dir_));

    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    const fs::path found = host::program_from_name(name, search_path);
    fs::current_path(previous);
    const fs::path expected = *c.found == '\0' ? fs::path() : fs::canonical(dir_ / c.found);
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgramFromNameTest,
    ::testing::Values(
        NameCase{"Absolute", "@/bin/prog", "", "bin/prog"},
        NameCase{"FromTheWorkingFolder", "bin/prog", "", "bin/prog"},
        NameCase{"ThroughALink", "./link", "", "bin/prog"},
        NameCase{"OnPath", "prog", "@/none:@/bin/sub:@/bin", "bin/prog"},
        NameCase{"EmptyPathEntryIsTheWorkingFolder", "link", "@/none::@/bin", "bin/prog"},
        NameCase{"NotExecutable", "data", "@/bin", ""}, NameCase{"AFolder", "sub", "@/bin", ""},
        NameCase{"NotOnPath", "prog", "@/none:@", ""}, NameCase{"Missing", "bin/none", "@/bin", ""},
        NameCase{"Empty", "", "@/bin", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The shell words that start a command in a mount namespace of its own, with an empty file system
// over /proc; empty where the system allows no such namespace. What the tries print goes to a file
// in `scratch`.
std::vector<std::string> without_proc(const fs::path& scratch) {
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"unshare", "--mount"},
          std::vector<std::string>{"unshare", "--mount", "--map-root-user"}}) {
        std::vector<std::string> args(unshare.begin() + 1, unshare.end());
        args.insert(args.end(), {"sh", "-c", "mount -t tmpfs none /proc && ! test -e /proc/self"});
        const fs::path out = scratch / "unshare.txt";
        if (run_program("unshare", args, out, out) == 0)
            return unshare;
    }
    return {};
}

struct StartCase {
    const char* label;
    const char* folder;  // the working folder, in the tree
    const char* name;    // "@" stands for the tree
    const char* path;    // PATH, "@" likewise
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.label; }

class WithoutProcTest : public ScratchFolderTest,
                        public ::testing::WithParamInterface<StartCase> {};

TEST_P(WithoutProcTest, FindsTheModuleBesideTheProgram) {
    if (!std::string(VARNELLE_TEST_EMULATOR).empty())
        GTEST_SKIP() << "the emulator, not the shell, starts the program, and answers for /proc";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime reads its options, the program's memory map and its "
                    "threads from /proc";
#endif
    const std::vector<std::string> unshare = without_proc(dir_);
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace can be made here (unshare --mount, as root or in a "
                        "user namespace)";
    const StartCase& c = GetParam();
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "elsewhere");
    const fs::path module_name = host::module_beside_program().filename();
    fs::copy_file(plughost_program(), tree / "bin" / "plughost");
    fs::copy_file(host::module_beside_program(), tree / "bin" / module_name);
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, utf8_of(tree));
        return text;
    };

    std::vector<std::string> args(unshare.begin() + 1, unshare.end());
    args.insert(args.end(),
                {"sh", "-c",
                 "mount -t tmpfs none /proc && cd \"$1\" && export PATH=\"$2\" && exec \"$3\" info",
                 "sh", expand(std::string("@/") + c.folder), expand(c.path), expand(c.name)});
    const int status = run_program("unshare", args, dir_ / "out.txt", dir_ / "err.txt");
    const std::string out = file_bytes(dir_ / "out.txt");
    const std::string err = file_bytes(dir_ / "err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(contains(
        out, "module         " + utf8_of(fs::canonical(tree / "bin") / module_name) + "\n"))
        << out << err;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, WithoutProcTest,
    ::testing::Values(StartCase{"Absolute", "elsewhere", "@/bin/plughost", "/usr/bin:/bin"},
                      StartCase{"FromTheWorkingFolder", ".", "bin/plughost", "/usr/bin:/bin"},
                      StartCase{"OnPath", "elsewhere", "plughost", "/usr/bin:@/bin:/bin"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace varnelle::test
