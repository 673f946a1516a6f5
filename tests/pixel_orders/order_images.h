// SPDX-License-Identifier: MIT
// Images in any channel order and row layout for the pixel-order helper's tests, with guard bytes
// around every row, and the module's own BGRA results to hold them against.
#ifndef VARNELLE_TESTS_PIXEL_ORDERS_ORDER_IMAGES_H
#define VARNELLE_TESTS_PIXEL_ORDERS_ORDER_IMAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module_loader.h"
#include "pixel_orders.h"

namespace varnelle::test {

inline constexpr std::uint8_t kGuard = 0xA5;

// How an image's rows lie in memory.
enum class RowLayout {
    kPacked,          // one block, rows back to back
    kPadded,          // `pad` bytes after each row, the first row `offset` bytes into the block
    kRowTable,        // rows given by a table of addresses, last row first in memory
    kNegativeStride,  // padded, row 0 last in memory, the stride negative
};

struct Layout {
    RowLayout kind = RowLayout::kPacked;
    std::size_t pad = 0;
    std::size_t offset = 0;
};

const char* order_name(std::int32_t order);
int order_bytes(std::int32_t order);
std::string describe(const Layout& layout);

// width x height pixels of one order in a layout; every byte outside the pixels is kGuard.
class OrderImage {
public:
    OrderImage(std::int32_t order, std::size_t width, std::size_t height, Layout layout);

    // Pixel p (row-major) as blue, green, red, alpha, written in the image's order (alpha dropped
    // in 3-byte orders), and read back so.
    void set(std::size_t p, std::array<std::uint8_t, 4> bgra);
    std::array<std::uint8_t, 4> get(std::size_t p) const;
    // Fills every pixel's bytes with one value, as a destination not yet written.
    void fill_pixels(std::uint8_t value);
    bool guards_intact() const;
    VarnellePixelRows rows() const;
    // Where each of blue, green, red and alpha lies in a pixel (alpha: -1 in 3-byte orders), and
    // row y's first byte: for loops over millions of pixels.
    std::array<int, 4> positions() const;
    std::uint8_t* row(std::size_t y) const { return row_addresses_[y]; }
    int bytes() const { return bytes_; }

    std::int32_t order() const { return order_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t pixels() const { return width_ * height_; }

private:
    std::uint8_t* pixel(std::size_t p) const;

    std::int32_t order_;
    std::size_t width_;
    std::size_t height_;
    Layout layout_;
    int bytes_;
    std::size_t stride_;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint8_t*> row_addresses_;
};

// The built module, loaded once, with its Process called as the helper calls it.
class ModuleProcess {
public:
    ModuleProcess();
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess&) = delete;
    ModuleProcess& operator=(const ModuleProcess&) = delete;

    VarnelleProcessFn process() const { return process_; }
    void* object() const { return object_; }
    // The module's initial record with `value` set.
    PluginParameter record(double value) const;
    // Process on one call over packed BGRA pixels (4 bytes each), in place.
    void filter_bgra(std::vector<std::uint8_t>& bgra, double value) const;

private:
    std::unique_ptr<host::LoadedModule> module_;
    IPlugin* object_ = nullptr;
    VarnelleProcessFn process_ = nullptr;
};

// The pixels' colour c, for c from 0 to 2^24 - 1: every colour once, with an alpha that varies.
std::array<std::uint8_t, 4> color_pixel(std::uint32_t c);

// One filtering of every colour through the helper, against the module's own BGRA results.
struct ExactnessCase {
    std::int32_t order;
    bool in_place;
    Layout layout;
    std::int32_t threads;
    std::int32_t step;
    double value;
};
std::string describe(const ExactnessCase& c);

// #704214 as a packed colour, red in bits 0-7.
inline constexpr double kSepia = 0x144270;
// Beyond the colours: blue decodes from 16 bits (0x123), so red-first orders take the way that
// swaps back.
inline constexpr double kBeyondColors = 0x1234567;

// Each order in each kind of layout, in place and into another image, on one thread and several,
// at the default step and odd ones, with a colour and a value beyond the colours.
std::vector<ExactnessCase> exactness_cases();

// Filters all 2^24 colours as `c` says with conversion set `kernels` and returns the first
// differing pixel's description, or "" when every pixel and guard byte is right. `expected` holds
// the module's BGRA result for the colours (from all_colours_filtered).
std::string first_mismatch(const ModuleProcess& module, std::int32_t kernels,
                           const ExactnessCase& c, const std::vector<std::uint8_t>& expected);
std::vector<std::uint8_t> all_colors_filtered(const ModuleProcess& module, double value);

// The numbers of this build's conversion sets, for tests run once per set.
std::vector<std::int32_t> kernel_sets();

}  // namespace varnelle::test

#endif
