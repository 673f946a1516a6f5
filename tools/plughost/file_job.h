// SPDX-License-Identifier: MIT
// One file's journey through apply: from its input, through the module, to its output, streamed
// or as a whole image.
#ifndef VARNELLE_PLUGHOST_FILE_JOB_H
#define VARNELLE_PLUGHOST_FILE_JOB_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "codec/image.h"
#include "codec/image_format.h"
#include "command_line.h"
#include "job_source.h"
#include "output_check.h"
#include "progress.h"
#include "varnelle/iplugin.h"

namespace varnelle::plughost {

// What every file of a run is filtered with.
struct FilterSetup {
    IPlugin& plugin;
    const PluginParameter& parameter;
    const Options& options;
    unsigned threads_per_file;  // the threads one file's work may take
    // The module may filter some rows before the rest exist: it needs no whole image and has no
    // border (positions 11 and 15).
    bool rows_apart;
};

// How a file is written.
enum class WriteStrategy {
    // Filtered and written while the input is decoded, by its format's streamed writer: a PNG
    // compressed on the threads to spare, a JPEG band by band from a JPEG of one scan.
    streamed,
    // The image decoded whole, filtered in bands, then written.
    whole_image,
};

// The way an output in `format` is written with `setup`: streamed where the format has a streamed
// writer, the threads it needs are there and the module may filter rows apart. A streamed writer
// leaves an input it can't take (one with alpha, a progressive JPEG, another format) to be
// written whole.
WriteStrategy write_strategy(ImageFormat format, const FilterSetup& setup);

// What became of one file: the megapixels filtered, or why it failed.
struct FileOutcome {
    FileResult result = FileResult::filtered;
    double megapixels = 0;
    std::string error;         // for a failure
    std::uint32_t frames = 1;  // in the input, of which the first was filtered
    FrameKind frame_kind = FrameKind::frames;
};

// Filters job `index` of the part of the batch that `outputs` has begun. Every failure, memory
// included, is the outcome's error; the output is then as it was. Safe to call from several
// threads for different jobs.
FileOutcome filter_one_file(const Job& job, std::size_t index, OutputCheck& outputs,
                            const FilterSetup& setup);

// Makes `folder` and the folders above it as needed. Throws FileError.
void make_folder(const std::filesystem::path& folder);

}  // namespace varnelle::plughost

#endif
