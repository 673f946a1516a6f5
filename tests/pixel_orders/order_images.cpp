// SPDX-License-Identifier: MIT
#include "order_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace varnelle::test {

namespace {

// Guard bytes before the first row and after the last.
constexpr std::size_t kMargin = 16;
// Zero-based index of Process in the object's table of functions. It must follow the order in
// which the interface declares its virtual functions; a wrong index would call another function.
constexpr int kProcessPosition = 13;

}  // namespace

// Unknown orders give "?" and not null, so the result can go straight into a string or stream.
const char* order_name(std::int32_t order) {
    switch (order) {
        case VARNELLE_PIXELS_BGRA:
            return "BGRA";
        case VARNELLE_PIXELS_RGBA:
            return "RGBA";
        case VARNELLE_PIXELS_BGR:
            return "BGR";
        case VARNELLE_PIXELS_RGB:
            return "RGB";
        default:
            return "?";
    }
}

// Anything but the two 3-byte orders counts as 4 bytes, unknown values included.
int order_bytes(std::int32_t order) {
    return order == VARNELLE_PIXELS_BGR || order == VARNELLE_PIXELS_RGB ? 3 : 4;
}

std::string describe(const Layout& layout) {
    std::ostringstream text;
    switch (layout.kind) {
        case RowLayout::kPacked:
            text << "packed";
            break;
        case RowLayout::kPadded:
            text << "padded";
            break;
        case RowLayout::kRowTable:
            text << "row table";
            break;
        case RowLayout::kNegativeStride:
            text << "negative stride";
            break;
    }
    if (layout.kind != RowLayout::kPacked) {
        text << " (pad " << layout.pad << ", offset " << layout.offset << ")";
    }
    return text.str();
}

// Lays the image out in one block: margin, offset, rows with their padding, margin. The row
// addresses point into block_, so block_ must not be resized afterwards.
OrderImage::OrderImage(std::int32_t order, std::size_t width, std::size_t height, Layout layout)
    : order_(order), width_(width), height_(height), layout_(layout), bytes_(order_bytes(order)) {
    // Packed rows lie back to back, so a pad or offset given with this kind is dropped.
    if (layout.kind == RowLayout::kPacked) {
        layout_.pad = 0;
        layout_.offset = 0;
    }
    stride_ = width * static_cast<std::size_t>(bytes_) + layout_.pad;
    // The whole block starts as guard bytes, pixels included. For BGR, 3 x 3, pad 5 and offset 1,
    // the stride is 14 and the block 16 + 1 + 42 + 16 = 75 bytes.
    block_.assign(kMargin + layout_.offset + stride_ * height + kMargin, kGuard);
    std::uint8_t* start = block_.data() + kMargin + layout_.offset;
    const bool reversed =
        layout.kind == RowLayout::kRowTable || layout.kind == RowLayout::kNegativeStride;
    for (std::size_t y = 0; y < height; ++y) {
        // Entry y is image row y wherever it lies. Reversed with height 3, row 0 starts two
        // strides after start and row 2 at start itself.
        row_addresses_.push_back(start + (reversed ? height - 1 - y : y) * stride_);
    }
}

// p must be below pixels(), which also rules out a division by a zero width. With width 3, pixel 7
// is row 2, column 1.
std::uint8_t* OrderImage::pixel(std::size_t p) const {
    return row_addresses_[p / width_] + (p % width_) * static_cast<std::size_t>(bytes_);
}

// Indexed by channel in the order blue, green, red, alpha: RGBA gives {2, 1, 0, 3} and BGR {0, 1,
// 2, -1}.
std::array<int, 4> OrderImage::positions() const {
    const bool red_first = order_ == VARNELLE_PIXELS_RGBA || order_ == VARNELLE_PIXELS_RGB;
    return {red_first ? 2 : 0, 1, red_first ? 0 : 2, bytes_ == 4 ? 3 : -1};
}

void OrderImage::set(std::size_t p, std::array<std::uint8_t, 4> bgra) {
    std::uint8_t* at = pixel(p);
    const std::array<int, 4> at_channel = positions();
    // Stops at the image's own channel count, so the -1 that stands for a missing alpha is not
    // used as an index. In RGB, blue 10, green 20, red 30 is stored as 30, 20, 10.
    for (int channel = 0; channel < bytes_; ++channel) {
        at[at_channel[static_cast<std::size_t>(channel)]] = bgra[static_cast<std::size_t>(channel)];
    }
}

std::array<std::uint8_t, 4> OrderImage::get(std::size_t p) const {
    const std::uint8_t* at = pixel(p);
    const std::array<int, 4> at_channel = positions();
    // A 3-byte order reports alpha 0 without reading memory, so callers must compare only the
    // first three values.
    return {at[at_channel[0]], at[at_channel[1]], at[at_channel[2]],
            bytes_ == 4 ? at[at_channel[3]] : std::uint8_t{0}};
}

