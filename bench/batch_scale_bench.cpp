// SPDX-License-Identifier: MIT
// plughost over batches of 1,000, 10,000 and 100,000 small files named in a list (--files-from):
// the whole program as a user runs it, one process per batch, against the work no batch can avoid
// (decode, filter, encode, with the files read and written in memory) done in this process on the
// same files. The difference per file is the program's own cost of a file: reading its name,
// checking its output against the batch, the temporary, the flush to disk and the rename, the
// report. It must not grow with the batch, and neither may the program's peak memory much.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/image_file.h"
#include "hostlib/module_loader.h"
#include "plugin_object.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace plughost = varnelle::plughost;

// A 32 x 32 noisy photo-like PNG, the kind of small file an archive of thumbnails holds.
constexpr std::int32_t kSide = 32;

fs::path program_folder() { return fs::canonical("/proc/self/exe").parent_path(); }

class MemoryOutput final : public plughost::OutputStream {
public:
    void write(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

// The batches' folders, made once per size and removed at the end of the run. The names of the
// files are not held: a program started from here counts this process's peak memory as its own
// (Linux keeps the larger across exec), so this process stays smaller than plughost.
std::map<std::size_t, fs::path> g_made;

fs::path input_path(const fs::path& folder, std::size_t i) {
    return folder / "in" / ("photo-" + std::to_string(1000000 + i) + ".png");
}

const fs::path& folder_of(std::size_t count) {
    fs::path& made = g_made[count];
    if (!made.empty())
        return made;
    const fs::path folder =
        fs::temp_directory_path() /
        ("plughost-batch-" + std::to_string(getpid()) + "-" + std::to_string(count));
    fs::create_directories(folder / "in");
    plughost::Image image = plughost::allocate_image(kSide, kSide);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < image.stride() * kSide; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : state >> 24);
    }
    // The same bytes in every file, so that each costs the same to decode.
    const fs::path first = folder / "first.png";
    std::FILE* file = std::fopen(first.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + first.string());
    {
        plughost::StdioOutput out(file);
        plughost::write_image(out, image, plughost::ImageFormat::png, {});
    }
    std::fclose(file);
    std::FILE* list = std::fopen((folder / "list.txt").c_str(), "w");
    if (list == nullptr)
        throw std::runtime_error("cannot write the list");
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path path = input_path(folder, i);
        fs::copy_file(first, path);
        std::fprintf(list, "%s\n", path.c_str());
    }
    std::fclose(list);
    // On disk before any timing: otherwise the batch's first flushes to disk write these too.
    sync();
    made = folder;
    return made;
}

struct Finished {
    int status = -1;
    double peak_megabytes = 0;
};

Finished run(const std::vector<std::string>& args) {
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
    rusage usage{};
    wait4(child, &status, 0, &usage);
    // ru_maxrss is in kilobytes on Linux.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Seconds per file of the unavoidable work, in this process, on one thread.
double work_per_file(const fs::path& folder, std::size_t count) {
    const varnelle::host::LoadedModule module(program_folder() / "varnelle.so");
    plughost::PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        plughost::Image image = plughost::read_image(input_path(folder, i));
        plugin->Process(image.pixels.get(), image.pixels.get(), image.width, image.height,
                        &parameter);
        MemoryOutput out;
        plughost::write_image(out, image, plughost::ImageFormat::png, {});
        benchmark::DoNotOptimize(out.size());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(count);
}

void BM_Batch(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const fs::path& folder = folder_of(count);
    const fs::path out = folder / "out";
    const std::vector<std::string> args{
        (program_folder() / "plughost").string(), "apply",     "--jobs",    "1", "--files-from",
        (folder / "list.txt").string(),           "--out-dir", out.string()};
    work_per_file(folder, count);  // the first pass pays for loading code and reading the files
    const double work = work_per_file(folder, count);
    double seconds = 0;
    double peak_megabytes = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const auto start = std::chrono::steady_clock::now();
        const Finished finished = run(args);
        if (finished.status != 0)
            state.SkipWithError("plughost failed");
        peak_megabytes = std::max(peak_megabytes, finished.peak_megabytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
    }
    const double per_file = seconds / static_cast<double>(state.iterations() * count);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["ms_per_file"] = per_file * 1e3;
    state.counters["work_ms_per_file"] = work * 1e3;
    state.counters["overhead_ms_per_file"] = (per_file - work) * 1e3;
    state.counters["peak_MB"] = peak_megabytes;
}
BENCHMARK(BM_Batch)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
// Minutes a run: once is enough.
BENCHMARK(BM_Batch)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [count, folder] : g_made)
        fs::remove_all(folder);
    return 0;
}
