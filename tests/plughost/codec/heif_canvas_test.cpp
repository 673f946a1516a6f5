// SPDX-License-Identifier: MIT
// The canvases of grid and overlay items, read from HEIF boxes built here byte by byte: each way
// libheif finds an item's data, and the files in which it finds none.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/heif_canvas.h"

namespace varnelle::test {
namespace {

using plughost::HeifCanvas;
using namespace std::string_literals;

// Builds small HEIF files as strings and checks which canvas sizes plughost::heif_canvases reports
// for them. The helpers nest: big_endian writes numbers, box and full_box wrap a payload in its
// header, and infe, iloc and meta make the item tables around the data from grid_data or
// overlay_data. grid_in_idat joins them into the file that most cases start from. One test lists
// files whose canvases must be found, the other files that must give an empty list.
std::string big_endian(std::uint64_t value, std::size_t size) {
    std::string out;
    // Counts down from the highest byte, so 0x4400 in 2 bytes gives 44 00. Bits above the given
    // size are dropped.
    for (std::size_t i = size; i-- > 0;)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

std::string box(const std::string& type, const std::string& payload) {
    // The size counts its own 4 bytes and the 4 of the type, hence the 8; type must be four
    // characters long.
    return big_endian(8 + payload.size(), 4) + type + payload;
}

std::string full_box(const std::string& type, std::uint8_t version, const std::string& payload) {
    // The shift puts the version in the first of four bytes and leaves the three bytes of flags at
    // 0.
    return box(type, big_endian(std::uint64_t{version} << 24, 4) + payload);
}

std::string infe(std::uint8_t version, std::uint32_t id, const std::string& type) {
    // After the ID come a protection index of 0, the item's type and an empty name, which is just
    // its closing zero.
    return full_box("infe", version, big_endian(id, version == 2 ? 2 : 4) + "\0\0"s + type + "\0"s);
}

// A descriptor of 2 x 2 tiles, as rows and columns are stored less one. It takes 8 bytes with
// 16-bit sizes and 12 with 32-bit ones, which the flag in the second byte announces.
std::string grid_data(std::uint32_t width, std::uint32_t height, bool wide = false) {
    return std::string("\0", 1) + static_cast<char>(wide ? 1 : 0) + "\1\1"s +
           big_endian(width, wide ? 4 : 2) + big_endian(height, wide ? 4 : 2);
}

// 22 bytes: version and flags, four 16-bit fill values, the canvas's width and height, then zeros
// for the offsets of two images.
std::string overlay_data(std::uint8_t version, std::uint32_t width, std::uint32_t height) {
    return static_cast<char>(version) + "\0"s + std::string(8, '\xFF') + big_endian(width, 2) +
           big_endian(height, 2) + std::string(8, '\0');
}

struct Extent {
    std::uint64_t offset, length;
};
// Method 0 counts extents from the start of the file, 1 from the start of idat's payload; 2 would
// point into another item.
struct Location {
    std::uint32_t id;
    std::uint8_t method;
    std::vector<Extent> extents;
};

// iloc with 4-byte offsets and lengths and no base offset; version 2's IDs take 4 bytes.
std::string iloc(std::uint8_t version, const std::vector<Location>& items) {
    // The four digits of 0x4400 are the byte sizes of offsets, lengths, base offsets and extent
    // indexes: 4, 4, 0 and 0. The fields of size 0 are therefore not written below.
    std::string body = big_endian(0x4400, 2) + big_endian(items.size(), version < 2 ? 2 : 4);
    for (const Location& item : items) {
        body += big_endian(item.id, version < 2 ? 2 : 4);
        // Version 0 has no field for the method; its extents lie in the file.
        if (version >= 1)
            body += big_endian(item.method, 2);
        body += big_endian(0, 2) + big_endian(item.extents.size(), 2);
        for (const Extent& extent : item.extents)
            body += big_endian(extent.offset, 4) + big_endian(extent.length, 4);
    }
    return full_box("iloc", version, body);
}

std::string meta(const std::string& children) { return full_box("meta", 0, children); }
const std::string kFtyp = box("ftyp", "heic\0\0\0\0mif1heic"s);

std::vector<HeifCanvas> canvases(const std::string& file) {
    return plughost::heif_canvases(
        {reinterpret_cast<const unsigned char*>(file.data()), file.size()});
}

// A meta box whose item 7, a grid or of `type`, has its data in idat, with `items` before it in
// iinf.
std::string grid_in_idat(const std::string& data, const std::string& items = "",
                         const std::string& type = "grid") {
    // The extent covers exactly the data given, so a descriptor cut short reaches the reader as a
    // short item and not as a bad extent.
    return kFtyp +
           meta(iloc(1, {{7, 1, {{0, data.size()}}}}) +
                full_box("iinf", 0, "\0\2"s + items + infe(2, 7, type)) + box("idat", data));
}

TEST(HeifCanvas, ReadsEachWayAnItemsDataIsFound) {
    // Data in the file (method 0), after a meta box of known size: iloc's offsets point past it.
    const auto in_file = [](std::uint8_t iloc_version, const std::string& item, std::uint32_t id,
                            const std::string& data) {
        const auto build = [&](std::uint64_t at) {
            return kFtyp + meta(iloc(iloc_version, {{id, 0, {{at, data.size()}}}}) +
                                full_box("iinf", 0, "\0\1"s + item));
        };
        // The offset takes 4 bytes whatever its value, so a first build with 0 has the final
        // length. For iloc version 0 that is 101 bytes; with the 8 of mdat's header the data
        // starts at 109.
        const std::size_t at = build(0).size() + 8;
        return build(at) + box("mdat", data);
    };
    // Both sizes need two bytes whose values differ, so swapped bytes or swapped sides would show.
    const std::string grid = grid_data(28259, 27768);
    const struct {
        const char* what;
        std::string file;
        std::vector<HeifCanvas> expected;
    } cases[] = {
        {"grid in idat, 16-bit sizes", grid_in_idat(grid), {{28259, 27768}}},
        {"32-bit sizes", grid_in_idat(grid_data(70000, 3, true)), {{70000, 3}}},
        {"after other items",
         grid_in_idat(grid, infe(2, 1, "hvc1") + infe(0, 2, "")),
         {{28259, 27768}}},
        {"overlay", grid_in_idat(overlay_data(0, 5000, 6000), "", "iovl"), {{5000, 6000}}},
        {"iloc version 0, data in the file",
         in_file(0, infe(2, 9, "grid"), 9, grid),
         {{28259, 27768}}},
        {"iloc version 2 and infe version 3: 32-bit IDs",
         in_file(2, infe(3, 0x10007, "grid"), 0x10007, grid),
         {{28259, 27768}}},
        {"extents joined",
         kFtyp + meta(iloc(1, {{7, 1, {{0, 3}, {3, 5}}}}) +
                      full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) + box("idat", grid)),
         {{28259, 27768}}},
        {"the first location of an ID is the one read",
         kFtyp + meta(iloc(1, {{7, 1, {{0, 8}}}, {7, 1, {{8, 8}}}}) +
                      full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) +
                      box("idat", grid + grid_data(1, 1))),
         {{28259, 27768}}},
        {"every meta box",
         grid_in_idat(grid) +
             meta(iloc(1, {{7, 1, {{0, 8}}}}) + full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) +
                  box("idat", grid_data(2, 3))),
         {{28259, 27768}, {2, 3}}},
        {"a coded image has none", grid_in_idat(grid, "", "hvc1"), {}},
    };
    // The order counts as well: the file with two meta boxes must give its canvases in the order
    // of the boxes.
    for (const auto& test : cases)
        EXPECT_EQ(canvases(test.file), test.expected) << test.what;
}

