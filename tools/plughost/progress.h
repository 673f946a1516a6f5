// SPDX-License-Identifier: MIT
// The progress line of a batch, and its summary.
#ifndef VARNELLE_PLUGHOST_PROGRESS_H
#define VARNELLE_PLUGHOST_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace varnelle::plughost {

// What became of one file of a batch.
enum class FileResult { filtered, failed, skipped, not_image };

// Draws "[done/total] file  rate" over itself on a terminal ("[done] file" while the total is not
// known); prints nothing of it elsewhere, so logs and pipes get error lines and the summary alone.
class Progress {
public:
    Progress(std::optional<std::size_t> total, bool on_terminal);

    void starting(const std::string& file);
    void finished(double megapixels, FileResult result);
    // Clears the line so that a message can be printed on a clean line.
    void clear();
    std::size_t failed() const { return failed_; }
    // "12 files: 11 filtered, 1 failed; 290.4 megapixels in 3.2 s (90.1 MP/s)"; when there are
    // any, "2 skipped (output exists)" and "3 not images" come after the filtered ones.
    std::string summary() const;

private:
    void draw(const std::string& file);

    std::optional<std::size_t> total_;
    bool on_terminal_;
    bool drawn_ = false;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
    std::size_t not_images_ = 0;
    double megapixels_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace varnelle::plughost

#endif
