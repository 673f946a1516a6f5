// SPDX-License-Identifier: MIT
// Fuzzes plughost's image loading: the input is the content of an image file, run through the
// same decode_image that read_image calls (format from the first bytes, PNG, JPEG, WebP, BMP, GIF,
// TIFF or HEIF decoded into BGRA with its EXIF and ICC metadata, the size checks before
// allocating). Built as webp_load_fuzzer, bmp_load_fuzzer, gif_load_fuzzer, tiff_load_fuzzer or
// heif_load_fuzzer (HEIC and AVIF), with VARNELLE_FUZZ_ONLY the format's id in the table of
// formats, it takes files of that format alone, from a corpus of its own, so that all its time goes
// to that reader. Each input must give an image or a FileError; a crash, a sanitizer report,
// another exception, or an image breaking the checks below aborts.
//
// PNG chunks carry a CRC that libpng checks first, so nearly every mutation of a chunk, IHDR's
// size fields included, would be refused before any decoding; the CRCs are recomputed before
// decoding so mutations reach the decoder and the size checks. JPEG has no checksum to repair. A
// WebP file's RIFF header states its size, which is set to the input's, so that a mutation that
// adds or removes bytes is not merely a cut file.
//
// Every image must be within the decoded-size budget of an input of its size. scripts/fuzz.sh
// runs this on inputs of at most 64 KiB, which that budget lets decode to 2^26 pixels, with
// -malloc_limit_mb set from it: 8 bytes a pixel (16-bit RGBA samples, the widest a decoder holds)
// is a 512 MiB block, so any single allocation above that is one the budget let through by
// mistake, a bomb. -rss_limit_mb=3072 leaves room for the image, a decoder's planes beside it,
// their AddressSanitizer shadow (an eighth) and the decoders' own working memory; anything beyond
// is a leak or an allocation that grows with something other than the image's size.
//
// libpng, libjpeg and zlib are not instrumented, so libFuzzer sees only the host's few branches and
// would keep hardly any input. Each outcome (the error message without its numbers, or the
// decoded image's format and size class) therefore also marks a counter that libFuzzer reads as
// coverage, so an input that reaches a new error path in a decoder is kept and mutated further.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "codec/decode_budget.h"
#include "codec/image_file.h"

namespace {

using varnelle::plughost::FileError;
using varnelle::plughost::Image;
using varnelle::plughost::ImageFormat;
using varnelle::plughost::kMaxPixels;

[[noreturn]] void fail(const char* what, const Image& image) {
    std::fprintf(stderr, "%s: %d x %d\n", what, image.width, image.height);
    std::abort();
}

// gcc says AddressSanitizer is on one way, clang 14 another.
#if defined(__SANITIZE_ADDRESS__)
#define VARNELLE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNELLE_ASAN 1
#endif
#endif

#ifdef VARNELLE_ASAN
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
}
#endif

// The largest block allocated while decoding the current input (known under AddressSanitizer).
std::size_t largest_allocation = 0;

// An input whose image takes more than this costs up to half a second under AddressSanitizer, which
// poisons the shadow of the whole block when it is freed. Such inputs are still run and checked
// but not kept for their outcome alone, so the fuzzer does not spend its time mutating them.
constexpr std::size_t kQuickBytes = std::size_t{64} << 20;

void watch_allocations() {
#ifdef VARNELLE_ASAN
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t size) {
            largest_allocation = std::max(largest_allocation, size);
        },
        [](const volatile void*) {});
    (void)installed;
#endif
}

