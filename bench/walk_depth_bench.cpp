// SPDX-License-Identifier: MIT
// plughost walking one chain of folders 200, 400, 800 and 1,500 deep (--recursive), with one small
// image at the bottom, or one at every level: the whole program as a user runs it, one process a
// run. The walk and each file's checks must cost about the same at every depth, so the time a
// level should stay about flat as the chain grows; only the system's own lookup of each path,
// which grows with its length, adds to it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/image_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace plughost = varnelle::plughost;

fs::path program_folder() { return fs::canonical("/proc/self/exe").parent_path(); }

// The chains, made once per depth and shape and removed at the end of the run.
std::map<std::pair<int, bool>, fs::path> g_made;

const fs::path& chain_of(int depth, bool every_level) {
    fs::path& made = g_made[{depth, every_level}];
    if (!made.empty())
        return made;
    const fs::path top =
        fs::temp_directory_path() / ("plughost-walk-" + std::to_string(getpid()) + "-" +
                                     std::to_string(depth) + (every_level ? "-every" : "-bottom"));
    // One level at a time: create_directories makes no more than a thousand.
    fs::path folder = top / "in";
    fs::create_directories(folder);
    for (int level = 0; level < depth; ++level)
        fs::create_directory(folder /= "d");
    plughost::Image image = plughost::allocate_image(8, 8);
    for (std::size_t i = 0; i < image.stride() * 8; ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 37);
    const fs::path first = top / "first.png";
    std::FILE* file = std::fopen(first.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + first.string());
    {
        plughost::StdioOutput out(file);
        plughost::write_image(out, image, plughost::ImageFormat::png, {});
    }
    std::fclose(file);
    if (every_level) {
        for (fs::path at = top / "in" / "d"; at.native().size() <= folder.native().size();
             at /= "d")
            fs::copy_file(first, at / "a.png");
    } else {
        fs::copy_file(first, folder / "a.png");
    }
    sync();
    made = top;
    return made;
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + args.front());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_WalkDepth(benchmark::State& state) {
    const auto depth = static_cast<int>(state.range(0));
    const bool every_level = state.range(1) != 0;
    const fs::path& top = chain_of(depth, every_level);
    const fs::path out = top / "out";
    const std::vector<std::string> args{(program_folder() / "plughost").string(),
                                        "apply",
                                        "--jobs",
                                        "1",
                                        "--recursive",
                                        (top / "in").string(),
                                        "--out-dir",
                                        out.string()};
    double seconds = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const auto start = std::chrono::steady_clock::now();
        if (run(args) != 0)
            state.SkipWithError("plughost failed");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
    }
    state.counters["ms_per_level"] =
        seconds * 1e3 / static_cast<double>(state.iterations() * depth);
}
BENCHMARK(BM_WalkDepth)
    ->ArgNames({"depth", "every_level"})
    ->ArgsProduct({{200, 400, 800, 1500}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [key, folder] : g_made)
        fs::remove_all(folder);
    return 0;
}
