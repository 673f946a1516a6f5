// SPDX-License-Identifier: MIT
// Dropping the thumbnail from hand-built EXIF records, well-formed and not, in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "codec/exif_thumbnail.h"

namespace varnelle::test {
namespace {

using plughost::without_exif_thumbnail;

class Writer {
public:
    explicit Writer(bool big_endian) : big_(big_endian) {}
    std::string bytes;

    std::size_t size() const { return bytes.size(); }
    void u16(std::uint32_t v) { put(bytes.size(), v, 2); }
    void u32(std::uint32_t v) { put(bytes.size(), v, 4); }
    void text(const std::string& s) { bytes += s; }
    void put(std::size_t at, std::uint32_t v, int count) {
        if (at + static_cast<std::size_t>(count) > bytes.size())
            bytes.resize(at + static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int shift = big_ ? 8 * (count - 1 - i) : 8 * i;
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
        }
    }
    // An entry whose value is a single SHORT or LONG; returns where that value is.
    std::size_t entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                      std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        const std::size_t at = size();
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
        return at;
    }

private:
    bool big_;
};

// Where the parts of a record are, to say what the result must be.
struct Record {
    bool big_endian;
    std::string bytes;
    std::size_t link_at;                 // IFD0's link to IFD1
    std::size_t orientation_at;          // IFD0's orientation value
    std::size_t exif_pointer_at;         // IFD0's entry value pointing to the EXIF directory
    std::size_t ifd1_begin, ifd1_end;    // IFD1's directory and its one value, together
    std::size_t thumb_at, thumb_length;  // the thumbnail
    std::size_t thumb_offset_at, thumb_length_at;  // IFD1's entry values for them
    std::size_t ifd1_link_at;
    std::size_t exif_begin, exif_end;  // the EXIF directory and its value
};

enum class Layout {
    thumbnail_at_end,     // header, IFD0, EXIF directory, IFD1, thumbnail
    thumbnail_in_middle,  // header, IFD0, IFD1, thumbnail, EXIF directory
    no_thumbnail,         // header, IFD0, EXIF directory
};

Record make_record(bool big_endian, Layout layout) {
    Record r{};
    r.big_endian = big_endian;
    Writer w(big_endian);
    w.text(big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4));
    w.u32(8);
    w.u16(3);
    const std::size_t description_at = w.entry(0x010E, 2, 24, 0);
    r.orientation_at = w.entry(0x0112, 3, 1, 6);
    r.exif_pointer_at = w.entry(0x8769, 4, 1, 0);
    r.link_at = w.size();
    w.u32(0);
    w.put(description_at, static_cast<std::uint32_t>(w.size()), 4);
    w.text("a photo, with a caption");
    w.bytes += '\0';

    const auto exif_directory = [&] {
        r.exif_begin = w.size();
        w.put(r.exif_pointer_at, static_cast<std::uint32_t>(w.size()), 4);
        w.u16(1);
        const std::size_t date_at = w.entry(0x9003, 2, 20, 0);
        w.u32(0);
        w.put(date_at, static_cast<std::uint32_t>(w.size()), 4);
        w.text("2024:05:06 07:08:09");
        w.bytes += '\0';
        r.exif_end = w.size();
    };
    const auto second_directory = [&] {
        r.ifd1_begin = w.size();
        w.put(r.link_at, static_cast<std::uint32_t>(w.size()), 4);
        w.u16(4);
        w.entry(0x0103, 3, 1, 6);
        const std::size_t resolution_at = w.entry(0x011A, 5, 1, 0);
        r.thumb_offset_at = w.entry(0x0201, 4, 1, 0);
        r.thumb_length_at = w.entry(0x0202, 4, 1, 0);
        r.ifd1_link_at = w.size();
        w.u32(0);
        w.put(resolution_at, static_cast<std::uint32_t>(w.size()), 4);
        w.u32(72);
        w.u32(1);
        r.ifd1_end = w.size();
        r.thumb_at = w.size();
        r.thumb_length = 40;
        w.put(r.thumb_offset_at, static_cast<std::uint32_t>(r.thumb_at), 4);
        w.put(r.thumb_length_at, static_cast<std::uint32_t>(r.thumb_length), 4);
        // A JPEG's start and end markers around filler. Built in place: GCC 12 warns wrongly
        // about the bounds of a sum of temporary strings here.
        std::string thumbnail(40, 'T');
        thumbnail.replace(0, 2, "\xFF\xD8");
        thumbnail.replace(38, 2, "\xFF\xD9");
        w.text(thumbnail);
    };
    if (layout == Layout::thumbnail_in_middle) {
        second_directory();
        exif_directory();
    } else {
        exif_directory();
        if (layout == Layout::thumbnail_at_end)
            second_directory();
    }
    r.bytes = w.bytes;
    return r;
}

