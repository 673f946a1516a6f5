// SPDX-License-Identifier: MIT
// The boxes are read as libheif 1.15 reads them, so that the canvases and references found are the
// ones it takes: box headers with 64-bit sizes and 'uuid' types, the first 'iloc', 'idat', 'iinf'
// and 'iref' of a 'meta', items of 'infe' version 2 and 3 (the first entry of an ID), 'iloc'
// versions 0 to 2, data in the file (construction method 0) or in 'idat' (1), the extents of an
// item joined.
#include "codec/heif_derived.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace varnelle::plughost {
namespace {

// Beyond these, libheif refuses the file (it takes 20,001 items and children, 32 extents an item):
// nothing past them is decoded, and reading them would only cost time.
constexpr std::uint64_t kMostItems = 65536;
constexpr std::uint64_t kMostExtents = 256;
// A grid takes at most 256 x 256 tiles; references beyond these are not worth following.
constexpr std::size_t kMostReferences = std::size_t{1} << 20;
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

struct BoxHeader {
    std::uint64_t size = 0;  // header included
    std::uint32_t type = 0;
};

// A box's header at the cursor: a 64-bit size follows when the 32-bit one is 1, and a 'uuid' type
// its 16-byte extended type.
BoxHeader read_box_header(Cursor& in) {
    BoxHeader header{in.read(4), static_cast<std::uint32_t>(in.read(4))};
    if (header.size == 1)
        header.size = in.read(8);
    if (header.type == fourcc("uuid")) {
        in.read(8);
        in.read(8);
    }
    return header;
}

// Calls each(box) for the boxes in [at, end) in order, up to one whose header is cut or whose size
// runs past the end, where libheif stops too; each returns false to stop.
template <typename Each>
void for_each_box(std::span<const unsigned char> file, std::size_t at, std::size_t end,
                  Each&& each) {
    while (end - at >= 8) {
        Cursor in(file, at, end);
        const auto [size, type] = read_box_header(in);
        const std::size_t header_size = in.at() - at;
        if (in.failed() || size < header_size || size > end - at)
            return;
        const Box box{type, in.at(), at + static_cast<std::size_t>(size), size};
        if (!each(box))
            return;
        at = box.end;
    }
}

struct Item {
    std::uint64_t id = 0;
    std::uint32_t type = 0;
};

bool is_image(std::uint32_t type) {
    return type == fourcc("hvc1") || type == fourcc("av01") || type == fourcc("vvc1") ||
           type == fourcc("grid") || type == fourcc("iden") || type == fourcc("iovl");
}

bool is_derived(std::uint32_t type) {
    return type == fourcc("grid") || type == fourcc("iden") || type == fourcc("iovl");
}

// The items that the 'iinf' box lists, sorted by ID, each of the type its first entry gives, as
// libheif keeps them; nullopt if it holds more than libheif takes.
std::optional<std::vector<Item>> items_of(std::span<const unsigned char> file, const Box& iinf) {
    Cursor header(file, iinf.begin, iinf.end);
    const std::uint64_t version = header.read(1);
    header.read(3);
    header.read(version > 0 ? 4 : 2);  // the entry count: libheif reads every child regardless
    if (header.failed())
        return std::nullopt;
    std::vector<Item> items;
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
        // Versions 0 and 1 name no item type: such an item is no image.
        if (infe_version < 2)
            return true;
        const std::uint64_t id = infe.read(infe_version == 2 ? 2 : 4);
        infe.read(2);  // protection index
        const auto type = static_cast<std::uint32_t>(infe.read(4));
        if (!infe.failed())
            items.push_back({id, type});
        return true;
    });
    if (too_many)
        return std::nullopt;
    std::ranges::stable_sort(items, {}, &Item::id);
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.id == b.id; }),
                items.end());
    return items;
}

const Item* find_item(const std::vector<Item>& items, std::uint64_t id) {
    const auto found = std::ranges::lower_bound(items, id, {}, &Item::id);
    return found != items.end() && found->id == id ? &*found : nullptr;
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

// The canvases of the grids and overlays among `items`, found through the 'iloc' box: the first
// location of each item's ID is the one libheif reads.
void add_canvases(std::span<const unsigned char> file, const Box& iloc,
                  const std::optional<Box>& idat, const std::vector<Item>& items,
                  std::vector<HeifCanvas>& canvases) {
    std::vector<bool> located(items.size(), false);
    Cursor in(file, iloc.begin, iloc.end);
    const std::uint64_t version = in.read(1);
    in.read(3);
    const std::uint64_t sizes = in.read(2);
    const std::size_t offset_size = field_size(sizes >> 12 & 0xF);
    const std::size_t length_size = field_size(sizes >> 8 & 0xF);
    const std::size_t base_offset_size = field_size(sizes >> 4 & 0xF);
    const std::size_t index_size = version > 1 ? field_size(sizes & 0xF) : 0;
    const std::uint64_t locations = in.read(version < 2 ? 2 : 4);
    if (in.failed() || locations > kMostItems)
        return;
    for (std::uint64_t location = 0; location < locations; ++location) {
        const std::uint64_t id = in.read(version < 2 ? 2 : 4);
        const std::uint64_t method = version >= 1 ? in.read(2) & 0xF : 0;
        in.read(2);  // data reference index
        const std::uint64_t base = in.read(base_offset_size);
        const std::uint64_t extents = in.read(2);
        if (in.failed() || extents > kMostExtents)
            return;
        const Item* item = find_item(items, id);
        const auto index = static_cast<std::size_t>(item - items.data());
        const bool wanted = item != nullptr && !located[index] &&
                            (item->type == fourcc("grid") || item->type == fourcc("iovl"));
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
        if (const std::optional<HeifCanvas> canvas = canvas_of(data, item->type == fourcc("iovl")))
            canvases.push_back(*canvas);
    }
}

using References = std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>>;

// For each derived image among `items`, the items its first 'dimg' reference takes, as libheif
// reads them from the 'iref' box: each reference's own box header is read and its size ignored.
// Empty if libheif can't read the box (and then refuses the file); fault set if it holds more
// references than are worth reading.
References references_of(std::span<const unsigned char> file, const Box& iref,
                         const std::vector<Item>& items, std::string& fault) {
    References references;
    std::vector<bool> taken(items.size(), false);
    std::size_t kept = 0;
    Cursor in(file, iref.begin, iref.end);
    const std::size_t id_size = in.read(1) == 0 ? 2 : 4;
    in.read(3);
    while (!in.failed() && in.at() < iref.end) {
        const std::uint32_t type = read_box_header(in).type;
        const std::uint64_t from = in.read(id_size);
        const std::uint64_t count = in.read(2);
        std::vector<std::uint64_t> to;
        for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
            to.push_back(in.read(id_size));
            if (in.at() == iref.end)
                break;
        }
        if (in.failed())
            return {};
        const Item* item = find_item(items, from);
        if (type != fourcc("dimg") || item == nullptr || !is_derived(item->type))
            continue;
        const auto index = static_cast<std::size_t>(item - items.data());
        if (taken[index])
            continue;
        taken[index] = true;
        kept += to.size();
        if (kept > kMostReferences) {
            fault = "more than " + std::to_string(kMostReferences) + " references between images";
            return {};
        }
        references.emplace_back(from, std::move(to));
    }
    return references;
}