// Goes row by row and writes pixel bytes alone, so padding and margins keep their guard value.
void OrderImage::fill_pixels(std::uint8_t value) {
    for (std::uint8_t* row : row_addresses_) {
        std::memset(row, value, width_ * static_cast<std::size_t>(bytes_));
    }
}

// Walks the block once from front to back, checking the gaps between rows and stepping over the
// pixels.
bool OrderImage::guards_intact() const {
    // A sorted copy, because reversed layouts list the rows from the highest address down. Sorting
    // row_addresses_ itself would reorder the image's rows.
    std::vector<std::uint8_t*> starts = row_addresses_;
    std::sort(starts.begin(), starts.end());
    const std::uint8_t* at = block_.data();
    // at is captured by reference, so each call goes on from where the last check or row ended.
    const auto guard_up_to = [&at](const std::uint8_t* end) {
        for (; at < end; ++at) {
            if (*at != kGuard) {
                return false;
            }
        }
        return true;
    };
    for (std::uint8_t* row : starts) {
        if (!guard_up_to(row)) {
            return false;
        }
        at = row + width_ * static_cast<std::size_t>(bytes_);
    }
    // Covers the last row's padding and the end margin, or the whole block when there are no rows.
    return guard_up_to(block_.data() + block_.size());
}

// The result points into this image and owns nothing, so the image must outlive its use. A row
// table fills only rows; the other layouts fill first and stride.
VarnellePixelRows OrderImage::rows() const {
    VarnellePixelRows rows{};
    if (layout_.kind == RowLayout::kRowTable) {
        rows.rows = row_addresses_.data();
        return rows;
    }
    rows.first = row_addresses_.empty() ? nullptr : row_addresses_[0];
    // Cast to a signed type before negating, since stride_ is unsigned. Row 0 lies last in memory,
    // so a negative stride leads from it to row 1.
    rows.stride = layout_.kind == RowLayout::kNegativeStride ? -static_cast<ptrdiff_t>(stride_)
                                                             : static_cast<ptrdiff_t>(stride_);
    return rows;
}

ModuleProcess::ModuleProcess()
    : module_(std::make_unique<host::LoadedModule>(host::module_beside_program())) {
    object_ = module_->exports().create();
    // The object begins with a pointer to its table of virtual functions; reading it gives the
    // address of Process as a plain function that takes the object as its first argument.
    void** table = *reinterpret_cast<void***>(object_);
    static_assert(sizeof(process_) == sizeof(void*));
    // Copies the bytes because the entry is a data pointer and process_ a function pointer; the
    // assertion above makes sure their sizes agree.
    std::memcpy(&process_, &table[kProcessPosition], sizeof process_);
}

// Runs before the members are destroyed, so module_ is still there when the object is released
// through it.
ModuleProcess::~ModuleProcess() { module_->exports().release(object_); }

// Takes parameter 0 as the object describes it and replaces only the value, so the other fields
// stay as the module set them.
PluginParameter ModuleProcess::record(double value) const {
    PluginParameter record{};
    object_->GetParameter(&record, 0);
    record.value = value;
    return record;
}

void ModuleProcess::filter_bgra(std::vector<std::uint8_t>& bgra, double value) const {
    const PluginParameter parameter = record(value);
    // Passes the pixels as a single row, size / 4 wide and 1 high, with the same buffer as source
    // and destination.
    process_(object_, bgra.data(), bgra.data(), static_cast<std::int32_t>(bgra.size() / 4), 1,
             &parameter);
}

// Blue is the low byte. The alpha depends on blue alone, and as 37 is odd, the 256 blues give 256
// different alphas. 0x010203 becomes blue 3, green 2, red 1, alpha 3 x 37 + 11 = 122.
std::array<std::uint8_t, 4> color_pixel(std::uint32_t c) {
    return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c * 37 + 11)};
}

std::string describe(const ExactnessCase& c) {
    std::ostringstream text;
    text << order_name(c.order) << (c.in_place ? " in place" : " into another image") << ", "
         << describe(c.layout) << ", " << c.threads << " threads, step " << c.step << ", value "
         << c.value;
    return text.str();
}

namespace {

constexpr std::size_t kSide = 4096;  // 4096 x 4096: every 24-bit colour once
// Must equal kSide x kSide, because first_mismatch uses a pixel's index as its colour.
constexpr std::uint32_t kColors = 1u << 24;

}  // namespace

// Counts up until a number has no name. Sets this processor can't run are listed too, so callers
// ask varnelle_pixels_kernel_supported first.
std::vector<std::int32_t> kernel_sets() {
    std::vector<std::int32_t> sets;
    for (std::int32_t k = 0; varnelle_pixels_kernel_name(k) != nullptr; ++k) {
        sets.push_back(k);
    }
    return sets;
}

