// SPDX-License-Identifier: MIT
#include "apply_command.h"

#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "banded_process.h"
#include "file_error.h"
#include "image_file.h"
#include "path_text.h"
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

// Refuses an output that would replace any input of the batch, or an output already written.
void check_output(const Job& job, const std::vector<Job>& jobs,
                  const std::vector<fs::path>& written) {
    for (const Job& other : jobs) {
        if (same_file(job.output, other.input)) {
            throw FileError("output " + utf8_of(job.output) + " is the input " +
                            utf8_of(other.input) + "; refusing to write over it");
        }
    }
    for (const fs::path& earlier : written) {
        if (same_file(job.output, earlier)) {
            throw FileError("output " + utf8_of(job.output) +
                            " was already written by this run; refusing to replace it");
        }
    }
}

unsigned job_count(const Options& options) {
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
    const unsigned threads = job_count(options);
    Progress progress(jobs.size(), jobs.size() > 1 && stderr_is_terminal());
    std::vector<fs::path> written;
    plugin->BeginSession();
    for (const Job& job : jobs) {
        progress.starting(utf8_of(job.input));
        double megapixels = 0;
        try {
            check_output(job, jobs, written);
            const auto format = format_from_extension(utf8_of(job.output));
            if (!format)
                throw FileError("output must end in .png, .jpg or .jpeg");
            Image image = read_image(job.input);
            process_in_bands(*plugin, image, parameter, threads);
            write_atomically(job.output, [&](std::FILE* file) {
                write_image(file, image, *format, options.quality);
            });
            written.push_back(job.output);
            megapixels = static_cast<double>(image.width) * image.height / 1e6;
            progress.finished(megapixels, true);
        } catch (const std::exception& error) {
            progress.finished(0, false);
            progress.clear();
            std::cerr << "plughost: " << utf8_of(job.input) << ": " << error.what() << '\n';
        }
    }
    plugin->EndSession();
    progress.clear();
    if (jobs.size() > 1)
        std::cout << progress.summary() << '\n';
    return progress.failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace varnelle::plughost