// What libheif can't read either is left out, and nothing is read past the file.
TEST(HeifCanvas, LeavesOutWhatCantBeRead) {
    const std::string grid = grid_data(28259, 27768);
    // The last case below keeps this file's bytes but swaps meta's size for 0xFFFF, far more than
    // the file holds.
    const std::string whole = grid_in_idat(grid);
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"no file", ""},
        {"grid data of 7 bytes", grid_in_idat(grid.substr(0, 7))},
        {"32-bit sizes in 8 bytes", grid_in_idat(grid_data(1, 2, true).substr(0, 8))},
        {"empty canvas", grid_in_idat(grid_data(0, 5))},
        {"overlay of a version unknown", grid_in_idat(overlay_data(1, 5000, 6000), "", "iovl")},
        {"extent past the file", kFtyp + meta(iloc(1, {{7, 0, {{0xFFFFFFF0, 8}}}}) +
                                              full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")))},
        {"construction method 2",
         kFtyp + meta(iloc(1, {{7, 2, {{0, 8}}}}) +
                      full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) + box("idat", grid))},
        {"no idat", kFtyp + meta(iloc(1, {{7, 1, {{0, 8}}}}) +
                                 full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")))},
        {"idat extent past its box",
         kFtyp + meta(iloc(1, {{7, 1, {{0, 64}}}}) +
                      full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) + box("idat", grid))},
        {"no location",
         kFtyp + meta(iloc(1, {}) + full_box("iinf", 0, "\0\1"s + infe(2, 7, "grid")) +
                      box("idat", grid))},
        {"a box's size past its parent",
         kFtyp + big_endian(0xFFFF, 4) + "meta" + whole.substr(kFtyp.size() + 8)},
    };
    for (const auto& test : cases)
        EXPECT_EQ(canvases(test.file), std::vector<HeifCanvas>{}) << test.what;
    // The grid's data ends the file, so even a cut of one byte leaves idat and meta longer than
    // what is there.
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_EQ(canvases(whole.substr(0, size)), std::vector<HeifCanvas>{}) << "cut to " << size;
}

}  // namespace
}  // namespace varnelle::test
