// SPDX-License-Identifier: MIT
#include "codec/exif_thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/byte_order.h"

namespace varnelle::plughost {
namespace {

struct Range {
    std::uint64_t begin, end;
    bool overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;
constexpr std::uint16_t kExifDirectory = 0x8769;
constexpr std::uint16_t kGpsDirectory = 0x8825;
constexpr std::uint16_t kInteroperabilityDirectory = 0xA005;

// The record's bytes read in its byte order; every read is checked against its size.
class Tiff {
public:
    explicit Tiff(std::string& bytes)
        : bytes_(bytes), order_(bytes.starts_with("MM") ? ByteOrder::big : ByteOrder::little) {}

    std::uint64_t size() const { return bytes_.size(); }

    bool has(std::uint64_t at, std::uint64_t count) const {
        return at <= size() && count <= size() - at;
    }
    std::uint32_t get(std::uint64_t at, std::size_t count) const {
        return read_unsigned(reinterpret_cast<const unsigned char*>(bytes_.data()) + at, count,
                             order_);
    }
    void put(std::uint64_t at, std::size_t count, std::uint32_t value) {
        write_unsigned(reinterpret_cast<unsigned char*>(bytes_.data()) + at, count, value, order_);
    }
    void zero(const Range& range) {
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(range.begin),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(range.end), '\0');
    }

private:
    std::string& bytes_;
    ByteOrder order_;
};

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint64_t at;  // of the entry
};

struct Directory {
    Range range;  // the count, the entries and the link to the next directory
    std::vector<Entry> entries;
    std::vector<Range> values;  // those too large for an entry's four bytes, within the record
};

std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;  // bytes, text, signed bytes, undefined
        case 3:
        case 8:
            return 2;  // shorts
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // longs, floats, directory offsets
        case 5:
        case 10:
        case 12:
            return 8;  // rationals, doubles
        default:
            return 0;
    }
}

bool read_directory(const Tiff& tiff, std::uint64_t at, Directory& directory) {
    if (!tiff.has(at, 2))
        return false;
    const std::uint64_t count = tiff.get(at, 2);
    if (!tiff.has(at, 2 + 12 * count + 4))
        return false;
    directory.range = {at, at + 2 + 12 * count + 4};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = at + 2 + 12 * i;
        const Entry e{static_cast<std::uint16_t>(tiff.get(entry, 2)),
                      static_cast<std::uint16_t>(tiff.get(entry + 2, 2)), tiff.get(entry + 4, 4),
                      entry};
        directory.entries.push_back(e);
        const std::uint64_t bytes = type_size(e.type) * e.count;
        const std::uint64_t value_at = tiff.get(entry + 8, 4);
        if (bytes > 4 && tiff.has(value_at, bytes))
            directory.values.push_back({value_at, value_at + bytes});
    }
    return true;
}

// A single SHORT or LONG held in the entry itself.
bool number_of(const Tiff& tiff, const Entry& entry, std::uint64_t& value) {
    if (entry.count != 1 || (entry.type != 3 && entry.type != 4))
        return false;
    value = tiff.get(entry.at + 8, entry.type == 3 ? 2 : 4);
    return true;
}

// What a directory occupies, its values included.
void keep(const Directory& directory, std::vector<Range>& kept) {
    kept.push_back(directory.range);
    kept.insert(kept.end(), directory.values.begin(), directory.values.end());
}

// The directory that the first entry with this tag points to, if it is one.
bool below(const Tiff& tiff, const Directory& directory, std::uint16_t tag, Directory& found) {
    for (const Entry& entry : directory.entries) {
        if (entry.tag == tag) {
            std::uint64_t at = 0;
            return number_of(tiff, entry, at) && read_directory(tiff, at, found);
        }
    }
    return false;
}

// What the first directory, the EXIF and GPS directories it points to, and the interoperability
// directory the EXIF one points to occupy: nothing of it may change. Only these, each found once,
// so that no arrangement of pointers, looped or repeated, makes more of them.
std::vector<Range> kept_ranges(const Tiff& tiff, const Directory& first) {
    std::vector<Range> kept{{0, 8}};
    keep(first, kept);
    Directory exif;
    if (below(tiff, first, kExifDirectory, exif)) {
        keep(exif, kept);
        Directory interoperability;
        if (below(tiff, exif, kInteroperabilityDirectory, interoperability))
            keep(interoperability, kept);
    }
    Directory gps;
    if (below(tiff, first, kGpsDirectory, gps))
        keep(gps, kept);
    return kept;
}

}  // namespace

std::string without_exif_thumbnail(std::string exif) {
    Tiff tiff(exif);
    Directory first;
    if (!tiff.has(0, 8) || !read_directory(tiff, tiff.get(4, 4), first))
        return exif;
    const std::uint64_t link = first.range.end - 4;
    const std::uint64_t second_at = tiff.get(link, 4);
    // A link inside the header would be the header's own offset of the first directory.
    if (second_at == 0 || link < 8)
        return exif;
    tiff.put(link, 4, 0);

    const std::vector<Range> kept = kept_ranges(tiff, first);
    Directory second;
    if (!read_directory(tiff, second_at, second))
        return exif;
    std::vector<Range> dropped{second.range};
    dropped.insert(dropped.end(), second.values.begin(), second.values.end());
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool has_offset = false;
    bool has_length = false;
    for (const Entry& entry : second.entries) {
        if (entry.tag == kThumbnailOffset)
            has_offset = number_of(tiff, entry, offset);
        if (entry.tag == kThumbnailLength)
            has_length = number_of(tiff, entry, length);
    }
    if (has_offset && has_length && tiff.has(offset, length))
        dropped.push_back({offset, offset + length});
    // Where the second directory shares bytes with what is kept, the record is malformed; the
    // kept side wins.
    std::erase_if(dropped, [&](const Range& range) {
        return range.begin == range.end ||
               std::ranges::any_of(kept, [&](const Range& k) { return k.overlaps(range); });
    });
    if (dropped.empty())
        return exif;

    // Cut off when the dropped pieces, end to end, run to the end of the record and nothing kept
    // lies beyond where they start.
    std::ranges::sort(dropped, {}, &Range::begin);
    const std::uint64_t start = dropped.front().begin;
    std::uint64_t covered = start;
    for (const Range& range : dropped) {
        if (range.begin > covered)
            break;
        covered = std::max(covered, range.end);
    }
    const bool kept_beyond =
        std::ranges::any_of(kept, [&](const Range& k) { return k.end > start; });
    if (covered == tiff.size() && !kept_beyond) {
        exif.resize(start);
        return exif;
    }
    for (const Range& range : dropped)
        tiff.zero(range);
    return exif;
}

std::string exif_upright(std::string exif) {
    Tiff tiff(exif);
    Directory first;
    if (!tiff.has(0, 8) || !read_directory(tiff, tiff.get(4, 4), first))
        return exif;
    for (const Entry& entry : first.entries) {
        if (entry.tag == kOrientation && entry.type == 3 && entry.count == 1)
            tiff.put(entry.at + 8, 2, 1);
    }
    return exif;
}

}  // namespace varnelle::plughost
