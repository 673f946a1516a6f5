// SPDX-License-Identifier: MIT
#include "support/guarded_memory.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace varnelle::test {
namespace {

std::size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
    const std::size_t page = page_size();
    // Rounds up to whole pages: with 4096-byte pages, size 5000 gives 8192, and size 0 gives 0,
    // leaving only the guard page.
    const std::size_t usable = (size + page - 1) / page * page;
    region_size_ = usable + page;
#if defined(_WIN32)
    region_ = VirtualAlloc(nullptr, region_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (region_ == nullptr) {
        throw std::bad_alloc();
    }
    DWORD old_protection = 0;
    VirtualProtect(static_cast<std::uint8_t*>(region_) + usable, page, PAGE_NOACCESS,
                   &old_protection);
#else
    region_ =
        mmap(nullptr, region_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not a null pointer.
    if (region_ == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mprotect(static_cast<std::uint8_t*>(region_) + usable, page, PROT_NONE);
#endif
    // Aligns the end, not the start: for size 5000 data_ is 3192 bytes into the region. The
    // address is therefore only as aligned as the size allows, and accesses just before data_ land
    // in writable slack without faulting.
    data_ = static_cast<std::uint8_t*>(region_) + usable - size;
}

GuardedBuffer::~GuardedBuffer() {
#if defined(_WIN32)
    // MEM_RELEASE requires size 0 and frees the whole reservation, guard page included.
    VirtualFree(region_, 0, MEM_RELEASE);
#else
    munmap(region_, region_size_);
#endif
}

}  // namespace varnelle::test
