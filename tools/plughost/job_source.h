// SPDX-License-Identifier: MIT
// The files of a batch and their outputs, one at a time: from the command line, from the folders
// among its inputs (--recursive) and from a list (--files-from). Nothing holds the whole batch, so
// memory stays the same for ten files or a million.
#ifndef VARNELLE_PLUGHOST_JOB_SOURCE_H
#define VARNELLE_PLUGHOST_JOB_SOURCE_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/file_io.h"
#include "platform/folder_walk.h"

namespace varnelle::plughost {

struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
    // Found in a folder: a file that is no image is counted, not reported as a failure.
    bool found_in_folder = false;
    // The output's folder below --out-dir may not exist yet.
    bool in_subfolder = false;
    // Not empty: `input` is a folder or list that could not be read; its failure is this.
    std::string error;
};

// Where each file goes with --out-dir: a file named on the command line, or in a list by an
// absolute path or one that climbs out of the current folder (".."), goes into the folder under
// its own name; a file found by walking a folder keeps the folders between that one and itself,
// and a file listed by a relative path keeps the folders of that path. --format replaces the
// extension.
class JobSource {
public:
    // Throws FileError when the list can't be opened.
    explicit JobSource(const Options& options);
    ~JobSource();
    JobSource(const JobSource&) = delete;
    JobSource& operator=(const JobSource&) = delete;

    // Up to `count` jobs more; fewer only at the end.
    std::vector<Job> take(std::size_t count);

private:
    std::optional<Job> next();
    // The next name in the list, or nothing at its end. Sets `list_error_` when reading fails.
    std::optional<std::string> next_listed();
    // A job for an input, or the start of a walk when it is a folder and folders are walked.
    std::optional<Job> start(const std::filesystem::path& input, bool keeps_folders);
    Job job_for(const std::filesystem::path& input, const std::filesystem::path& name) const;

    const Options& options_;
    std::filesystem::path out_dir_;
    std::size_t next_input_ = 0;
    std::unique_ptr<InputFile> list_;  // through the file layer, as every file the program reads
    bool list_started_ = false;
    std::string list_error_;
    std::optional<FolderWalk> walk_;
};

}  // namespace varnelle::plughost

#endif
