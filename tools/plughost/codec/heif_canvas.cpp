// SPDX-License-Identifier: MIT
// The boxes are read as libheif 1.15 reads them, so that the canvas found is the one it allocates:
// box headers with 64-bit sizes and 'uuid' types, the first 'iloc', 'idat' and 'iinf' of a 'meta',
// items of 'infe' version 2 and 3, 'iloc' versions 0 to 2, data in the file (construction method
// 0) or in 'idat' (1), the extents of an item joined.
#include "codec/heif_canvas.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace varnelle::plughost {
namespace {

// Beyond these, libheif refuses the file (it takes 20,001 items and children, 32 extents an item):
// nothing past them is decoded, and reading them would only cost time.
constexpr std::uint64_t kMostItems = 65536;
constexpr std::uint64_t kMostExtents = 256;
// The bytes of an item's data that say its canvas: an overlay's with 32-bit fields.
constexpr std::size_t kDescriptorBytes = 18;

constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(name[2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(name[3])};
}

// Big-endian fields read in order from [at, end) of the file; a read past the end fails the cursor
// and gives 0, as does every read after it.
class Cursor {
public:
    Cursor(std::span<const unsigned char> file, std::size_t at, std::size_t end)
        : file_(file), at_(at), end_(end) {}

    // The next `size` bytes, 0 to 8 of them.
    std::uint64_t read(std::size_t size) {
        if (failed_ || size > end_ - at_) {
            failed_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | file_[at_++];
        return value;
    }

    bool failed() const { return failed_; }
    std::size_t at() const { return at_; }

private:
    std::span<const unsigned char> file_;
    std::size_t at_;
    std::size_t end_;
    bool failed_ = false;
};

struct Box {
    std::uint32_t type = 0;
    std::size_t begin = 0;  // of its payload, past the header
    std::size_t end = 0;
    std::uint64_t size = 0;  // header included
};

// Calls each(box) for the boxes in [at, end) in order, up to one whose header is cut or whose size
// runs past the end, where libheif stops too; each returns false to stop.
template <typename Each>
void for_each_box(std::span<const unsigned char> file, std::size_t at, std::size_t end,
                  Each&& each) {
    while (end - at >= 8) {
        Cursor header(file, at, end);
        std::uint64_t size = header.read(4);
        const auto type = static_cast<std::uint32_t>(header.read(4));
        if (size == 1)
            size = header.read(8);
        if (type == fourcc("uuid")) {
            header.read(8);
            header.read(8);
        }
        const std::size_t header_size = header.at() - at;
        if (header.failed() || size < header_size || size > end - at)
            return;
        const Box box{type, header.at(), at + static_cast<std::size_t>(size), size};
        if (!each(box))
            return;
        at = box.end;
    }
}

struct Derived {
    std::uint64_t id = 0;
    bool overlay = false;
};

// The grid and overlay items that the 'iinf' box lists, by ID; empty if it holds more than libheif
// takes.
std::vector<Derived> derived_items(std::span<const unsigned char> file, const Box& iinf) {
    Cursor header(file, iinf.begin, iinf.end);
    const std::uint64_t version = header.read(1);
    header.read(3);
    header.read(version > 0 ? 4 : 2);  // the entry count: libheif reads every child regardless
    if (header.failed())
        return {};
    std::vector<Derived> derived;
    std::uint64_t children = 0;
    bool too_many = false;
    for_each_box(file, header.at(), iinf.end, [&](const Box& box) {
        if (++children > kMostItems) {
            too_many = true;
            return false;
        }
        if (box.type != fourcc("infe"))
            return true;
        Cursor infe(file, box.begin, box.end);
        const std::uint64_t infe_version = infe.read(1);
        infe.read(3);
        // Versions 0 and 1 name no item type.
        if (infe_version < 2)
            return true;
        const std::uint64_t id = infe.read(infe_version == 2 ? 2 : 4);
        infe.read(2);  // protection index
        const std::uint64_t type = infe.read(4);
        if (!infe.failed() && (type == fourcc("grid") || type == fourcc("iovl")))
            derived.push_back({id, type == fourcc("iovl")});
        return true;
    });
    if (too_many)
        return {};
    return derived;
}

// libheif reads a field of 4 or 8 bytes and takes any other size as 0.
std::size_t field_size(std::uint64_t nibble) { return nibble == 4 || nibble == 8 ? nibble : 0; }

// The first bytes of an item's data, its extents joined.
struct Descriptor {
    std::array<unsigned char, kDescriptorBytes> bytes{};
    std::size_t size = 0;  // up to kDescriptorBytes of them
    bool readable = true;

    void append(std::span<const unsigned char> file, std::size_t at, std::uint64_t length) {
        const std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kDescriptorBytes - size));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), taken, bytes.begin() + size);
        size += taken;
    }
};