std::vector<ExactnessCase> exactness_cases() {
    std::vector<ExactnessCase> all;
    for (std::int32_t order :
         {VARNELLE_PIXELS_BGRA, VARNELLE_PIXELS_RGBA, VARNELLE_PIXELS_BGR, VARNELLE_PIXELS_RGB}) {
        all.push_back({order, false, {RowLayout::kPacked, 0, 0}, 1, 0, kSepia});
        // 4099 is 3 more than a row of 4096, so the ends of successive steps move along the rows
        // by 3 pixels each time.
        all.push_back({order, true, {RowLayout::kPadded, 13, 1}, 3, 4099, kSepia});
        all.push_back({order, false, {RowLayout::kRowTable, 7, 2}, 4, 0, kBeyondColors});
        all.push_back({order, true, {RowLayout::kNegativeStride, 5, 3}, 2, 1000, kBeyondColors});
    }
    return all;
}

std::vector<std::uint8_t> all_colors_filtered(const ModuleProcess& module, double value) {
    // 2^24 colours at 4 bytes each take 64 MiB. Colour c's result lies at c * 4, where
    // first_mismatch looks for it.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kColors) * 4);
    for (std::uint32_t c = 0; c < kColors; ++c) {
        const auto pixel = color_pixel(c);
        std::memcpy(&bgra[static_cast<std::size_t>(c) * 4], pixel.data(), 4);
    }
    module.filter_bgra(bgra, value);
    return bgra;
}

std::string first_mismatch(const ModuleProcess& module, std::int32_t kernels,
                           const ExactnessCase& c, const std::vector<std::uint8_t>& expected) {
    OrderImage source(c.order, kSide, kSide, c.layout);
    // Positions are fetched once and pixels written directly, since a set() call for each of 16.7
    // million pixels would work them out again every time.
    const std::array<int, 4> at = source.positions();
    const int bytes = source.bytes();
    for (std::size_t y = 0; y < kSide; ++y) {
        std::uint8_t* pixel = source.row(y);
        for (std::size_t x = 0; x < kSide; ++x, pixel += bytes) {
            const auto bgra = color_pixel(static_cast<std::uint32_t>(y * kSide + x));
            for (int channel = 0; channel < bytes; ++channel) {
                pixel[at[static_cast<std::size_t>(channel)]] =
                    bgra[static_cast<std::size_t>(channel)];
            }
        }
    }
    // Declared outside the condition so that the second image lives until the comparison is over;
    // in-place cases don't allocate it.
    std::unique_ptr<OrderImage> other;
    if (!c.in_place) {
        other = std::make_unique<OrderImage>(c.order, kSide, kSide, c.layout);
        other->fill_pixels(0x5A);
    }
    OrderImage& destination = c.in_place ? source : *other;
    const PluginParameter record = module.record(c.value);
    const VarnellePixelRows from = source.rows();
    const VarnellePixelRows to = destination.rows();
    const std::int32_t answer = varnelle_pixels_filter(
        module.process(), module.object(), &record, c.order, static_cast<std::int32_t>(kSide),
        static_cast<std::int32_t>(kSide), &from, &to, c.threads, c.step, kernels);
    if (answer != VARNELLE_PIXELS_OK) {
        return "the helper answered " + std::to_string(answer);
    }
    for (std::uint32_t color = 0; color < kColors; ++color) {
        // Colour 4097 is row 1, column 1. The remainder is taken first and then multiplied by the
        // bytes in a pixel.
        const std::uint8_t* pixel = destination.row(color / kSide) + color % kSide * bytes;
        const std::uint8_t* want = &expected[static_cast<std::size_t>(color) * 4];
        bool same = true;
        for (int channel = 0; channel < bytes; ++channel) {
            // want is in blue, green, red, alpha order, so the position table is applied to the
            // image's side only.
            same &= pixel[at[static_cast<std::size_t>(channel)]] == want[channel];
        }
        if (!same) {
            // In 3-byte orders get() gives alpha 0, so the alphas in the message may differ there
            // without being the fault.
            const auto got = destination.get(color);
            std::ostringstream text;
            text << "colour 0x" << std::hex << color << std::dec << " (pixel " << color
                 << ") gave B G R A " << int{got[0]} << " " << int{got[1]} << " " << int{got[2]}
                 << " " << int{got[3]} << ", want " << int{want[0]} << " " << int{want[1]} << " "
                 << int{want[2]} << " " << int{want[3]};
            return text.str();
        }
    }
    // Checked after the pixels, so a wrong pixel is reported ahead of a changed guard byte.
    if (!destination.guards_intact()) {
        return "a byte outside the pixels changed";
    }
    return "";
}

}  // namespace varnelle::test
