// SPDX-License-Identifier: MIT
#include "progress.h"

#include <array>

namespace varnelle::plughost {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Progress::Progress(std::size_t total, bool on_terminal)
    : total_(total), on_terminal_(on_terminal), start_(std::chrono::steady_clock::now()) {}

void Progress::draw(const std::string& file) {
    if (!on_terminal_)
        return;
    const double seconds = seconds_since(start_);
    std::array<char, 64> rate{};
    if (seconds > 0 && megapixels_ > 0) {
        std::snprintf(rate.data(), rate.size(), "  %.1f MP/s", megapixels_ / seconds);
    }
    // \033[K erases what a longer earlier line left.
    std::fprintf(stderr, "\r[%zu/%zu] %s%s\033[K", done_, total_, file.c_str(), rate.data());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::starting(const std::string& file) { draw(file); }

void Progress::finished(double megapixels, bool ok) {
    ++done_;
    if (ok)
        megapixels_ += megapixels;
    else
        ++failed_;
}

void Progress::clear() {
    if (!drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

std::string Progress::summary() const {
    const double seconds = seconds_since(start_);
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(),
                  "%zu files: %zu filtered, %zu failed; %.1f megapixels in %.2f s (%.1f MP/s)",
                  total_, done_ - failed_, failed_, megapixels_, seconds,
                  seconds > 0 ? megapixels_ / seconds : 0.0);
    return text.data();
}

}  // namespace varnelle::plughost