// Invariants of every decoded image; a JPEG has no alpha, so each of its pixels gets 255, which
// also shows the decoder wrote the whole buffer.
void check(const Image& image, bool opaque, std::size_t input_bytes) {
    if (image.width <= 0 || image.height <= 0)
        fail("image without pixels", image);
    const auto pixels =
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    if (pixels > kMaxPixels)
        fail("image above 2^29 pixels", image);
    if (pixels > varnelle::plughost::DecodeBudget({}, input_bytes).pixels())
        fail("image beyond the decoded-size budget of its input", image);
    if (!image.pixels)
        fail("image without a buffer", image);
    const std::size_t bytes = image.stride() * static_cast<std::size_t>(image.height);
    if (image.stride() != static_cast<std::size_t>(image.width) * 4)
        fail("wrong stride", image);
#ifdef VARNELLE_ASAN
    if (__sanitizer_get_allocated_size(image.pixels.get()) != bytes) {
        fail("buffer is not width * height * 4 bytes", image);
    }
#endif
    for (std::size_t i = 3; opaque && i < bytes; i += 4) {
        if (image.pixels[i] != 255)
            fail("JPEG pixel not opaque", image);
    }
    // Metadata is passed on only when it looks like what it claims to be.
    const std::string& exif = image.metadata.exif;
    if (!exif.empty() && !exif.starts_with(std::string_view("II*\0", 4)) &&
        !exif.starts_with(std::string_view("MM\0*", 4))) {
        fail("EXIF record without a TIFF header", image);
    }
}

// The section libFuzzer reads extra coverage counters from (Linux, clang); elsewhere unused.
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t outcome_counters[4096];

// A word that names what the input chose rather than the kind of error: a number, a chunk name
// ("IHDR:", "bKGD:"), a marker code ("0xd9").
bool is_input_word(std::string_view word) {
    if (!word.empty() && word.back() == ':')
        return true;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] >= '0' && word[i] <= '9')
            return true;
        if (i > 0 && word[i] >= 'A' && word[i] <= 'Z')
            return true;
    }
    return false;
}

// Marks the counter of an outcome: the words of a message that say what went wrong, plus `more`.
// Words the input chose are left out, or every new size or chunk name would count as coverage.
void mark_outcome(std::string_view text, std::uint64_t more = 0) {
    std::uint64_t hash = 14695981039346656037u ^ more;  // FNV-1a
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (is_input_word(word))
            continue;
        for (const char c : word)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
        hash = (hash ^ ' ') * 1099511628211u;
    }
    outcome_counters[hash % sizeof outcome_counters] = 1;
}

std::uint32_t big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Rewrites the CRC of every whole chunk after the 8-byte signature; a cut-off chunk stays cut off.
void repair_png_crcs(std::vector<std::uint8_t>& file) {
    std::size_t at = 8;
    while (file.size() - at >= 12) {
        const std::uint32_t length = big_endian(&file[at]);
        if (length > file.size() - at - 12)
            break;
        const std::uint8_t* type_and_data = &file[at + 4];
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), type_and_data, static_cast<uInt>(length) + 4));
        std::uint8_t* out = &file[at + 8 + length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += 12 + std::size_t{length};
    }
}

void repair_riff_size(std::vector<std::uint8_t>& file) {
    const std::uint64_t size = file.size() - 8;
    for (int i = 0; i < 4; ++i)
        file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
}

// The id of the one format a narrowed build takes; empty: every format.
#ifdef VARNELLE_FUZZ_ONLY
constexpr std::string_view kOnly = VARNELLE_FUZZ_ONLY;
#else
constexpr std::string_view kOnly;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    watch_allocations();
    largest_allocation = 0;
    std::vector<std::uint8_t> file(data, data + size);
    const auto format = varnelle::plughost::format_from_signature(file);
    if (!kOnly.empty() && (!format || varnelle::plughost::format_entry(*format).id != kOnly))
        return 0;
    if (format == ImageFormat::png)
        repair_png_crcs(file);
    if (format == ImageFormat::webp)
        repair_riff_size(file);
    std::string outcome;
    std::uint64_t size_class = 0;
    try {
        const Image image = varnelle::plughost::decode_image(file);
        check(image, format == ImageFormat::jpeg, file.size());
        outcome = std::string(varnelle::plughost::format_entry(*format).id) + " " +
                  std::to_string(image.frames > 1);
        size_class = std::bit_width(static_cast<std::uint32_t>(image.width)) * 32u +
                     std::bit_width(static_cast<std::uint32_t>(image.height));
    } catch (const FileError& error) {
        outcome = error.what();
        // A refusal must say why.
        if (error.what()[0] == '\0') {
            std::fprintf(stderr, "FileError without a message\n");
            std::abort();
        }
    }
    if (largest_allocation <= kQuickBytes)
        mark_outcome(outcome, size_class);
    return 0;
}
