// SPDX-License-Identifier: MIT
#include "progress.h"

#include <array>

namespace varnelle::plughost {
namespace {

// The steady clock never goes backwards, so a change of the system time can't upset the rates.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Progress::Progress(std::optional<std::size_t> total, bool on_terminal)
    : total_(total), on_terminal_(on_terminal), start_(std::chrono::steady_clock::now()) {}

void Progress::draw(const std::string& file) {
    if (!on_terminal_)
        return;
    const double seconds = seconds_since(start_);
    // Zero-filled, so the rate prints as nothing until a filtered file has added megapixels.
    std::array<char, 64> rate{};
    if (seconds > 0 && megapixels_ > 0) {
        std::snprintf(rate.data(), rate.size(), "  %.1f MP/s", megapixels_ / seconds);
    }
    // \033[K erases what a longer earlier line left.
    std::array<char, 48> count{};
    if (total_)
        std::snprintf(count.data(), count.size(), "%zu/%zu", done_, *total_);
    else
        std::snprintf(count.data(), count.size(), "%zu", done_);
    // There is no newline, so the next draw returns to column one and writes over this line. done_
    // counts files already finished: while the third of ten is in work, the line shows 2/10.
    std::fprintf(stderr, "\r[%s] %s%s\033[K", count.data(), file.c_str(), rate.data());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::starting(const std::string& file) { draw(file); }

// Draws nothing itself; the new count shows at the next starting(). The megapixels count only for
// a filtered file and are ignored for other results.
void Progress::finished(double megapixels, FileResult result) {
    ++done_;
    switch (result) {
        case FileResult::filtered:
            megapixels_ += megapixels;
            break;
        case FileResult::failed:
            ++failed_;
            break;
        case FileResult::skipped:
            ++skipped_;
            break;
        case FileResult::not_image:
            ++not_images_;
            break;
    }
}

// drawn_ is set only by a draw on a terminal, so elsewhere this writes no escape sequence, and a
// second call in a row does nothing.
void Progress::clear() {
    if (!drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

std::string Progress::summary() const {
    const double seconds = seconds_since(start_);
    std::array<char, 256> text{};
    std::array<char, 64> skipped{};
    std::array<char, 64> not_images{};
    if (skipped_ > 0)
        std::snprintf(skipped.data(), skipped.size(), ", %zu skipped (output exists)", skipped_);
    if (not_images_ > 0) {
        std::snprintf(not_images.data(), not_images.size(), ", %zu %s", not_images_,
                      not_images_ == 1 ? "not an image" : "not images");
    }
    // The filtered count is what remains: 12 done with 1 failed, 2 skipped and 3 not images gives
    // 6. The subtraction is unsigned, so each counted file may raise at most one of the other
    // three counters.
    std::snprintf(text.data(), text.size(),
                  "%zu %s: %zu filtered%s%s, %zu failed; %.1f megapixels in %.2f s (%.1f MP/s)",
                  done_, done_ == 1 ? "file" : "files", done_ - failed_ - skipped_ - not_images_,
                  skipped.data(), not_images.data(), failed_, megapixels_, seconds,
                  seconds > 0 ? megapixels_ / seconds : 0.0);
    return text.data();
}

}  // namespace varnelle::plughost
