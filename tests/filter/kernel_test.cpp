// SPDX-License-Identifier: MIT
// Every vector kernel built for this architecture, called directly, against the scalar kernel:
// every colour for chosen values, every tail length, misaligned and in-place buffers, alpha and
// buffer ends. Test names carry the kernel's name; a kernel this CPU can't run is reported as
// skipped, with what the CPU lacks, so that a log shows which kernels were proved here.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "support/guarded_memory.h"

namespace varnelle::filter {

// Parameters print as their names in test listings.
void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

}  // namespace varnelle::filter

namespace varnelle::test {
namespace {

using filter::Kernel;
using filter::kPixelBytes;
using filter::Tint;

std::vector<Kernel> vector_kernels() {
    std::vector<Kernel> found;
    for (const Kernel& kernel : filter::kernels()) {
        if (kernel.run != filter::process_scalar) {
            found.push_back(kernel);
        }
    }
    return found;
}

// The features a kernel needs that the running CPU (or its operating system) lacks, by name; empty
// when it runs the kernel.
std::string missing_features(const Kernel& kernel) {
    struct Named {
        std::uint32_t bit;
        const char* name;
    };
    const Named names[] = {
        {filter::kSse2, "SSE2"},
        {filter::kAvx2, "AVX2"},
        {filter::kAvx512, "AVX-512 F and BW (with the registers saved)"},
        {filter::kFma, "FMA"},
        {filter::kNeon, "NEON"},
        {filter::kSimd128, "SIMD128"},
    };
    const std::uint32_t missing = kernel.required & ~filter::cpu_features();
    std::string text;
    for (const Named& named : names) {
        if ((missing & named.bit) != 0) {
            text += (text.empty() ? "" : ", ") + std::string(named.name);
        }
    }
    return text;
}

// A kernel's tests skip themselves, by name and with the reason, where this CPU can't run it.
template <typename Param>
class KernelFixture : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const std::string missing = missing_features(kernel());
        if (!missing.empty()) {
            GTEST_SKIP() << "kernel " << kernel().name << " not run: this CPU lacks " << missing;
        }
    }
    const Kernel& kernel() const {
        if constexpr (std::is_same_v<Param, Kernel>) {
            return this->GetParam();
        } else {
            return std::get<0>(this->GetParam());
        }
    }
};

void fill_random(std::uint8_t* bytes, std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(engine());
    }
}

// The first pixel whose bytes differ, for a failure message; npos when all agree.
std::size_t first_different_pixel(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        if (a[i] != b[i]) {
            return i / kPixelBytes;
        }
    }
    return std::string::npos;
}

struct ChosenValue {
    const char* name;
    double value;
};

void PrintTo(const ChosenValue& chosen, std::ostream* os) { *os << chosen.name; }

// In range (the initial brown, neutral grey, both ends) and the decodings of values beyond it.
const ChosenValue kChosenValues[] = {
    {"Initial", 1327728.0},
    {"Neutral", 8421504.0},
    {"Zero", 0.0},
    {"AllOnes", 16777215.0},
    {"BeyondRange", 16777216.0},
    {"MinusOne", -1.0},
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
};

// ---- Every colour ----

class EveryColorTest : public KernelFixture<std::tuple<Kernel, ChosenValue>> {};

