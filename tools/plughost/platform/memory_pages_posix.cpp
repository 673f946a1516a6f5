// SPDX-License-Identifier: MIT
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/memory_pages.h"

namespace varnelle::plughost {

// Keeps one private anonymous mapping, which the system hands out zeroed, for the object's whole
// life. size_ holds its length in bytes because munmap needs it again.
MemoryPages::MemoryPages(std::size_t count) : size_(count * page_size()) {
    void* region = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(region);
}

MemoryPages::~MemoryPages() { munmap(data_, size_); }

std::size_t MemoryPages::page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

void MemoryPages::set_access(std::size_t first, std::size_t count, PageAccess access) {
    const int protection = access == PageAccess::none   ? PROT_NONE
                           : access == PageAccess::read ? PROT_READ
                                                        : PROT_READ | PROT_WRITE;
    // mprotect wants a page-aligned start: with pages of 4096 bytes, first 2 and count 3 cover
    // bytes 8192 up to 20480.
    if (count > 0 && mprotect(data_ + first * page_size(), count * page_size(), protection) != 0)
        throw std::bad_alloc();
}

}  // namespace varnelle::plughost
