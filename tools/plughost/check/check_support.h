// SPDX-License-Identifier: MIT
// What the checks of a module share: how a check ends, what it tells as it goes, the module and
// the objects it made, and test images.
#ifndef VARNELLE_PLUGHOST_CHECK_CHECK_SUPPORT_H
#define VARNELLE_PLUGHOST_CHECK_CHECK_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "platform/child_process.h"

namespace varnelle::plughost::check {

// Thrown by a check to end it: it failed for this reason, or could not run for this one.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class Skip : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline void require(bool ok, const std::string& reason) {
    if (!ok)
        throw Failure(reason);
}

// What a check tells while it runs, so that a crash or a hang is reported with what it was doing.
class Steps {
public:
    explicit Steps(ChildReport& report) : report_(report) {}
    void step(const std::string& what);
    // The verdict, last of all.
    void verdict(const std::string& result, const std::string& detail);

private:
    ChildReport& report_;
};

// A module's text as a message shows it: in quotes, at most 60 bytes, every byte outside printable
// ASCII as \xNN, or (null).
std::string shown(const char* text);

// "17 x 3 pixels".
std::string size_text(std::int32_t width, std::int32_t height);

// The module under check, and the objects the check made: released before it is unloaded.
class CheckedModule {
public:
    // Skip when the module can't be loaded or lacks an export: the exports check says why.
    CheckedModule(const std::filesystem::path& path, Steps& steps);
    ~CheckedModule();
    CheckedModule(const CheckedModule&) = delete;
    CheckedModule& operator=(const CheckedModule&) = delete;

    const host::ModuleExports& exports() const { return module_->exports(); }
    // A new object, kept until the end; Skip when Create_Plugin answers null.
    IPlugin& new_object();

private:
    std::unique_ptr<host::LoadedModule> module_;
    Steps& steps_;
    std::vector<IPlugin*> objects_;
};

// A record as a host fills it for Process: what GetParameter wrote (when the module has a
// parameter), with `value` set.
PluginParameter parameter_record(IPlugin& plugin, double value);

// Values to filter with, spread over the parameter's range from its minimum to its maximum and its
// initial value among them, whole numbers when the range's ends are.
std::vector<double> parameter_values(IPlugin& plugin, std::size_t count);

// Pixels of a test image, with room to spare after them: an overrun there changes no other data
// (the bounds check finds it), so each check sees its own fault alone.
class Image {
public:
    // Pseudo-random pixels from `seed`, alpha included.
    Image(std::int32_t width, std::int32_t height, std::uint32_t seed);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::size_t size() const { return static_cast<std::size_t>(width_) * height_ * 4; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* row(std::int32_t y) { return data() + static_cast<std::size_t>(y) * width_ * 4; }
    const std::uint8_t* row(std::int32_t y) const {
        return data() + static_cast<std::size_t>(y) * width_ * 4;
    }
    // Where two images of one size first differ, in bytes [first, last] of each pixel:
    // "pixel (3, 1), byte 2: 17, then 18", or empty when they are alike.
    std::string first_difference(const Image& other, int first = 0, int last = 3) const;

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace varnelle::plughost::check

#endif