std::optional<HeifCanvas> canvas_of(const Descriptor& data, bool overlay) {
    if (!data.readable)
        return std::nullopt;
    Cursor field({data.bytes.data(), data.size}, 0, data.size);
    const std::uint64_t version = field.read(1);
    const bool wide = (field.read(1) & 1) != 0;
    if (overlay) {
        if (version != 0)
            return std::nullopt;  // libheif knows no other
        field.read(8);            // the fill colour, 16 bits a channel
    } else {
        field.read(2);  // rows and columns, less one each
    }
    const std::uint64_t width = field.read(wide ? 4 : 2);
    const std::uint64_t height = field.read(wide ? 4 : 2);
    if (field.failed() || width == 0 || height == 0)
        return std::nullopt;
    return HeifCanvas{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The canvases of `derived`, found through the 'iloc' box: the first location of each item's ID
// is the one libheif reads.
void add_canvases(std::span<const unsigned char> file, const Box& iloc,
                  const std::optional<Box>& idat, std::vector<Derived> derived,
                  std::vector<HeifCanvas>& canvases) {
    std::ranges::sort(derived, {}, &Derived::id);
    std::vector<bool> located(derived.size(), false);
    Cursor in(file, iloc.begin, iloc.end);
    const std::uint64_t version = in.read(1);
    in.read(3);
    const std::uint64_t sizes = in.read(2);
    const std::size_t offset_size = field_size(sizes >> 12 & 0xF);
    const std::size_t length_size = field_size(sizes >> 8 & 0xF);
    const std::size_t base_offset_size = field_size(sizes >> 4 & 0xF);
    const std::size_t index_size = version > 1 ? field_size(sizes & 0xF) : 0;
    const std::uint64_t items = in.read(version < 2 ? 2 : 4);
    if (in.failed() || items > kMostItems)
        return;
    for (std::uint64_t item = 0; item < items; ++item) {
        const std::uint64_t id = in.read(version < 2 ? 2 : 4);
        const std::uint64_t method = version >= 1 ? in.read(2) & 0xF : 0;
        in.read(2);  // data reference index
        const std::uint64_t base = in.read(base_offset_size);
        const std::uint64_t extents = in.read(2);
        if (in.failed() || extents > kMostExtents)
            return;
        const auto found = std::ranges::lower_bound(derived, id, {}, &Derived::id);
        const auto index = static_cast<std::size_t>(found - derived.begin());
        const bool wanted = found != derived.end() && found->id == id && !located[index];
        Descriptor data;
        for (std::uint64_t extent = 0; extent < extents; ++extent) {
            in.read(index_size);
            const std::uint64_t offset = in.read(offset_size);
            const std::uint64_t length = in.read(length_size);
            if (in.failed())
                return;
            if (!wanted || !data.readable)
                continue;
            if (method == 0) {
                // Outside the file, libheif refuses the item.
                if (base > file.size() || offset > file.size() - base ||
                    length > file.size() - base - offset) {
                    data.readable = false;
                    continue;
                }
                data.append(file, static_cast<std::size_t>(base + offset), length);
            } else if (method == 1 && idat) {
                // libheif bounds a read from idat by its size, header included, and leaves an
                // extent it can't read out, going on with the next.
                const std::uint64_t start = base + offset;
                if (base > idat->size || offset > idat->size - base ||
                    length > idat->size - start || idat->begin + start + length > file.size())
                    continue;
                data.append(file, idat->begin + static_cast<std::size_t>(start), length);
            } else {
                data.readable = false;
            }
        }
        if (!wanted)
            continue;
        located[index] = true;
        if (const std::optional<HeifCanvas> canvas = canvas_of(data, found->overlay))
            canvases.push_back(*canvas);
    }
}

void add_meta_canvases(std::span<const unsigned char> file, const Box& meta,
                       std::vector<HeifCanvas>& canvases) {
    // A full box: version and flags before its children.
    if (meta.end - meta.begin < 4)
        return;
    std::optional<Box> iloc;
    std::optional<Box> idat;
    std::optional<Box> iinf;
    for_each_box(file, meta.begin + 4, meta.end, [&](const Box& box) {
        for (auto [type, kept] :
             {std::pair{fourcc("iloc"), &iloc}, std::pair{fourcc("idat"), &idat},
              std::pair{fourcc("iinf"), &iinf}}) {
            if (box.type == type && !*kept)
                *kept = box;
        }
        return true;
    });
    if (!iloc || !iinf)
        return;
    std::vector<Derived> derived = derived_items(file, *iinf);
    if (!derived.empty())
        add_canvases(file, *iloc, idat, std::move(derived), canvases);
}

}  // namespace

std::vector<HeifCanvas> heif_canvases(std::span<const unsigned char> file) {
    std::vector<HeifCanvas> canvases;
    // libheif takes the last top-level meta; each is read, which holds whichever it takes.
    for_each_box(file, 0, file.size(), [&](const Box& box) {
        if (box.type == fourcc("meta"))
            add_meta_canvases(file, box, canvases);
        return true;
    });
    return canvases;
}

}  // namespace varnelle::plughost
