// SPDX-License-Identifier: MIT
// HEIF derived images read from boxes built here byte by byte: the canvases of grids and overlays,
// each way libheif finds an item's data and the files in which it finds none, and the references
// that libheif must not be given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/heif_derived.h"

namespace varnelle::test {
namespace {

using plughost::HeifCanvas;
using namespace std::string_literals;

// Builds HEIF files as strings and checks both results of plughost::read_heif_derived: the
// canvases of grids and overlays, and the fault text for references between items. Numbers, boxes
// and item tables come from small helpers that nest into a whole file. The canvas tests start
// mostly from grid_in_idat, which holds one item of interest. The reference tests use
// with_references, which numbers its items from 1 and links them through an iref box. An empty
// fault means that the references are accepted.
std::string big_endian(std::uint64_t value, std::size_t size) {
    std::string out;
    // The highest byte goes first; a value wider than size loses its upper bits without notice.
    for (std::size_t i = size; i-- > 0;)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

std::string box(const std::string& type, const std::string& payload) {
    // 8 bytes of header, size and type, are counted in the size. An idat around an 8-byte grid
    // descriptor thus says 16.
    return big_endian(8 + payload.size(), 4) + type + payload;
}

std::string full_box(const std::string& type, std::uint8_t version, const std::string& payload) {
    // Version in the top byte, flags of 0 in the other three.
    return box(type, big_endian(std::uint64_t{version} << 24, 4) + payload);
}

std::string infe(std::uint8_t version, std::uint32_t id, const std::string& type) {
    // Version 2 writes the ID in 2 bytes and version 3 in 4. The zeros are the protection index
    // before the type and the end of an empty name after it.
    return full_box("infe", version, big_endian(id, version == 2 ? 2 : 4) + "\0\0"s + type + "\0"s);
}

std::string grid_data(std::uint32_t width, std::uint32_t height, bool wide = false) {
    // The length is passed because a string made from a plain "\0" would be empty. The two bytes
    // of 1 are rows and columns less one, so the grid is 2 x 2.
    return std::string("\0", 1) + static_cast<char>(wide ? 1 : 0) + "\1\1"s +
           big_endian(width, wide ? 4 : 2) + big_endian(height, wide ? 4 : 2);
}

std::string overlay_data(std::uint8_t version, std::uint32_t width, std::uint32_t height) {
    // The fill colour takes the eight FF bytes, so the canvas's width starts at byte 10 of the
    // descriptor.
    return static_cast<char>(version) + "\0"s + std::string(8, '\xFF') + big_endian(width, 2) +
           big_endian(height, 2) + std::string(8, '\0');
}

struct Extent {
    std::uint64_t offset, length;
};
struct Location {
    std::uint32_t id;
    // Where the extents count from: 0 is the start of the file, 1 the payload of idat.
    std::uint8_t method;
    std::vector<Extent> extents;
};

// iloc with 4-byte offsets and lengths and no base offset; version 2's IDs take 4 bytes.
std::string iloc(std::uint8_t version, const std::vector<Location>& items) {
    // 0x4400 declares 4-byte offsets and lengths and gives base offsets and extent indexes no
    // bytes at all.
    std::string body = big_endian(0x4400, 2) + big_endian(items.size(), version < 2 ? 2 : 4);
    for (const Location& item : items) {
        body += big_endian(item.id, version < 2 ? 2 : 4);
        // The method's field exists from version 1 on, so a version 0 table drops the value given
        // in Location.
        if (version >= 1)
            body += big_endian(item.method, 2);
        // A data reference of 0 means that the data is in this same file.
        body += big_endian(0, 2) + big_endian(item.extents.size(), 2);
        for (const Extent& extent : item.extents)
            body += big_endian(extent.offset, 4) + big_endian(extent.length, 4);
    }
    return full_box("iloc", version, body);
}

std::string meta(const std::string& children) { return full_box("meta", 0, children); }
const std::string kFtyp = box("ftyp", "heic\0\0\0\0mif1heic"s);

// The bytes are handed over as pointer and length, so file has to outlive the call; it does, as
// the caller holds it.
plughost::HeifDerived derived(const std::string& file) {
    return plughost::read_heif_derived(
        {reinterpret_cast<const unsigned char*>(file.data()), file.size()});
}

// Leaves the fault aside: the canvas tests compare sizes alone.
std::vector<HeifCanvas> canvases(const std::string& file) { return derived(file).canvases; }

// A meta box whose item 7, a grid or of `type`, has its data in idat, with `items` before it in
// iinf.
std::string grid_in_idat(const std::string& data, const std::string& items = "",
                         const std::string& type = "grid") {
    // idat comes last in meta and meta last in the file, so the item's data are the file's final
    // bytes. The test that cuts the file relies on this.
    return kFtyp +
           meta(iloc(1, {{7, 1, {{0, data.size()}}}}) +
                full_box("iinf", 0, "\0\2"s + items + infe(2, 7, type)) + box("idat", data));
}

TEST(HeifDerived, ReadsACanvasEachWayAnItemsDataIsFound) {
    // Data in the file (method 0), after a meta box of known size: iloc's offsets point past it.
    const auto in_file = [](std::uint8_t iloc_version, const std::string& item, std::uint32_t id,
                            const std::string& data) {
        const auto build = [&](std::uint64_t at) {
            return kFtyp + meta(iloc(iloc_version, {{id, 0, {{at, data.size()}}}}) +
                                full_box("iinf", 0, "\0\1"s + item));
        };
        // Offsets have a fixed width, so the length of build(0) is also that of the real file. The
        // 8 added skip mdat's header and land on the data itself.
        const std::size_t at = build(0).size() + 8;
        return build(at) + box("mdat", data);
    };
    const std::string grid = grid_data(28259, 27768);
    // The joined extents of 3 and 5 bytes split the 8-byte descriptor before its column count, so
    // neither piece can be read as a grid alone. In the case of two locations, the second points
    // to a valid 1 x 1 grid, which would appear if the later one won.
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
    for (const auto& test : cases)
        EXPECT_EQ(canvases(test.file), test.expected) << test.what;
}

// What libheif can't read either is left out, and nothing is read past the file.
TEST(HeifDerived, LeavesOutACanvasThatCantBeRead) {
    const std::string grid = grid_data(28259, 27768);
    const std::string whole = grid_in_idat(grid);
    // Each case breaks one thing in a file that would otherwise give a canvas. The extent past the
    // file starts at 0xFFFFFFF0, so its end has to be checked without reading there.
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
    // Every proper prefix is tried, from the empty file to the one that lacks its last byte.
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_EQ(canvases(whole.substr(0, size)), std::vector<HeifCanvas>{}) << "cut to " << size;
}

// One entry of iref: item from is made out of the items in to, in that order. The default type,
// dimg, is the one that links a derived image to its sources.
struct Reference {
    std::uint32_t from;
    std::vector<std::uint32_t> to;
    const char* type = "dimg";
};

// iref: version 0 takes 16-bit IDs, 1 32-bit ones.
std::string iref(std::uint8_t version, const std::vector<Reference>& references) {
    std::string body;
    for (const Reference& reference : references) {
        // The count of targets takes 2 bytes in both versions; only the IDs change width. From 2
        // to 1 and 9 is 00 02 00 02 00 01 00 09 in version 0.
        std::string ids =
            big_endian(reference.from, version == 0 ? 2 : 4) + big_endian(reference.to.size(), 2);
        for (const std::uint32_t to : reference.to)
            ids += big_endian(to, version == 0 ? 2 : 4);
        // Each reference is a box of its own whose type is the kind of reference, so several
        // entries from one item stay separate.
        body += box(reference.type, ids);
    }
    return full_box("iref", version, body);
}

// Items of the given types, numbered from 1, and an iref box; each item's data is a grid
// descriptor of 1 x 1 in idat. infe version 3 (32-bit IDs) unless `version` is 0.
std::string with_items(const std::vector<std::string>& types, const std::string& iref_box,
                       std::uint8_t version = 0) {
    std::string items;
    std::vector<Location> locations;
    for (std::uint32_t id = 1; id <= types.size(); ++id) {
        // The infe version follows the iref version, so IDs have the same width in both tables.
        // types counts from 0 and IDs from 1.
        items += infe(version == 0 ? 2 : 3, id, types[id - 1]);
        // All items share the same 8 bytes of idat, so no item's own data can be the reason for a
        // fault.
        locations.push_back({id, 1, {{0, 8}}});
    }
    return kFtyp +
           meta(iloc(1, locations) + full_box("iinf", 0, big_endian(types.size(), 2) + items) +
                iref_box + box("idat", grid_data(1, 1)));
}

std::string with_references(const std::vector<std::string>& types,
                            const std::vector<Reference>& references, std::uint8_t version = 0) {
    return with_items(types, iref(version, references), version);
}

// References that libheif 1.15 follows into a crash, and those it never follows.
TEST(HeifDerived, RefusesReferencesThatLibheifCantFollow) {
    // Item 1 is a coded image and items 2 to 17 are identities, enough for a chain of 16.
    const std::vector<std::string> chain_types = [] {
        std::vector<std::string> types(17, "iden");
        types[0] = "hvc1";
        return types;
    }();
    const auto chain = [](std::uint32_t length) {
        std::vector<Reference> references;
        // Each identity takes the item before it, down to the coded image 1. chain(16) links items
        // 2 to 17; chain(17) also needs an item 18, which its case adds to the types.
        for (std::uint32_t id = 2; id <= length + 1; ++id)
            references.push_back({id, {id - 1}});
        return references;
    };
    // The fault names the derived image by its ID and, for a bad target, the item it takes. The
    // pairs of cases mark the borders: 16 nested identities pass and 17 don't, and a missing item
    // 9 matters in a first dimg but not in a second one.
    const struct {
        const char* what;
        std::string file;
        std::string fault;
    } cases[] = {
        {"a grid of coded tiles", with_references({"hvc1", "av01", "grid"}, {{3, {1, 2, 1, 2}}}),
         ""},
        {"an identity of a grid", with_references({"hvc1", "grid", "iden"}, {{2, {1}}, {3, {2}}}),
         ""},
        {"a tile that is metadata", with_references({"Exif", "iden"}, {{2, {1}}}),
         "derived image 2 takes item 1, which is no image"},
        {"a tile of no item", with_references({"hvc1", "grid"}, {{2, {1, 9}}}),
         "derived image 2 takes item 9, which is no image"},
        {"32-bit IDs", with_references({"hvc1", "iovl"}, {{2, {1, 0x10000}}}, 1),
         "derived image 2 takes item 65536, which is no image"},
        {"a grid of itself", with_references({"hvc1", "grid"}, {{2, {1, 2}}}),
         "derived image 2 takes itself, through a cycle of references"},
        {"a cycle of two", with_references({"iden", "iden"}, {{1, {2}}, {2, {1}}}),
         "derived image 1 takes itself, through a cycle of references"},
        {"16 identities on a coded image", with_references(chain_types, chain(16)), ""},
        {"17 nested",
         with_references(
             [&] {
                 // Copies the shared list before adding the eighteenth item, as chain_types is
                 // const and the case of 16 uses it as it is.
                 std::vector<std::string> types = chain_types;
                 types.push_back("iden");
                 return types;
             }(),
             chain(17)),
         "derived images nested more than 16 deep"},
        // libheif follows the first 'dimg' of a derived image, and none of a coded one's.
        {"a second reference", with_references({"hvc1", "iden"}, {{2, {1}}, {2, {9}}}), ""},
        {"from a coded image", with_references({"hvc1", "hvc1"}, {{1, {9}}}), ""},
        {"of another type", with_references({"hvc1", "iden"}, {{2, {1}}, {2, {9}, "thmb"}}), ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(derived(test.file).fault, test.fault) << test.what;

    // A reference box of a 64-bit size: libheif reads the longer header and ignores the size.
    const std::string wide_header = big_endian(1, 4) + "dimg" + big_endian(22, 8);
    // A size of 1 announces that the real one follows in 8 bytes. It is 22: 16 of header and 6 of
    // payload, which say that item 2 takes one item, 9. Read with the short header, those 8 bytes
    // would pass for IDs and a count, and the fault would not be the one expected.
    EXPECT_EQ(
        derived(with_items({"hvc1", "iden"}, full_box("iref", 0, wide_header + "\0\2\0\1\0\x09"s)))
            .fault,
        "derived image 2 takes item 9, which is no image");
}

}  // namespace
}  // namespace varnelle::test