TEST_P(EveryColorTest, MatchesScalar) {
    const auto& [kernel, chosen] = GetParam();
    const Tint tint = filter::tint_from_value(chosen.value);
    // One blue byte at a time: 65,536 colours, small buffers reused rather than 64 MB each.
    constexpr std::size_t kColors = 1 << 16;
    constexpr std::size_t kBytes = kColors * kPixelBytes;
    std::vector<std::uint8_t> source(kBytes);
    std::vector<std::uint8_t> expected(kBytes);
    std::vector<std::uint8_t> actual(kBytes);
    for (std::size_t blue = 0; blue < 256; ++blue) {
        for (std::size_t c = 0; c < kColors; ++c) {
            std::uint8_t* pixel = &source[c * kPixelBytes];
            pixel[0] = static_cast<std::uint8_t>(blue);
            pixel[1] = static_cast<std::uint8_t>(c >> 8);
            pixel[2] = static_cast<std::uint8_t>(c);
            pixel[3] = static_cast<std::uint8_t>(c * 37 + blue);  // any alpha
        }
        // Destination alpha that differs from the source's: both kernels must leave it.
        std::memset(expected.data(), 0xA5, kBytes);
        std::memset(actual.data(), 0xA5, kBytes);
        filter::process_scalar(expected.data(), source.data(), kColors, tint);
        kernel.run(actual.data(), source.data(), kColors, tint);
        const std::size_t at = first_different_pixel(expected.data(), actual.data(), kBytes);
        ASSERT_EQ(at, std::string::npos)
            << "blue " << blue << ", green " << (at >> 8) << ", red " << (at & 0xFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryColorTest,
                         ::testing::Combine(::testing::ValuesIn(vector_kernels()),
                                            ::testing::ValuesIn(kChosenValues)),
                         [](const ::testing::TestParamInfo<EveryColorTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- Lengths and buffers ----

constexpr std::size_t kMaxPixels = 70;  // every tail of every kernel, and more than a whole block
const Tint kTint = filter::tint_from_value(1327728.0);

// One tint of each kind a kernel may treat apart: lowering every channel, raising every channel,
// both, neither.
const ChosenValue kTintKinds[] = {
    {"lowers", 1327728.0},
    {"raises", 16777215.0},
    {"raises and lowers", 16777216.0},
    {"neutral", 8421504.0},
};

struct Layout {
    const char* name;
    std::size_t misalignment;  // bytes past a 64-byte boundary
    bool in_place;
};

const Layout kLayouts[] = {
    {"aligned", 0, false},          {"aligned in place", 0, true}, {"off by 1", 1, false},
    {"off by 1 in place", 1, true}, {"off by 4", 4, false},        {"off by 4 in place", 4, true},
};

// Images placed at a chosen misalignment inside larger blocks: whatever a kernel writes outside
// the image, or to alpha, shows as a difference from the scalar kernel's windows.
struct PlacedImages {
    static constexpr std::size_t kMargin = 64;
    std::vector<std::uint8_t> source_block;
    std::vector<std::uint8_t> destination_block;
    std::size_t base;    // the first 64-byte boundary of the source block
    std::size_t offset;  // where both images start: base plus the misalignment
    std::size_t window;  // what is compared: the misalignment, the images and a margin after them

    // Two objects made with the same arguments hold the same bytes in their windows, wherever
    // their blocks were allocated.
    PlacedImages(std::size_t pixels, std::size_t misalignment, unsigned seed)
        : source_block(2 * kMargin + misalignment + pixels * kPixelBytes),
          destination_block(source_block.size()) {
        const auto address = reinterpret_cast<std::uintptr_t>(source_block.data());
        base = (kMargin - address % kMargin) % kMargin;
        offset = base + misalignment;
        window = misalignment + pixels * kPixelBytes + kMargin;
        fill_random(source_block.data() + base, window, seed);
        fill_random(destination_block.data() + base, window, seed + 1);
    }

    void run(filter::KernelFunction kernel, std::size_t pixels, bool in_place, Tint tint) {
        std::uint8_t* source = source_block.data() + offset;
        kernel(in_place ? source : destination_block.data() + offset, source, pixels, tint);
    }

    std::vector<std::uint8_t> source_window() const { return window_of(source_block); }
    std::vector<std::uint8_t> destination_window() const { return window_of(destination_block); }

private:
    std::vector<std::uint8_t> window_of(const std::vector<std::uint8_t>& block) const {
        const auto first = block.begin() + static_cast<std::ptrdiff_t>(base);
        return {first, first + static_cast<std::ptrdiff_t>(window)};
    }
};

class KernelTest : public KernelFixture<Kernel> {};

TEST_P(KernelTest, MatchesScalarAtEveryLengthAndPlacement) {
    for (const ChosenValue& kind : kTintKinds) {
        const Tint tint = filter::tint_from_value(kind.value);
        for (const Layout& layout : kLayouts) {
            for (std::size_t pixels = 1; pixels <= kMaxPixels; ++pixels) {
                SCOPED_TRACE(::testing::Message()
                             << kind.name << ", " << layout.name << ", " << pixels << " pixels");
                PlacedImages expected(pixels, layout.misalignment, static_cast<unsigned>(pixels));
                PlacedImages actual(pixels, layout.misalignment, static_cast<unsigned>(pixels));
                expected.run(filter::process_scalar, pixels, layout.in_place, tint);
                actual.run(GetParam().run, pixels, layout.in_place, tint);
                ASSERT_EQ(actual.source_window(), expected.source_window());
                ASSERT_EQ(actual.destination_window(), expected.destination_window());
            }
        }
    }
}

// Both buffers end where an inaccessible page begins: reading or writing one byte past either
// end crashes the test. Length 0 puts them on that page.
TEST_P(KernelTest, TouchesNothingPastTheEnds) {
    for (std::size_t pixels = 0; pixels <= kMaxPixels; ++pixels) {
        SCOPED_TRACE(::testing::Message() << pixels << " pixels");
        const std::size_t bytes = pixels * kPixelBytes;
        GuardedBuffer source(bytes);
        GuardedBuffer destination(bytes);
        std::vector<std::uint8_t> expected(bytes);
        fill_random(source.data(), bytes, 3);
        filter::process_scalar(expected.data(), source.data(), pixels, kTint);
        GetParam().run(destination.data(), source.data(), pixels, kTint);
        GetParam().run(source.data(), source.data(), pixels, kTint);
        for (std::size_t i = 0; i < bytes; i += kPixelBytes) {
            ASSERT_EQ(std::memcmp(destination.data() + i, &expected[i], 3), 0) << "pixel " << i / 4;
            ASSERT_EQ(std::memcmp(source.data() + i, &expected[i], 3), 0)
                << "in place, pixel " << i / 4;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::ValuesIn(vector_kernels()),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             return std::string(info.param.name);
                         });

// Architectures without vector kernels instantiate nothing.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryColorTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTest);

}  // namespace
}  // namespace varnelle::test