// Why the derived images of one meta box must not be decoded, or "": the references are followed
// from each image in turn, depth first, without recursion.
std::string derivation_fault(const std::vector<Item>& items, References references) {
    for (const auto& [from, to] : references) {
        for (const std::uint64_t id : to) {
            const Item* target = find_item(items, id);
            if (target == nullptr || !is_image(target->type))
                return "derived image " + std::to_string(from) + " takes item " +
                       std::to_string(id) + ", which is no image";
        }
    }
    std::ranges::sort(references, {}, &References::value_type::first);
    enum class State : std::uint8_t { unseen, open, done };
    std::vector<State> state(references.size(), State::unseen);
    // The nesting below each image: 1 for a grid of coded tiles.
    std::vector<std::size_t> depth(references.size(), 1);
    struct Frame {
        std::size_t image;
        std::size_t next = 0;  // the next reference to follow
    };
    std::vector<Frame> path;
    const std::string too_deep =
        "derived images nested more than " + std::to_string(kMostHeifDerivationDepth) + " deep";
    for (std::size_t root = 0; root < references.size(); ++root) {
        if (state[root] != State::unseen)
            continue;
        state[root] = State::open;
        path.push_back({root});
        while (!path.empty()) {
            const std::size_t image = path.back().image;
            const std::vector<std::uint64_t>& to = references[image].second;
            if (path.back().next == to.size()) {
                state[image] = State::done;
                path.pop_back();
                if (!path.empty()) {
                    std::size_t& above = depth[path.back().image];
                    above = std::max(above, depth[image] + 1);
                    if (above > kMostHeifDerivationDepth)
                        return too_deep;
                }
                continue;
            }
            const std::uint64_t id = to[path.back().next++];
            const auto found =
                std::ranges::lower_bound(references, id, {}, &References::value_type::first);
            // A coded image, or a derived one that references nothing (libheif refuses it).
            if (found == references.end() || found->first != id)
                continue;
            const auto below = static_cast<std::size_t>(found - references.begin());
            if (state[below] == State::open)
                return "derived image " + std::to_string(id) +
                       " takes itself, through a cycle of references";
            if (state[below] == State::done) {
                depth[image] = std::max(depth[image], depth[below] + 1);
                if (depth[image] > kMostHeifDerivationDepth)
                    return too_deep;
                continue;
            }
            state[below] = State::open;
            path.push_back({below});
            if (path.size() > kMostHeifDerivationDepth)
                return too_deep;
        }
    }
    return "";
}

void read_meta(std::span<const unsigned char> file, const Box& meta, HeifDerived& derived) {
    // A full box: version and flags before its children.
    if (meta.end - meta.begin < 4)
        return;
    std::optional<Box> iloc;
    std::optional<Box> idat;
    std::optional<Box> iinf;
    std::optional<Box> iref;
    // libheif takes the first of each.
    for_each_box(file, meta.begin + 4, meta.end, [&](const Box& box) {
        for (auto [type, kept] :
             {std::pair{fourcc("iloc"), &iloc}, std::pair{fourcc("idat"), &idat},
              std::pair{fourcc("iinf"), &iinf}, std::pair{fourcc("iref"), &iref}}) {
            if (box.type == type && !*kept)
                *kept = box;
        }
        return true;
    });
    if (!iinf)
        return;
    const std::optional<std::vector<Item>> items = items_of(file, *iinf);
    if (!items)
        return;
    if (iloc)
        add_canvases(file, *iloc, idat, *items, derived.canvases);
    if (iref && derived.fault.empty()) {
        References references = references_of(file, *iref, *items, derived.fault);
        if (derived.fault.empty())
            derived.fault = derivation_fault(*items, std::move(references));
    }
}

}  // namespace

HeifDerived read_heif_derived(std::span<const unsigned char> file) {
    HeifDerived derived;
    // libheif takes the last top-level meta; each is read, which holds whichever it takes.
    for_each_box(file, 0, file.size(), [&](const Box& box) {
        if (box.type == fourcc("meta"))
            read_meta(file, box, derived);
        return true;
    });
    return derived;
}

}  // namespace varnelle::plughost
