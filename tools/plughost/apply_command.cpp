// SPDX-License-Identifier: MIT
#include "apply_command.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "banded_process.h"
#include "codec/image_file.h"
#include "codec/streamed_writer.h"
#include "job_source.h"
#include "output_check.h"
#include "platform/atomic_output.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/ordered_work.h"
#include "platform/path_status.h"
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

// The streamed writer's file can't stand (the filter made a pixel transparent, or metadata came
// after the pixels): its temporary goes, and the filtered image is written whole.
struct WriteAgain {};

// What became of one file: the megapixels filtered, or why it failed.
struct Outcome {
    FileResult result = FileResult::filtered;
    double megapixels = 0;
    std::string error;         // for a failure
    std::uint32_t frames = 1;  // in the input, of which the first was filtered
    FrameKind frame_kind = FrameKind::frames;
};

// Whether a file's first bytes are those of an image plughost reads; a file that can't be read is
// taken as one, so that its failure is reported.
bool looks_like_image(const fs::path& path) {
    try {
        InputFile file(path);
        std::array<unsigned char, kSignatureBytes> head{};
        const std::size_t got = file.read(head);
        return format_from_signature(std::span(head.data(), got)).has_value();
    } catch (const FileError&) {
        return true;
    }
}

void make_folder(const fs::path& folder) {
    if (const std::string error = make_folders(folder); !error.empty())
        throw FileError("cannot create folder " + utf8_of(folder) + ": " + error);
}

unsigned thread_count(const Options& options) {
    return options.jobs != 0 ? options.jobs : std::min(usable_processors(), kMaxJobs);
}

}  // namespace

int run_apply(const Options& options, const host::LoadedModule& module) {
    PluginObject plugin(module.exports());
    PluginParameter parameter{};
    plugin->GetParameter(&parameter, 0);
    if (options.value)
        parameter.value = *options.value;

    if (!options.out_dir.empty()) {
        try {
            make_folder(path_from_utf8(options.out_dir));
        } catch (const FileError& error) {
            std::cerr << "plughost: " << error.what() << '\n';
            return kExitFailed;
        }
    }

    std::optional<JobSource> source;
    try {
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
    const unsigned threads_per_file = std::max(1u, threads / workers);
    // Whether the module may filter some rows before the rest exist (positions 11 and 15).
    const bool rows_apart = plugin->NeedsWholeImage() == 0 && plugin->GetBorderSize() == 0;
    OutputCheck outputs(options.out_dir.empty() ? fs::path() : path_from_utf8(options.out_dir));

    auto filter_file = [&](std::size_t index) {
        const Job& job = jobs[index];
        Outcome outcome;
        try {
            if (!job.error.empty())
                throw FileError(job.error);
            if (job.found_in_folder && !looks_like_image(job.input)) {
                outputs.finish(index, false);
                return Outcome{FileResult::not_image, 0, {}};
            }
            // Said first: with --out-dir a folder's output name would have no extension either,
            // and one named "dir/" or ".." has none of its own, which would read as leading out
            // of the output folder.
            if (is_folder(job.input))
                throw FileError("is a folder");
            outputs.check(index);
            const auto format =
                options.format ? options.format : format_from_extension(utf8_of(job.output));
            if (!format && !options.out_dir.empty()) {
                if (const auto read_only = read_only_format_of(utf8_of(job.output))) {
                    throw FileError(std::string(*read_only) +
                                    " is read, not written: choose --format " +
                                    format_names_text() + " for its output");
                }
            }
            if (!format) {
                throw FileError(options.out_dir.empty()
                                    ? "output must end in " + output_extensions_text()
                                    : "its name must end in " + output_extensions_text() +
                                          " to name its output in --out-dir");
            }
            if (options.skip_existing && is_taken(job.output)) {
                outputs.finish(index, false);
                return Outcome{FileResult::skipped, 0, {}};
            }
            if (job.in_subfolder)
                make_folder(job.output.parent_path());
            const EncodeOptions encode{options.quality, options.strip, threads_per_file,
                                       options.lossless};
            Image image;
            // What a streamed writer does to rows as they are decoded.
            const auto filter_rows = [&](std::uint8_t* rows, std::int32_t width,
                                         std::int32_t count) {
                plugin->Process(rows, rows, width, count, &parameter);
            };
            // A format with a streamed writer is filtered and written while it is being decoded
            // (PNG compressed on the threads to spare, JPEG band by band from a JPEG of one scan),
            // into a temporary opened first.
            const FormatEntry& written = format_entry(*format);
            if (written.streamed_writer != nullptr &&
                threads_per_file >= written.streamed_writer_threads && rows_apart) {
                try {
                    write_atomically(job.output, [&](OutputStream& out) {
                        // Inside: its threads end before the output they write to goes.
                        const std::unique_ptr<StreamedWriter> writer =
                            written.streamed_writer(filter_rows, threads_per_file, out, encode);
                        image = read_image(job.input, writer.get(), options.limits);
                        if (writer->active()) {
                            if (!writer->finish(image.metadata))
                                throw WriteAgain{};
                            return;
                        }
                        process_in_bands(*plugin, image, parameter, threads_per_file);
                        write_image(out, image, *format, encode);
                    });
                } catch (const WriteAgain&) {
                    write_atomically(job.output, [&](OutputStream& out) {
                        write_image(out, image, *format, encode);
                    });
                }
            } else {
                image = read_image(job.input, nullptr, options.limits);
                process_in_bands(*plugin, image, parameter, threads_per_file);
                write_atomically(job.output, [&](OutputStream& out) {
                    write_image(out, image, *format, encode);
                });
            }
            outcome.megapixels = static_cast<double>(image.width) * image.height / 1e6;
            outcome.frames = image.frames;
            outcome.frame_kind = image.frame_kind;
        } catch (const std::bad_alloc&) {
            // Anywhere in a file's work, the codecs' own buffers included.
            outcome.result = FileResult::failed;
            outcome.error = "not enough memory";
        } catch (const std::exception& error) {
            outcome.result = FileResult::failed;
            outcome.error = error.what();
            if (outcome.error.empty())
                outcome.error = "failed";
        }
        outputs.finish(index, outcome.error.empty());
        return outcome;
    };

    Progress progress(total, batch && stderr_is_terminal());
    plugin->BeginSession();
    while (!jobs.empty()) {
        outputs.begin(jobs);
        progress.starting(utf8_of(jobs.front().input));
        run_in_order<Outcome>(
            jobs.size(), workers, filter_file, [&](std::size_t index, const Outcome& outcome) {
                progress.finished(outcome.megapixels, outcome.result);
                const bool failed = outcome.result == FileResult::failed;
                if (failed || outcome.frames > 1)
                    progress.clear();
                if (failed) {
                    std::cerr << "plughost: " << utf8_of(jobs[index].input) << ": " << outcome.error
                              << '\n';
                } else if (outcome.frames > 1) {
                    std::cerr << "plughost: " << utf8_of(jobs[index].input)
                              << (outcome.frame_kind == FrameKind::images
                                      ? ": the primary of " + std::to_string(outcome.frames) +
                                            " images filtered, the others left out\n"
                                      : ": the first of " + std::to_string(outcome.frames) +
                                            " frames filtered, the others left out\n");
                }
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
