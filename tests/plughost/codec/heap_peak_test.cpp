// SPDX-License-Identifier: MIT
// What the codecs hold on the heap at their peak, counted by a replaced global allocator: the
// scratch a PNG band is filtered into, and a file read whole. Counted bytes, not measured memory,
// so the bounds are exact whatever else the machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec/image_file.h"
#include "codec/png_bands.h"
#include "platform/file_error.h"
#include "platform/image_source.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front, so that delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_allocation(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + (size == 0 ? 1 : size)));
    if (block == nullptr)
        throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void counted_release(void* p) noexcept {
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    live_bytes -= size;
    std::free(block);
}

// Bytes held at the peak of `work`, beyond what was held before it.
template <typename Work>
std::size_t peak_of(Work&& work) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    work();
    return peak_bytes.load() - before;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
// A replacement allocator pairs new with free by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace varnelle::test {
namespace {

using namespace plughost;

// A band of rows wider than a band's bytes is one row: its scratch is that row, not a block of
// rows that the band doesn't have. Rows of 2, 4 and 8 MiB, in bands of one row, against a band of
// many narrow rows.
TEST(HeapPeak, PngBandScratchFollowsTheBandsHeight) {
    for (const std::int32_t width : {700'000, 1'400'000, 2'800'000}) {
        const std::int32_t height = 3;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 4 * height, 0x80);
        const PixelView view{pixels.data(), width, height};
        ASSERT_EQ(png_band_rows(view, 3), 1) << width;
        const std::size_t row_bytes = 1 + std::size_t{3} * static_cast<std::size_t>(width);
        DeflatedBand band;
        const std::size_t peak = peak_of([&] { band = deflate_png_band(view, 3, 1); });
        // The row's scratch, and the deflated bytes growing by half again at most.
        EXPECT_LE(peak, 2 * row_bytes + (std::size_t{1} << 20)) << width;
        EXPECT_GT(band.bytes, 0u);
    }
}

// A file read whole is held once, in a block of its own size: never twice, in a block grown by
// doubling or a copy.
TEST(HeapPeak, FileReadWholeIsHeldOnce) {
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{3} << 20, (std::size_t{24} << 20) + 7}) {
        const std::vector<unsigned char> file(size, 0x5A);
        std::vector<unsigned char> held;
        const std::size_t peak = peak_of([&] {
            MemorySource source(file);
            held = read_whole(source, std::uint64_t{1} << 32, "too large");
        });
        EXPECT_EQ(held, file);
        EXPECT_LE(peak, size + 4096) << size;
    }
}

// A PNG of 2^29 pixels whose file ends after its header cannot hold their data, however well it
// were compressed: it is refused as cut before the 2 GiB of pixels are allocated, also with the
// budget raised to take it.
TEST(HeapPeak, PngThatCannotHoldItsDataAllocatesNothingForIt) {
    std::string file = "\x89PNG\r\n\x1A\n";
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file += static_cast<char>(value >> shift & 0xFF);
    };
    put32(13);
    const std::size_t chunk_at = file.size();
    file += "IHDR";
    put32(16384);
    put32(32768);
    file += std::string("\x08\x02\0\0\0", 5);  // 8-bit RGB
    put32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(file.data() + chunk_at), 17)));
    // An IDAT of 64 KiB promised: less than 1/1032 of 1.5 GiB of samples.
    put32(64 << 10);
    file += "IDAT";
    std::string error;
    const std::size_t peak = peak_of([&] {
        try {
            const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
            decode_image(std::span(bytes, file.size()), nullptr, {std::uint64_t{1} << 29});
        } catch (const FileError& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "file is truncated");
    EXPECT_LT(peak, std::size_t{1} << 20);
}

}  // namespace
}  // namespace varnelle::test
