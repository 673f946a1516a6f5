// SPDX-License-Identifier: MIT
// The checks of Process: what it writes, where, with what buffers and on how many threads.
#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "check/module_checks.h"
#include "number_text.h"
#include "platform/meeting_point.h"
#include "platform/memory_pages.h"

namespace varnelle::plughost::check {
namespace {

// Each check loads the module into a CheckedModule, makes its objects, announces a step and calls
// Process on images it knows. Two kinds of proof are used: most checks compare pixels and throw
// Failure at the first difference, while the bounds and empty-image checks compare nothing and
// rely on protected pages to crash the child. That makes the order of step and call matter, since
// the last step announced is what a crash or hang is reported with. Checks that need a capability
// ask the module first and throw Skip when it is not offered.
constexpr int kThreads = 8;
// Times each thread repeats its call, so that the threads overlap for longer than one Process.
constexpr int kRounds = 4;

struct Size {
    std::int32_t width;
    std::int32_t height;
};

// A few sizes of each kind: one pixel, rows shorter and longer than a vector of pixels, and a row
// across pages.
constexpr Size kSizes[] = {{1, 1}, {5, 3}, {64, 4}, {67, 5}, {1000, 1}, {4099, 1}};

// `size` bytes in pages of their own, with a page of no access before and after, and the bytes
// against one of the two: any touch beyond that end faults at once.
class GuardedBytes {
public:
    // Only one end can be exact unless the size is a whole number of pages, so a caller that wants
    // both ends tested needs two buffers.
    enum class Against { end, start };

    // Rounds the size up to whole pages and adds the two guards. With pages of 4096 bytes, a 5 x 3
    // image has 60 bytes: usable_ is 1, three pages are taken, and against the end data_ is at
    // 4096 + 4096 - 60 = 8132, so byte 60 would be at 8192, the first of the guard page.
    GuardedBytes(std::size_t size, Against against)
        : usable_((size + MemoryPages::page_size() - 1) / MemoryPages::page_size()),
          pages_(usable_ + 2) {
        pages_.set_access(0, 1, PageAccess::none);
        pages_.set_access(usable_ + 1, 1, PageAccess::none);
        const std::size_t page = MemoryPages::page_size();
        data_ = pages_.data() + page + (against == Against::end ? usable_ * page - size : 0);
    }

