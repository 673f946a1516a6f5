// SPDX-License-Identifier: MIT
#include "apply_command.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "banded_process.h"
#include "file_error.h"
#include "image_file.h"
#include "ordered_work.h"
#include "path_text.h"
#include "png_pipeline.h"
#include "plugin_object.h"
#include "progress.h"
#include "same_file.h"
#include "terminal.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

struct Job {
    fs::path input;
    fs::path output;
};

std::vector<Job> plan_jobs(const Options& options) {
    std::vector<Job> jobs;
    for (const std::string& input : options.inputs) {
        const fs::path path = path_from_utf8(input);
        const fs::path output = options.out_dir.empty()
                                    ? path_from_utf8(options.output)
                                    : path_from_utf8(options.out_dir) / path.filename();
        jobs.push_back({path, output});
    }
    return jobs;
}

// What became of one file: the megapixels filtered, or why it failed.
struct Outcome {
    double megapixels = 0;
    std::string error;  // empty: filtered and written
};

// Which earlier files of the batch have been written, for a later file whose output may be the
// same: that file waits for them, so the answer is the one a file-by-file run would give.
class WrittenOutputs {
public:
    explicit WrittenOutputs(std::size_t count) : state_(count, State::pending) {}

    void finish(std::size_t job, bool written) {
        {
            const std::lock_guard lock(mutex_);
            state_[job] = written ? State::written : State::failed;
        }
        changed_.notify_all();
    }
    bool written(std::size_t job) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_[job] != State::pending; });
        return state_[job] == State::written;
    }

private:
    enum class State { pending, written, failed };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> state_;
};

// Refuses an output that would replace any input of the batch, or one an earlier file wrote.
void check_output(std::size_t index, const std::vector<Job>& jobs, WrittenOutputs& outputs) {
    const Job& job = jobs[index];
    for (const Job& other : jobs) {
        if (same_file(job.output, other.input)) {
            throw FileError("output " + utf8_of(job.output) + " is the input " +
                            utf8_of(other.input) + "; refusing to write over it");
        }
    }
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
        if (same_file(job.output, jobs[earlier].output) && outputs.written(earlier)) {
            throw FileError("output " + utf8_of(job.output) +
                            " was already written by this run; refusing to replace it");
        }
    }
}

unsigned thread_count(const Options& options) {
    if (options.jobs != 0)
        return options.jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace

int run_apply(const Options& options, const host::LoadedModule& module) {
    PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    if (options.value)
        parameter.value = *options.value;

    if (!options.out_dir.empty()) {
        std::error_code error;
        fs::create_directories(path_from_utf8(options.out_dir), error);
        if (error) {
            std::cerr << "plughost: " << options.out_dir
                      << ": cannot create folder: " << error.message() << '\n';
            return kExitFailed;
        }
    }

    const std::vector<Job> jobs = plan_jobs(options);
    const unsigned threads = thread_count(options);
    // Whole files side by side scale best; the threads left over split each file's work. A module
    // that is not thread-safe gets one call at a time.
    const unsigned workers = plugin->IsThreadSafe() != 0
                                 ? static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()))
                                 : 1;
    const unsigned threads_per_file = std::max(1u, threads / workers);
    // Whether the module may filter some rows before the rest exist (positions 11 and 15).
    const bool rows_apart = plugin->NeedsWholeImage() == 0 && plugin->GetBorderSize() == 0;
    WrittenOutputs outputs(jobs.size());

    auto filter_file = [&](std::size_t index) {
        const Job& job = jobs[index];
        Outcome outcome;
        try {
            check_output(index, jobs, outputs);
            const auto format = format_from_extension(utf8_of(job.output));
            if (!format)
                throw FileError("output must end in .png, .jpg or .jpeg");
            // With threads to spare, a PNG is filtered and compressed while it is being decoded.
            PngPipeline pipeline(
                [&](std::uint8_t* rows, std::int32_t width, std::int32_t count) {
                    plugin->Process(rows, rows, width, count, &parameter);
                },
                threads_per_file);
            const bool pipelined =
                *format == ImageFormat::png && threads_per_file > 1 && rows_apart;
            Image image = read_image(job.input, pipelined ? &pipeline : nullptr);
            if (pipeline.active()) {
                write_atomically(job.output, [&](OutputStream& out) {
                    pipeline.write(out, options.strip ? ImageMetadata{} : image.metadata);
                });
            } else {
                process_in_bands(*plugin, image, parameter, threads_per_file);
                const EncodeOptions encode{options.quality, options.strip, threads_per_file};
                write_atomically(job.output, [&](OutputStream& out) {
                    write_image(out, image, *format, encode);
                });
            }
            outcome.megapixels = static_cast<double>(image.width) * image.height / 1e6;
        } catch (const std::exception& error) {
            outcome.error = error.what();
            if (outcome.error.empty())
                outcome.error = "failed";
        }
        outputs.finish(index, outcome.error.empty());
        return outcome;
    };

    Progress progress(jobs.size(), jobs.size() > 1 && stderr_is_terminal());
    plugin->BeginSession();
    progress.starting(utf8_of(jobs.front().input));
    run_in_order<Outcome>(jobs.size(), workers, filter_file,
                          [&](std::size_t index, const Outcome& outcome) {
                              const bool ok = outcome.error.empty();
                              progress.finished(outcome.megapixels, ok);
                              if (!ok) {
                                  progress.clear();
                                  std::cerr << "plughost: " << utf8_of(jobs[index].input) << ": "
                                            << outcome.error << '\n';
                              }
                              if (index + 1 < jobs.size())
                                  progress.starting(utf8_of(jobs[index + 1].input));
                          });
    plugin->EndSession();
    progress.clear();
    if (jobs.size() > 1)
        std::cout << progress.summary() << '\n';
    return progress.failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace varnelle::plughost