void put32(Record& r, std::size_t at, std::uint32_t value) {
    Writer w(r.big_endian);
    w.bytes = r.bytes;
    w.put(at, value, 4);
    r.bytes = w.bytes;
}

std::string with_link_cleared(const Record& r) {
    std::string out = r.bytes;
    out.replace(r.link_at, 4, 4, '\0');
    return out;
}

std::string zeroed(std::string bytes, std::size_t begin, std::size_t end) {
    bytes.replace(begin, end - begin, end - begin, '\0');
    return bytes;
}

struct Case {
    const char* name;
    Layout layout;
    std::function<void(Record&)> spoil;  // makes the record malformed, or nothing
    std::function<std::string(const Record&)> expected;
};

const auto kCut = [](const Record& r) { return with_link_cleared(r).substr(0, r.ifd1_begin); };
const auto kZeroed = [](const Record& r) {
    return zeroed(zeroed(with_link_cleared(r), r.ifd1_begin, r.ifd1_end), r.thumb_at,
                  r.thumb_at + r.thumb_length);
};
const auto kUnchanged = [](const Record& r) { return r.bytes; };

const Case kCases[] = {
    {"no_thumbnail", Layout::no_thumbnail, {}, kUnchanged},
    {"thumbnail_at_end_cut_off", Layout::thumbnail_at_end, {}, kCut},
    {"thumbnail_in_middle_zeroed", Layout::thumbnail_in_middle, {}, kZeroed},
    {"too_short_for_a_header", Layout::thumbnail_at_end, [](Record& r) { r.bytes.resize(7); },
     kUnchanged},
    {"ifd0_beyond_the_end", Layout::thumbnail_at_end, [](Record& r) { put32(r, 4, 0xFFFFFFF0); },
     kUnchanged},
    {"ifd0_entries_beyond_the_end", Layout::thumbnail_at_end,
     [](Record& r) { r.bytes.resize(r.link_at + 2); }, kUnchanged},
    {"ifd1_beyond_the_end", Layout::thumbnail_at_end,
     [](Record& r) { put32(r, r.link_at, 0xFFFFFFFE); }, with_link_cleared},
    {"ifd1_cut_short", Layout::thumbnail_at_end,
     [](Record& r) { r.bytes.resize(r.ifd1_begin + 20); }, with_link_cleared},
    {"thumbnail_beyond_the_end", Layout::thumbnail_in_middle,
     [](Record& r) { put32(r, r.thumb_offset_at, 0xFFFFFFF0); },
     [](const Record& r) { return zeroed(with_link_cleared(r), r.ifd1_begin, r.ifd1_end); }},
    {"thumbnail_length_wraps_around", Layout::thumbnail_in_middle,
     [](Record& r) { put32(r, r.thumb_length_at, 0xFFFFFFFF); },
     [](const Record& r) { return zeroed(with_link_cleared(r), r.ifd1_begin, r.ifd1_end); }},
    {"ifd1_is_ifd0", Layout::thumbnail_at_end, [](Record& r) { put32(r, r.link_at, 8); },
     with_link_cleared},
    {"ifd1_links_back_to_ifd0", Layout::thumbnail_at_end,
     [](Record& r) { put32(r, r.ifd1_link_at, 8); }, kCut},
    {"thumbnail_over_ifd0", Layout::thumbnail_in_middle,
     [](Record& r) { put32(r, r.thumb_offset_at, 8); },
     [](const Record& r) { return zeroed(with_link_cleared(r), r.ifd1_begin, r.ifd1_end); }},
    {"exif_directory_points_to_itself", Layout::thumbnail_in_middle,
     [](Record& r) {
         // Its one entry made a pointer to the EXIF directory's own offset.
         Writer w(r.big_endian);
         w.bytes = r.bytes;
         w.put(r.exif_begin + 2, 0x8769, 2);
         w.put(r.exif_begin + 4, 4, 2);
         w.put(r.exif_begin + 6, 1, 4);
         w.put(r.exif_begin + 10, static_cast<std::uint32_t>(r.exif_begin), 4);
         r.bytes = w.bytes;
     },
     kZeroed},
    // Data of the EXIF directory after the thumbnail, which lies at the end otherwise: not cut.
    {"kept_data_after_ifd1", Layout::thumbnail_at_end,
     [](Record& r) {
         r.bytes += std::string(20, 'D');
         put32(r, r.exif_begin + 2 + 8, static_cast<std::uint32_t>(r.bytes.size() - 20));
         r.exif_end = r.bytes.size();
     },
     [](const Record& r) {
         return zeroed(zeroed(with_link_cleared(r), r.ifd1_begin, r.ifd1_end), r.thumb_at,
                       r.thumb_at + r.thumb_length);
     }},
    // Bytes after the thumbnail that no directory names (a maker's own data, found by its own
    // offsets, or padding): the record keeps its length, and they stay.
    {"unnamed_bytes_after_thumbnail", Layout::thumbnail_at_end,
     [](Record& r) { r.bytes += std::string(12, 'U'); }, kZeroed},
};

class ExifThumbnailTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(ExifThumbnailTest, IsDroppedAndEverythingElseKept) {
    const auto& [c, big_endian] = GetParam();
    Record record = make_record(big_endian, c.layout);
    if (c.spoil)
        c.spoil(record);
    const std::string result = without_exif_thumbnail(record.bytes);
    EXPECT_EQ(result, c.expected(record));
    if (record.bytes.size() >= record.orientation_at + 2) {
        EXPECT_EQ(result.substr(record.orientation_at, 2),
                  big_endian ? std::string("\0\x06", 2) : std::string("\x06\0", 2))
            << "orientation";
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ExifThumbnailTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_big_endian" : "_little_endian");
                         });

// Thousands of pointers to the EXIF directory, each to the first directory itself: each kind of
// directory below the first is looked at once, however often it is pointed to.
TEST(ExifThumbnail, RepeatedDirectoryPointersAreFollowedOnce) {
    for (const bool big_endian : {false, true}) {
        Writer w(big_endian);
        w.text(big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4));
        w.u32(8);
        constexpr std::uint32_t kEntries = 5000;
        w.u16(kEntries);
        for (std::uint32_t i = 0; i < kEntries; ++i)
            w.entry(0x8769, 4, 1, 8);
        const std::size_t second = w.size() + 4;
        w.u32(static_cast<std::uint32_t>(second));
        w.u16(0);
        w.u32(0);
        std::string expected = w.bytes.substr(0, second);
        expected.replace(second - 4, 4, 4, '\0');
        EXPECT_EQ(without_exif_thumbnail(w.bytes), expected);
    }
}

// Whatever the bytes, the result is never longer, and never reads outside them (under the
// sanitizers).
TEST(ExifThumbnail, RandomDamageNeverGrowsTheRecord) {
    std::mt19937 random(7);
    for (const bool big_endian : {false, true}) {
        for (const Layout layout : {Layout::thumbnail_at_end, Layout::thumbnail_in_middle}) {
            const std::string good = make_record(big_endian, layout).bytes;
            for (int round = 0; round < 3000; ++round) {
                std::string bytes = good.substr(0, random() % (good.size() + 1));
                const int flips = 1 + static_cast<int>(random() % 4);
                for (int i = 0; i < flips && !bytes.empty(); ++i) {
                    // Past the byte-order mark, which everything else depends on.
                    const std::size_t at = 2 + random() % (bytes.size() > 2 ? bytes.size() - 2 : 1);
                    if (at < bytes.size())
                        bytes[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
                }
                const std::string result = without_exif_thumbnail(bytes);
                ASSERT_LE(result.size(), bytes.size());
                EXPECT_EQ(result.substr(0, 8), bytes.substr(0, 8)) << "the header stays";
            }
        }
    }
}

}  // namespace
}  // namespace varnelle::test
