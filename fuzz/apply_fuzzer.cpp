// SPDX-License-Identifier: MIT
// Fuzzes plughost's whole apply command, in process: the input's first bytes choose the options
// (threads, output format, quality, strip, colour, one file or a batch, an old output in the way,
// and which file operation fails with which error, as plughost's test build does) and the rest is
// the content of the input file. Whatever the bytes, apply must end with status 0
// or 1, leave no temporary file, leave an old output either intact or replaced by a whole new one,
// and write outputs that decode; a crash, a sanitizer report or a broken promise aborts.
//
// scripts/fuzz.sh runs this with the loading fuzzer's -max_len and -malloc_limit_mb: no single
// block may pass what the decoded-size budget lets an input of that size decode to, 8 bytes a
// pixel. A batch holds up to three such images at once, with
// AddressSanitizer's shadow and the encoders' buffers, hence -rss_limit_mb=12288; and filtering
// and encoding one takes seconds, hence the longer -timeout.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "apply_command.h"
#include "codec/image_file.h"
#include "command_line.h"
#include "hostlib/module_loader.h"
#include "module_location.h"
#include "platform/injected_fault.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;
namespace plughost = varnelle::plughost;

constexpr std::size_t kOptionBytes = 6;
constexpr const char* kErrors[] = {"ENOSPC", "EACCES", "EFBIG", "ENAMETOOLONG", "EIO"};
const std::string kOldOutput = "an old output";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "apply_fuzzer: %s\n", what.c_str());
    std::abort();
}

const varnelle::host::LoadedModule& module() {
    static const varnelle::host::LoadedModule loaded(plughost::default_module());
    return loaded;
}

// A folder of this process's own in the temporary folder, removed as the process exits.
class ScratchFolder {
public:
    ScratchFolder() : path_(fs::temp_directory_path() / "plughost-apply-fuzzer") {
        path_ += std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Emptied before each input.
const fs::path& scratch() {
    static const ScratchFolder folder;
    return folder.path();
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + plughost::utf8_of(path));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Plan {
    plughost::Options options;
    std::vector<fs::path> outputs;
    bool old_output = false;  // the first output exists before the run
};

Plan plan(const std::uint8_t* choice, std::span<const std::uint8_t> content) {
    Plan plan;
    plughost::Options& options = plan.options;
    options.command = plughost::Command::apply;
    options.jobs = 1u + choice[1] % 4;
    options.quality = 1 + choice[2] % 100;
    options.strip = (choice[0] & 1) != 0;
    const bool jpeg_out = (choice[0] & 2) != 0;
    const bool batch = (choice[0] & 4) != 0;
    plan.old_output = (choice[0] & 8) != 0;
    if ((choice[0] & 16) != 0)
        options.value = choice[3] * 65793.0;  // a grey: the same byte in all three channels
    const fs::path& folder = scratch();
    const char* extension = jpeg_out ? ".jpg" : ".png";
    if (!batch) {
        write_file(folder / "in.img", content);
        options.inputs = {plughost::utf8_of(folder / "in.img")};
        options.output = plughost::utf8_of(folder / (std::string("out") + extension));
        plan.outputs = {folder / (std::string("out") + extension)};
        return plan;
    }
    // The whole file, its first half, and the whole file again under another name.
    fs::create_directories(folder / "in");
    const std::string names[] = {std::string("a") + extension, std::string("b") + extension,
                                 std::string("c") + extension};
    write_file(folder / "in" / names[0], content);
    write_file(folder / "in" / names[1], content.first(content.size() / 2));
    write_file(folder / "in" / names[2], content);
    options.out_dir = plughost::utf8_of(folder / "out");
    for (const std::string& name : names) {
        options.inputs.push_back(plughost::utf8_of(folder / "in" / name));
        plan.outputs.push_back(folder / "out" / name);
    }
    return plan;
}

void check_no_temporary(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (plughost::utf8_of(entry.path().filename()).starts_with("."))
            fail("temporary left behind: " + plughost::utf8_of(entry.path()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kOptionBytes)
        return 0;
    static const bool quiet = [] {
        // One line per bad file would flood the fuzzer's own output.
        std::cerr.rdbuf(nullptr);
        std::cout.rdbuf(nullptr);
        return true;
    }();
    (void)quiet;
    const fs::path& folder = scratch();
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());

    const Plan run = plan(data, std::span(data + kOptionBytes, size - kOptionBytes));
    if (run.old_output) {
        fs::create_directories(run.outputs.front().parent_path());
        write_file(
            run.outputs.front(),
            std::span(reinterpret_cast<const std::uint8_t*>(kOldOutput.data()), kOldOutput.size()));
    }
    // The scratch folder is made and emptied above, outside the count.
    plughost::plan_injected_fault(data[4], kErrors[data[5] % std::size(kErrors)]);
    const int status = plughost::run_apply(run.options, module());
    const bool removal_failed = plughost::injected_fault_hit_removal();
    plughost::plan_injected_fault(0, "");
    if (status != plughost::kExitOk && status != plughost::kExitFailed)
        fail("exit status " + std::to_string(status));
    // A temporary the system refused to remove is the one leftover nothing can prevent.
    if (!removal_failed)
        check_no_temporary(folder);
    bool all_written = true;
    for (std::size_t i = 0; i < run.outputs.size(); ++i) {
        const fs::path& output = run.outputs[i];
        const bool old = run.old_output && i == 0;
        if (!fs::exists(output)) {
            if (old)
                fail("old output lost");
            all_written = false;
            continue;
        }
        if (old && read_file(output) == kOldOutput) {
            all_written = false;
            continue;
        }
        try {
            (void)plughost::read_image(output);
        } catch (const plughost::FileError& error) {
            fail("output " + plughost::utf8_of(output) + " does not decode: " + error.what());
        }
    }
    if (status == plughost::kExitOk && !all_written)
        fail("exit status 0 with an output missing");
    return 0;
}
