// SPDX-License-Identifier: MIT
// Fuzzes Process through a plug-in object with fuzzer-chosen colour bits (NaN, infinities, huge,
// negative), sizes (zero, negative, odd, extreme) and pixel bytes, and compares every destination
// pixel with the scalar reference kernel: colour bytes equal, alpha untouched. Whatever kernel
// process_image picks at run time is what gets checked. Buffers end against an inaccessible page
// (overruns fault) and are also passed as exact-size heap blocks (AddressSanitizer sees both ends).
//
// Input: byte 0 mode (bit 0 in place, bit 1 extreme sizes, bit 2 swaps them), bytes 1-8 the bits
// of `value` (little-endian), byte 9 width, byte 10 height, the rest pixel bytes, repeated to fill
// the source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "filter/filter.h"
#include "support/guarded_memory.h"
#include "varnelle/exports.h"

namespace {

using varnelle::filter::kPixelBytes;

constexpr std::size_t kHeaderBytes = 11;

// Sizes stay small so each input runs fast; ranges include zero and negatives.
constexpr int kMaxWidth = 67;  // odd, and past two vectors of any width
constexpr int kMaxHeight = 8;

// Sizes whose image is empty however large the other side: no buffer byte may be touched.
constexpr std::int32_t kExtremes[] = {std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      -1,
                                      0,
                                      1 << 29,
                                      1};
constexpr std::int32_t kNonPositive[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, -65536};

struct Input {
    bool in_place = false;
    double value = 0.0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* pixels = nullptr;
    std::size_t pixel_bytes = 0;
};

Input decode(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    Input in;
    in.in_place = (header[0] & 1) != 0;
    std::memcpy(&in.value, header + 1, sizeof in.value);
    if ((header[0] & 2) != 0) {
        in.width = kExtremes[header[9] % std::size(kExtremes)];
        in.height = kNonPositive[header[10] % std::size(kNonPositive)];
        if ((header[0] & 4) != 0) {
            std::swap(in.width, in.height);
        }
    } else {
        in.width = header[9] % (kMaxWidth + 5) - 4;
        in.height = header[10] % (kMaxHeight + 3) - 2;
    }
    if (size > kHeaderBytes) {
        in.pixels = data + kHeaderBytes;
        in.pixel_bytes = size - kHeaderBytes;
    }
    return in;
}

[[noreturn]] void fail(const char* what, std::size_t pixel, const Input& in) {
    std::fprintf(stderr, "%s at pixel %zu: %d x %d, value %a, %s\n", what, pixel, in.width,
                 in.height, in.value, in.in_place ? "in place" : "separate buffers");
    std::abort();
}

// Runs Process on `destination` (already holding its prior bytes) and `source`, and checks the
// result against `expected` (colour bytes) and `prior` (alpha).
void check_process(IPlugin& plugin, std::uint8_t* destination, const std::uint8_t* source,
                   const Input& in, const std::vector<std::uint8_t>& expected,
                   const std::vector<std::uint8_t>& prior) {
    PluginParameter record;
    std::memset(&record, 0xA5, sizeof record);
    record.value = in.value;
    const PluginParameter record_before = record;
    plugin.Process(destination, source, in.width, in.height, &record);
    if (std::memcmp(&record, &record_before, sizeof record) != 0) {
        fail("the record was written", 0, in);
    }
    for (std::size_t i = 0; i < expected.size(); i += kPixelBytes) {
        if (std::memcmp(destination + i, expected.data() + i, 3) != 0) {
            fail("colour differs from the scalar kernel", i / kPixelBytes, in);
        }
        if (destination[i + 3] != prior[i + 3]) {
            fail("alpha changed", i / kPixelBytes, in);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = decode(data, size);
    IPlugin* plugin = Create_Plugin();

    if (in.width <= 0 || in.height <= 0) {
        // Both buffers point at an inaccessible page: any access faults.
        varnelle::test::GuardedBuffer nothing(0);
        check_process(*plugin, nothing.data(), nothing.data(), in, {}, {});
        Release_Plugin(plugin);
        return 0;
    }

    const std::size_t bytes =
        static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height) * kPixelBytes;
    std::vector<std::uint8_t> source(bytes, 0);
    std::vector<std::uint8_t> prior(bytes, 0);
    for (std::size_t i = 0; i < bytes && in.pixel_bytes > 0; ++i) {
        source[i] = in.pixels[i % in.pixel_bytes];
        // A different arrangement of the same bytes, so prior destination bytes and alpha vary.
        prior[i] = static_cast<std::uint8_t>(in.pixels[(bytes - 1 - i) % in.pixel_bytes] ^ 0x5C);
    }
    if (in.in_place) {
        prior = source;
    }
    std::vector<std::uint8_t> expected = prior;
    varnelle::filter::process_scalar(expected.data(), source.data(), bytes / kPixelBytes,
                                     varnelle::filter::tint_from_value(in.value));

    // Against the guard page.
    varnelle::test::GuardedBuffer guarded_destination(bytes);
    varnelle::test::GuardedBuffer guarded_source(bytes);
    std::memcpy(guarded_destination.data(), prior.data(), bytes);
    std::memcpy(guarded_source.data(), source.data(), bytes);
    check_process(*plugin, guarded_destination.data(),
                  in.in_place ? guarded_destination.data() : guarded_source.data(), in, expected,
                  prior);

    // In exact-size heap blocks.
    auto* heap_destination = new std::uint8_t[bytes];
    auto* heap_source = new std::uint8_t[bytes];
    std::memcpy(heap_destination, prior.data(), bytes);
    std::memcpy(heap_source, source.data(), bytes);
    check_process(*plugin, heap_destination, in.in_place ? heap_destination : heap_source, in,
                  expected, prior);
    delete[] heap_destination;
    delete[] heap_source;

    Release_Plugin(plugin);
    return 0;
}