    std::uint8_t* data() const { return data_; }
    // Covers the usable pages and leaves the guards without access. Fill the buffer first: a write
    // after this faults.
    void make_read_only() { pages_.set_access(1, usable_, PageAccess::read); }

private:
    // Declared before pages_, whose initializer uses it; members are initialized in this order.
    std::size_t usable_;
    MemoryPages pages_;
    std::uint8_t* data_;
};

// The record for Process, alone on a page that can't be written.
class ReadOnlyRecord {
public:
    // The copy has to come before the page loses write access.
    explicit ReadOnlyRecord(const PluginParameter& record) : pages_(1) {
        std::memcpy(pages_.data(), &record, sizeof record);
        pages_.set_access(0, 1, PageAccess::read);
    }
    // Points into the page, so it is valid only as long as this object lives.
    const PluginParameter* get() const {
        return reinterpret_cast<const PluginParameter*>(pages_.data());
    }

private:
    MemoryPages pages_;
};

// `how` follows the size directly and brings its own space or comma: {5, 3} with " in place" gives
// "Process of 5 x 3 pixels in place".
std::string process_call(const Size& size, const std::string& how) {
    return "Process of " + size_text(size.width, size.height) + how;
}

// The size comes from the source alone, so the destination must be at least as large. Passing one
// image as both is the in-place call.
void process(IPlugin& plugin, Image& destination, const Image& source,
             const PluginParameter& record) {
    plugin.Process(destination.data(), source.data(), source.width(), source.height(), &record);
}

// What Process makes of `source` in a fresh destination of its own.
Image filtered(IPlugin& plugin, const Image& source, const PluginParameter& record,
               std::uint32_t destination_seed = 7) {
    // The fixed default seed gives every call the same bytes beforehand, alpha included, so two
    // results can be compared on all four bytes even though Process leaves alpha alone.
    Image destination(source.width(), source.height(), destination_seed);
    process(plugin, destination, source, record);
    return destination;
}

// first and last choose the bytes of each pixel that count: 3, 3 is alpha alone, 0, 2 the colours,
// and the default all four.
void require_alike(const Image& expected, const Image& got, const std::string& what, int first = 0,
                   int last = 3) {
    const std::string difference = expected.first_difference(got, first, last);
    require(difference.empty(), what + ": " + difference);
}

// Splitting an image is valid only for a module that works row by row without neighbours. Any
// other answer means the check does not apply, hence Skip and not Failure.
void require_bands_allowed(IPlugin& plugin) {
    if (plugin.NeedsWholeImage() != 0)
        throw Skip("NeedsWholeImage answers 1: the image goes to Process whole");
    if (const std::int32_t border = plugin.GetBorderSize(); border != 0) {
        throw Skip("GetBorderSize answers " + std::to_string(border) +
                   ": bands would need overlapping rows");
    }
}

}  // namespace

void check_alpha(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& plugin = checked.new_object();
    const PluginParameter record = parameter_record(plugin, parameter_values(plugin, 1)[0]);
    const bool in_place = plugin.SupportsInPlace() == 1;
    for (const Size& size : kSizes) {
        // Source and destination come from different seeds, so a Process that copies the source's
        // alpha across shows up as a change against `before`.
        const Image source(size.width, size.height, 1);
        const Image before(size.width, size.height, 2);
        Image destination = before;
        steps.step(process_call(size, ""));
        process(plugin, destination, source, record);
        require_alike(before, destination, process_call(size, " changed alpha"), 3, 3);
        if (in_place) {
            // In place the image's own alpha must survive, so the untouched source is what to
            // compare with.
            Image image = source;
            steps.step(process_call(size, " in place"));
            process(plugin, image, image, record);
            require_alike(source, image, process_call(size, " in place changed alpha"), 3, 3);
        }
    }
}

// Nothing is compared: returning from every call is the pass. A stray access ends the child, and
// the step last announced tells which size, side and buffer arrangement did it.
void check_bounds(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& plugin = checked.new_object();
    const ReadOnlyRecord record(parameter_record(plugin, parameter_values(plugin, 1)[0]));
    const bool in_place = plugin.SupportsInPlace() == 1;
    // Both sides in turn, since a short read past the end can land in the slack of the last page
    // when the bytes lie against the start.
    for (const auto against : {GuardedBytes::Against::end, GuardedBytes::Against::start}) {
        const std::string guard = against == GuardedBytes::Against::end
                                      ? ", buffers against a page of no access after"
                                      : ", buffers against a page of no access before";
        for (const Size& size : kSizes) {
            const Image pixels(size.width, size.height, 3);
            GuardedBytes source(pixels.size(), against);
            GuardedBytes destination(pixels.size(), against);
            std::memcpy(source.data(), pixels.data(), pixels.size());
            std::memcpy(destination.data(), pixels.data(), pixels.size());
            // Only after the memcpy above, which still writes to these pages.
            source.make_read_only();
            steps.step(process_call(size, guard + ", the source and the record read-only"));
            plugin.Process(destination.data(), source.data(), size.width, size.height,
                           record.get());
            // Here the destination serves as source too and must stay writable, so only the record
            // is protected. It already holds filtered pixels, which does not matter: only the
            // addresses touched are tested.
            if (in_place) {
                steps.step(process_call(size, " in place" + guard + ", the record read-only"));
                plugin.Process(destination.data(), destination.data(), size.width, size.height,
                               record.get());
            }
        }
    }
}

void check_empty_image(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& plugin = checked.new_object();
    const PluginParameter record = parameter_record(plugin, parameter_values(plugin, 1)[0]);
    // Both buffers on a page of no access: any touch faults.
    MemoryPages nothing(1);
    // The address is real and not null, so a module can't pass by testing for null pointers; it
    // has to look at the size.
    nothing.set_access(0, 1, PageAccess::none);
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // Testing the product is not enough to pass: -1 x -1 gives 1, and the smallest value squared
    // wraps to 0 in 32 bits. The largest value beside a zero or negative one catches a loop that
    // runs over rows or columns before looking at the other dimension.
    constexpr Size kEmpty[] = {{0, 0},    {0, 1},    {1, 0},       {0, 5},    {5, 0},
                               {-1, 5},   {5, -1},   {-1, -1},     {0, kMax}, {kMax, 0},
                               {kMin, 1}, {1, kMin}, {kMin, kMin}, {-7, kMax}};
    for (const Size& size : kEmpty) {
        steps.step(process_call(size, ", both buffers on a page of no access"));
        plugin.Process(nothing.data(), nothing.data(), size.width, size.height, &record);
    }
}

void check_in_place(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& plugin = checked.new_object();
    // Asked before any in-place call, which the module has not agreed to otherwise.
    if (plugin.SupportsInPlace() != 1)
        throw Skip("SupportsInPlace answers 0: the destination is never the source");
    for (const double value : parameter_values(plugin, 3)) {
        const PluginParameter record = parameter_record(plugin, value);
        for (const Size& size : kSizes) {
            const Image source(size.width, size.height, 4);
            // Separate buffers, the destination's alpha as the source's, as in place it is.
            Image separate = source;
            steps.step(process_call(size, " into a separate destination"));
            process(plugin, separate, source, record);
            // A fresh copy, because the call overwrites it and the source is needed again.
            Image image = source;
            steps.step(process_call(size, " in place"));
            process(plugin, image, image, record);
            // All four bytes can be compared, because both images began with the source's alpha.
            require_alike(separate, image,
                          process_call(size, " in place, value " + number_text(value) +
                                                 ", gave other pixels than separate buffers"));
        }
    }
}

void check_bands(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& plugin = checked.new_object();
    // Comes before any Process call, so a module that can't be split is skipped and never blamed
    // for differing rows.
    require_bands_allowed(plugin);
    const PluginParameter record = parameter_record(plugin, parameter_values(plugin, 1)[0]);
    const Image source(37, 23, 5);
    steps.step(process_call({37, 23}, " in one call"));
    // The reference starts from seed 7, as each banded destination below does, so the alpha bytes
    // agree as well.
    const Image whole = filtered(plugin, source, record);
    // Rows per band, in order; each split covers the 23 rows.
    const std::vector<std::vector<std::int32_t>> splits = {
        {1, 22}, {7, 8, 8}, {11, 1, 11}, std::vector<std::int32_t>(23, 1)};
    for (const auto& split : splits) {
        Image destination(37, 23, 7);
        std::int32_t row = 0;
        for (const std::int32_t rows : split) {
            steps.step("Process of rows " + std::to_string(row) + " to " +
                       std::to_string(row + rows - 1) + " of 37 x 23 pixels");
            // Each band is passed as an image of its own, with pointers moved to its first row.
            // For {7, 8, 8} the calls start at rows 0, 7 and 15, which at 37 * 4 = 148 bytes a row
            // are offsets 0, 1036 and 2220.
            plugin.Process(destination.row(row), source.row(row), 37, rows, &record);
            row += rows;
        }
        // Compared once all bands are written; the message names the split by its first two
        // heights, as in "bands of 7, 8... rows".
        require_alike(whole, destination,
                      "bands of " + std::to_string(split.front()) + ", " +
                          std::to_string(split.size() > 1 ? split[1] : 0) +
                          "... rows gave other pixels than one call");
    }
}

void check_threads(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& shared = checked.new_object();
    if (shared.IsThreadSafe() != 1)
        throw Skip("IsThreadSafe answers 0: a host makes one call at a time");
    const std::vector<double> values = parameter_values(shared, kThreads);
    const Image source(128, 32, 6);
    // What one thread gets, one value at a time.
    steps.step("Process on one thread, " + std::to_string(kThreads) + " values");
    // Filled before any thread starts and only read afterwards, so the threads share it without a
    // lock.
    std::vector<Image> expected;
    for (const double value : values)
        expected.push_back(filtered(shared, source, parameter_record(shared, value)));
    // This record and the one in each thread start out with zeroed fields, so a field GetParameter
    // leaves alone compares equal.
    PluginParameter expected_record{};
    shared.GetParameter(&expected_record, 0);

    // Made here, on one thread, because new_object adds to a list in `checked` that has no lock.
    std::vector<IPlugin*> own;
    for (int i = 0; i < kThreads / 2; ++i)
        own.push_back(&checked.new_object());
    // One slot per thread, sized in advance, so no two threads write the same string. Differences
    // are stored rather than thrown, since an exception leaving a thread's function would
    // terminate the process.
    std::vector<std::string> wrong(kThreads);
    steps.step("Process and GetParameter on " + std::to_string(kThreads) +
               " threads at once, half on one object");
    {
        // Declared before the threads: they are destroyed first, and a jthread joins when
        // destroyed, so none can still be waiting on it. The end of this block is therefore also
        // where all results are complete.
        MeetingPoint start(kThreads);
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            const auto index = static_cast<std::size_t>(i);
            // Even threads share one object; odd ones get their own, 1, 3, 5 and 7 taking own[0]
            // to own[3].
            IPlugin& plugin = i % 2 == 0 ? shared : *own[index / 2];
            threads.emplace_back([&, index] {
                const PluginParameter record = parameter_record(plugin, values[index]);
                // The record is ready by now, so what follows the meeting is Process itself, begun
                // by all threads together.
                start.arrive_and_wait();
                // Stops at the first difference, so a later good round can't clear it.
                for (int round = 0; round < kRounds && wrong[index].empty(); ++round) {
                    const Image got = filtered(plugin, source, record);
                    wrong[index] = expected[index].first_difference(got);
                    PluginParameter described{};
                    plugin.GetParameter(&described, 0);
                    if (wrong[index].empty() &&
                        std::memcmp(&described, &expected_record, sizeof described) != 0) {
                        wrong[index] = "GetParameter wrote another record";
                    }
                }
            });
        }
    }
    // Back on the main thread, where throwing is possible; the lowest-numbered thread with a
    // difference is the one reported.
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        require(wrong[i].empty(), "thread " + std::to_string(i) + " of " +
                                      std::to_string(kThreads) + ", value " +
                                      number_text(values[i]) + ", got other pixels than one " +
                                      "thread: " + wrong[i]);
    }
}

