// SPDX-License-Identifier: MIT
#include "file_job.h"

#include <array>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "banded_process.h"
#include "codec/image_file.h"
#include "codec/streamed_writer.h"
#include "platform/atomic_output.h"
#include "platform/file_error.h"
#include "platform/file_io.h"
#include "platform/path_status.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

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

// The output's format: --format's, else its extension's. Throws FileError for a name of none.
ImageFormat output_format(const Job& job, const Options& options) {
    if (options.format)
        return *options.format;
    const std::string output = utf8_of(job.output);
    if (const auto format = format_from_extension(output))
        return *format;
    if (options.out_dir.empty())
        throw FileError("output must end in " + output_extensions_text());
    if (const auto read_only = read_only_format_of(output)) {
        throw FileError(std::string(*read_only) + " is read, not written: choose --format " +
                        format_names_text() + " for its output");
    }
    throw FileError("its name must end in " + output_extensions_text() +
                    " to name its output in --out-dir");
}

// One file on its way: what it is read from and written to, and how.
class FileWriter {
public:
    FileWriter(const Job& job, ImageFormat format, const FilterSetup& setup)
        : job_(job),
          format_(format),
          setup_(setup),
          encode_{setup.options.quality, setup.options.strip, setup.threads_per_file,
                  setup.options.lossless} {}

    // The image read, its pixels filtered where they are held.
    Image write(WriteStrategy strategy) {
        switch (strategy) {
            case WriteStrategy::streamed:
                if (!streamed()) {
                    // The streamed file can't stand: the filtered image is written whole.
                    write_atomically(job_.output, [&](OutputStream& out) { encode(out); });
                }
                break;
            case WriteStrategy::whole_image:
                image_ =
                    read_image(job_.input, nullptr, setup_.options.limits, setup_.threads_per_file);
                filter_whole();
                write_atomically(job_.output, [&](OutputStream& out) { encode(out); });
                break;
        }
        return std::move(image_);
    }

private:
    void filter_whole() {
        process_in_bands(setup_.plugin, image_, setup_.parameter, setup_.threads_per_file);
    }
    void encode(OutputStream& out) const { write_image(out, image_, format_, encode_); }

    // Into a temporary opened first. False, with the output as it was, when what the writer wrote
    // can't stand (the filter made a pixel transparent, or metadata came after the pixels): the
    // image is filtered by then.
    bool streamed() {
        return write_atomically_or_give_up(job_.output, [&](OutputStream& out) {
            // What the writer does to rows as they are decoded.
            const auto filter_rows = [this](std::uint8_t* rows, std::int32_t width,
                                            std::int32_t count) {
                setup_.plugin.Process(rows, rows, width, count, &setup_.parameter);
            };
            // Inside: its threads end before the output they write to goes.
            const std::unique_ptr<StreamedWriter> writer = format_entry(format_).streamed_writer(
                filter_rows, setup_.threads_per_file, out, encode_);
            image_ = read_image(job_.input, writer.get(), setup_.options.limits,
                                setup_.threads_per_file);
            if (writer->active())
                return writer->finish(image_.metadata);
            filter_whole();
            encode(out);
            return true;
        });
    }

    const Job& job_;
    ImageFormat format_;
    const FilterSetup& setup_;
    EncodeOptions encode_;
    Image image_;
};

FileOutcome outcome_of(FileResult result, std::string error = {}) {
    FileOutcome outcome;
    outcome.result = result;
    outcome.error = std::move(error);
    return outcome;
}

// The journey itself; throws for a failure.
FileOutcome filter_or_throw(const Job& job, std::size_t index, OutputCheck& outputs,
                            const FilterSetup& setup) {
    const Options& options = setup.options;
    if (!job.error.empty())
        throw FileError(job.error);
    if (job.found_in_folder && !looks_like_image(job.input))
        return outcome_of(FileResult::not_image);
    // Said first: with --out-dir a folder's output name would have no extension either, and one
    // named "dir/" or ".." has none of its own, which would read as leading out of the output
    // folder.
    if (is_folder(job.input))
        throw FileError("is a folder");
    outputs.check(index);
    const ImageFormat format = output_format(job, options);
    if (options.skip_existing && is_taken(job.output))
        return outcome_of(FileResult::skipped);
    if (job.in_subfolder)
        make_folder(job.output.parent_path());
    const Image image = FileWriter(job, format, setup).write(write_strategy(format, setup));
    FileOutcome outcome;
    outcome.megapixels = static_cast<double>(image.width) * image.height / 1e6;
    outcome.frames = image.frames;
    outcome.frame_kind = image.frame_kind;
    return outcome;
}

}  // namespace

WriteStrategy write_strategy(ImageFormat format, const FilterSetup& setup) {
    const FormatEntry& entry = format_entry(format);
    const bool streams = entry.streamed_writer != nullptr &&
                         setup.threads_per_file >= entry.streamed_writer_threads &&
                         setup.rows_apart;
    return streams ? WriteStrategy::streamed : WriteStrategy::whole_image;
}

FileOutcome filter_one_file(const Job& job, std::size_t index, OutputCheck& outputs,
                            const FilterSetup& setup) {
    FileOutcome outcome;
    try {
        outcome = filter_or_throw(job, index, outputs, setup);
    } catch (const std::bad_alloc&) {
        // Anywhere in a file's work, the codecs' own buffers included.
        outcome = outcome_of(FileResult::failed, "not enough memory");
    } catch (const std::exception& error) {
        const std::string_view what = error.what();
        outcome = outcome_of(FileResult::failed, what.empty() ? "failed" : std::string(what));
    }
    outputs.finish(index, outcome.result == FileResult::filtered);
    return outcome;
}

void make_folder(const fs::path& folder) {
    if (const std::string error = make_folders(folder); !error.empty())
        throw FileError("cannot create folder " + utf8_of(folder) + ": " + error);
}

}  // namespace varnelle::plughost
