// SPDX-License-Identifier: MIT
// Built against a copy of the helper with one shuffle index planted wrong: passes when the
// exactness test's comparison finds the fault. Usage: planted_fault_check KERNEL_SET_NAME
// Exit status 0: found; 1: not found; 77: this processor doesn't run the set.
#include <cstdio>
#include <cstring>

#include "order_images.h"

int main(int argc, char** argv) {
    using namespace varnelle::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: planted_fault_check KERNEL_SET_NAME\n");
        return 2;
    }
    std::int32_t kernels = 0;
    while (varnelle_pixels_kernel_name(kernels) != nullptr &&
           std::strcmp(varnelle_pixels_kernel_name(kernels), argv[1]) != 0) {
        ++kernels;
    }
    if (varnelle_pixels_kernel_name(kernels) == nullptr) {
        std::fprintf(stderr, "no kernel set %s in this build\n", argv[1]);
        return 2;
    }
    if (!varnelle_pixels_kernel_supported(kernels)) {
        std::printf("this processor doesn't run %s\n", argv[1]);
        return 77;
    }
    const ModuleProcess module;
    const std::vector<std::uint8_t> sepia = all_colors_filtered(module, kSepia);
    const std::vector<std::uint8_t> beyond = all_colors_filtered(module, kBeyondColors);
    // The exactness test's own cases, in its order: the first one that differs ends the run.
    for (const ExactnessCase& c : exactness_cases()) {
        const std::string mismatch =
            first_mismatch(module, kernels, c, c.value == kSepia ? sepia : beyond);
        if (!mismatch.empty()) {
            std::printf("found: %s: %s\n", describe(c).c_str(), mismatch.c_str());
            return 0;
        }
    }
    std::printf("the planted fault in %s went unseen\n", argv[1]);
    return 1;
}