void check_deterministic(const std::filesystem::path& module, Steps& steps) {
    CheckedModule checked(module, steps);
    IPlugin& first = checked.new_object();
    IPlugin& second = checked.new_object();
    const Image source(61, 7, 8);
    for (const double value : parameter_values(first, 4)) {
        const PluginParameter record = parameter_record(first, value);
        const std::string with = " with value " + number_text(value);
        steps.step(process_call({61, 7}, with));
        // The reference for the three comparisons that follow, each of which changes one thing:
        // the moment, the object, or the destination's earlier bytes.
        const Image once = filtered(first, source, record);
        steps.step(process_call({61, 7}, with + ", again, and on another object"));
        require_alike(once, filtered(first, source, record),
                      process_call({61, 7}, with + " gave other pixels the second time"));
        require_alike(once, filtered(second, source, record),
                      process_call({61, 7}, with + " gave other pixels on another object"));
        // Another destination beforehand: its colour bytes are written, whatever they held.
        steps.step(process_call({61, 7}, with + " into a destination of other bytes"));
        // Seed 9 instead of 7 gives another alpha, which Process keeps, so only bytes 0 to 2 may
        // be compared.
        require_alike(once, filtered(first, source, record, 9),
                      process_call({61, 7}, with + " depended on what the destination held"), 0, 2);
    }
}

}  // namespace varnelle::plughost::check
