// SPDX-License-Identifier: MIT
#include "apply_command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "banded_process.h"
#include "codec/image_file.h"
#include "codec/png_pipeline.h"
#include "output_check.h"
#include "platform/atomic_output.h"
#include "platform/file_error.h"
#include "platform/ordered_work.h"
#include "platform/path_text.h"
#include "platform/terminal.h"
#include "plugin_object.h"
#include "progress.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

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

// The pipeline's file can't stand (the filter made a pixel transparent, or metadata came after the
// pixels): its temporary goes, and the filtered image is written whole.
struct WriteAgain {};

// What became of one file: the megapixels filtered, or why it failed.
struct Outcome {
    double megapixels = 0;
    std::uint32_t frames = 1;  // in the input, of which the first was filtered
    std::string error;         // empty: filtered and written
};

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
    const unsigned workers =
        plugin->IsThreadSafe() != 0
            ? static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()))
            : 1;
    const unsigned threads_per_file = std::max(1u, threads / workers);
    // Whether the module may filter some rows before the rest exist (positions 11 and 15).
    const bool rows_apart = plugin->NeedsWholeImage() == 0 && plugin->GetBorderSize() == 0;
    OutputCheck outputs(jobs);

    auto filter_file = [&](std::size_t index) {
        const Job& job = jobs[index];
        Outcome outcome;
        try {
            outputs.check(index);
            // Said first: with --out-dir a folder's output name would have no extension either.
            if (std::error_code error; fs::is_directory(job.input, error))
                throw FileError("is a folder");
            const auto format = format_from_extension(utf8_of(job.output));
            if (!format) {
                throw FileError(options.out_dir.empty()
                                    ? "output must end in " + output_extensions_text()
                                    : "its name must end in " + output_extensions_text() +
                                          " to name its output in --out-dir");
            }
            const EncodeOptions encode{options.quality, options.strip, threads_per_file,
                                       options.lossless};
            Image image;
            bool filtered = false;
            // With threads to spare, a PNG is filtered, compressed and written while it is being
            // decoded, into a temporary opened first.
            if (*format == ImageFormat::png && threads_per_file > 1 && rows_apart) {
                try {
                    write_atomically(job.output, [&](OutputStream& out) {
                        // Inside: its threads end before the output they write to goes.
                        PngPipeline pipeline(
                            [&](std::uint8_t* rows, std::int32_t width, std::int32_t count) {
                                plugin->Process(rows, rows, width, count, &parameter);
                            },
                            threads_per_file, out, options.strip);
                        image = read_image(job.input, &pipeline);
                        filtered = pipeline.active();
                        if (filtered && !pipeline.finish(image.metadata))
                            throw WriteAgain{};
                        if (!filtered) {
                            process_in_bands(*plugin, image, parameter, threads_per_file);
                            write_image(out, image, *format, encode);
                        }
                    });
                } catch (const WriteAgain&) {
                    write_atomically(job.output, [&](OutputStream& out) {
                        write_image(out, image, *format, encode);
                    });
                }
            } else {
                image = read_image(job.input);
                process_in_bands(*plugin, image, parameter, threads_per_file);
                write_atomically(job.output, [&](OutputStream& out) {
                    write_image(out, image, *format, encode);
                });
            }
            outcome.megapixels = static_cast<double>(image.width) * image.height / 1e6;
            outcome.frames = image.frames;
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
    run_in_order<Outcome>(
        jobs.size(), workers, filter_file, [&](std::size_t index, const Outcome& outcome) {
            const bool ok = outcome.error.empty();
            progress.finished(outcome.megapixels, ok);
            if (!ok || outcome.frames > 1)
                progress.clear();
            if (!ok) {
                std::cerr << "plughost: " << utf8_of(jobs[index].input) << ": " << outcome.error
                          << '\n';
            } else if (outcome.frames > 1) {
                std::cerr << "plughost: " << utf8_of(jobs[index].input) << ": the first of "
                          << outcome.frames << " frames filtered, the others left out\n";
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
