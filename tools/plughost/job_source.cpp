// SPDX-License-Identifier: MIT
#include "job_source.h"

#include <span>

#include "platform/file_error.h"
#include "platform/file_identity.h"
#include "platform/path_status.h"
#include "platform/path_text.h"

namespace varnelle::plughost {
namespace {

namespace fs = std::filesystem;

// The name under --out-dir for a file listed by this path: its folders when it stays below the
// current folder, its name alone otherwise.
fs::path listed_name(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    if (normal.has_root_path() || normal.empty() || *normal.begin() == "..")
        return path.filename();
    return normal;
}

}  // namespace

JobSource::JobSource(const Options& options) : options_(options) {
    if (!options.out_dir.empty())
        out_dir_ = path_from_utf8(options.out_dir);
    try {
        if (options.files_from == "-")
            list_ = std::make_unique<InputFile>(InputFile::StandardInput{});
        else if (!options.files_from.empty())
            list_ = std::make_unique<InputFile>(path_from_utf8(options.files_from));
    } catch (const FileError& error) {
        throw FileError(options.files_from + ": " + error.what());
    }
}

JobSource::~JobSource() = default;

std::vector<Job> JobSource::take(std::size_t count) {
    std::vector<Job> jobs;
    while (jobs.size() < count) {
        std::optional<Job> job = next();
        if (!job)
            break;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::optional<Job> JobSource::next() {
    for (;;) {
        if (walk_) {
            if (std::optional<WalkedFile> file = walk_->next()) {
                Job job = job_for(file->path, file->relative);
                job.found_in_folder = true;
                job.in_subfolder = file->relative.has_parent_path();
                job.error = std::move(file->error);
                return job;
            }
            walk_.reset();
        }
        if (next_input_ < options_.inputs.size()) {
            if (auto job = start(path_from_utf8(options_.inputs[next_input_++]), false))
                return job;
            continue;
        }
        if (list_ == nullptr)
            return std::nullopt;
        const std::optional<std::string> listed = next_listed();
        if (!list_error_.empty()) {
            // The list ends there.
            list_.reset();
            return Job{path_from_utf8(options_.files_from), {}, false, false, list_error_};
        }
        if (!listed)
            return std::nullopt;
        if (auto job = start(path_from_utf8(*listed), true))
            return job;
    }
}

std::optional<std::string> JobSource::next_listed() {
    const char end = options_.null_separated ? '\0' : '\n';
    for (;;) {
        std::string name;
        bool at_end = false;
        try {
            for (;;) {
                unsigned char c = 0;
                if (list_->read(std::span(&c, 1)) == 0) {
                    at_end = true;
                    break;
                }
                if (c == static_cast<unsigned char>(end))
                    break;
                name.push_back(static_cast<char>(c));
            }
        } catch (const FileError& error) {
            list_error_ = error.what();
            return std::nullopt;
        }
        if (!options_.null_separated) {
            // A list made on Windows ends its lines in CR LF, and its editor may begin it with a
            // byte order mark.
            if (name.ends_with('\r'))
                name.pop_back();
            if (!list_started_ && name.starts_with("\xEF\xBB\xBF"))
                name.erase(0, 3);
        }
        list_started_ = true;
        if (!name.empty())
            return name;
        if (at_end)
            return std::nullopt;
    }
}

std::optional<Job> JobSource::start(const fs::path& input, bool keeps_folders) {
    if (options_.recursive && is_folder(input)) {
        // The output folder is passed over: its files are this run's outputs, or an earlier run's.
        // It exists by now, and is known by its identity alone, which the walk takes for each
        // folder within the folder above: a canonical name would need a look at every folder
        // above it.
        walk_.emplace(input, file_identity(out_dir_));
        return std::nullopt;
    }
    if (out_dir_.empty())
        return Job{input, path_from_utf8(options_.output), false, false, {}};
    const fs::path name = keeps_folders ? listed_name(input) : input.filename();
    Job job = job_for(input, name);
    job.in_subfolder = name.has_parent_path();
    return job;
}

Job JobSource::job_for(const fs::path& input, const fs::path& name) const {
    fs::path output = out_dir_ / name;
    if (options_.format)
        output.replace_extension(fs::path(format_entry(*options_.format).option_name()));
    return Job{input, output, false, false, {}};
}

}  // namespace varnelle::plughost
