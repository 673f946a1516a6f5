// SPDX-License-Identifier: MIT
// Create_Plugin when memory is exhausted. The program replaces the global allocator, which the
// loaded module's plain new resolves to, and makes it fail once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "hostlib/module_loader.h"

namespace {

std::atomic<bool> fail_next_allocation{false};
std::atomic<long> live_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (fail_next_allocation.exchange(false)) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ++live_allocations;
    return p;
}

// A replacement allocator pairs new with free by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --live_allocations;
        std::free(p);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace varnelle::test {
namespace {

TEST(AllocationFailureTest, CreatePassesBadAllocToTheHostAndLeavesNothing) {
    const host::LoadedModule module(host::module_beside_program());
    const host::ModuleExports& e = module.exports();

    const long before = live_allocations.load();
    IPlugin* plugin = e.create();
    EXPECT_EQ(live_allocations.load(), before + 1) << "the object is the module's one allocation";
    e.release(plugin);
    EXPECT_EQ(live_allocations.load(), before);

    fail_next_allocation = true;
    EXPECT_THROW(e.create(), std::bad_alloc);
    EXPECT_EQ(live_allocations.load(), before);

    // Nothing was left behind: the next call works as before.
    plugin = e.create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetName(), "Varnelle");
    e.release(plugin);
    EXPECT_EQ(live_allocations.load(), before);
}

}  // namespace
}  // namespace varnelle::test
