// SPDX-License-Identifier: MIT
#include "apply_command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "file_job.h"
#include "job_source.h"
#include "output_check.h"
#include "platform/file_error.h"
#include "platform/ordered_work.h"
#include "platform/path_text.h"
#include "platform/processor_count.h"
#include "platform/terminal.h"
#include "plugin_object.h"
#include "progress.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// Jobs handed to the workers at a time: enough to keep them busy, few enough that memory doesn't
// grow with the batch.
constexpr std::size_t kJobsAtATime = 1024;

unsigned thread_count(const Options& options) {
    return options.jobs != 0 ? options.jobs : std::min(usable_processors(), kMaxJobs);
}

// A failure's line, or the note that frames or images were left out.
void report(const Job& job, const FileOutcome& outcome, Progress& progress) {
    const bool failed = outcome.result == FileResult::failed;
    if (!failed && outcome.frames <= 1)
        return;
    progress.clear();
    const std::string input = utf8_of(job.input);
    if (failed) {
        std::cerr << "plughost: " << input << ": " << outcome.error << '\n';
    } else {
        std::cerr << "plughost: " << input
                  << (outcome.frame_kind == FrameKind::images
                          ? ": the primary of " + std::to_string(outcome.frames) +
                                " images filtered, the others left out\n"
                          : ": the first of " + std::to_string(outcome.frames) +
                                " frames filtered, the others left out\n");
    }
}

}  // namespace

int run_apply(const Options& options, const host::LoadedModule& module) {
    PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    if (options.value)
        parameter.value = *options.value;

    std::optional<JobSource> source;
    try {
        if (!options.out_dir.empty())
            make_folder(path_from_utf8(options.out_dir));
        source.emplace(options);
    } catch (const FileError& error) {
        std::cerr << "plughost: " << error.what() << '\n';
        return kExitFailed;
    }
    std::vector<Job> jobs = source->take(kJobsAtATime);
    // A batch that fits in one part is known whole, as is its size.
    const bool streamed = jobs.size() == kJobsAtATime;
    const std::optional<std::size_t> total =
        streamed ? std::nullopt : std::optional<std::size_t>(jobs.size());
    // A walk or a list makes a batch however few files it holds.
    const bool batch =
        streamed || jobs.size() > 1 || options.recursive || !options.files_from.empty();
    const unsigned threads = thread_count(options);
    // Whole files side by side scale best; the threads left over split each file's work. A module
    // that is not thread-safe gets one call at a time.
    const unsigned workers =
        plugin->IsThreadSafe() != 0
            ? static_cast<unsigned>(std::clamp<std::size_t>(jobs.size(), 1, threads))
            : 1;
    const FilterSetup setup{*plugin, parameter, options, std::max(1u, threads / workers),
                            plugin->NeedsWholeImage() == 0 && plugin->GetBorderSize() == 0};
    OutputCheck outputs(options.out_dir.empty() ? fs::path() : path_from_utf8(options.out_dir));

    Progress progress(total, batch && stderr_is_terminal());
    plugin->BeginSession();
    while (!jobs.empty()) {
        outputs.begin(jobs);
        progress.starting(utf8_of(jobs.front().input));
        run_in_order<FileOutcome>(
            jobs.size(), workers,
            [&](std::size_t index) { return filter_one_file(jobs[index], index, outputs, setup); },
            [&](std::size_t index, const FileOutcome& outcome) {
                progress.finished(outcome.megapixels, outcome.result);
                report(jobs[index], outcome, progress);
                if (index + 1 < jobs.size())
                    progress.starting(utf8_of(jobs[index + 1].input));
            });
        outputs.end();
        jobs = streamed ? source->take(kJobsAtATime) : std::vector<Job>();
    }
    plugin->EndSession();
    progress.clear();
    if (batch)
        std::cout << progress.summary() << '\n';
    return progress.failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace varnelle::plughost
