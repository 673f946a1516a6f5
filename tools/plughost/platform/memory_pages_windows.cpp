// SPDX-License-Identifier: MIT
#include <windows.h>

#include <new>

#include "platform/memory_pages.h"

namespace varnelle::plughost {

// Keeps one region, reserved and committed in a single call and zeroed by the system, until the
// destructor releases it. Access is then changed over runs of whole pages within it.
MemoryPages::MemoryPages(std::size_t count) : size_(count * page_size()) {
    void* region = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (region == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(region);
}

// MEM_RELEASE demands a size of 0 and frees the whole region.
MemoryPages::~MemoryPages() { VirtualFree(data_, 0, MEM_RELEASE); }

std::size_t MemoryPages::page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void MemoryPages::set_access(std::size_t first, std::size_t count, PageAccess access) {
    const DWORD protection = access == PageAccess::none   ? PAGE_NOACCESS
                             : access == PageAccess::read ? PAGE_READONLY
                                                          : PAGE_READWRITE;
    // VirtualProtect fails without a place for the former access, so it is given one.
    DWORD old = 0;
    if (count > 0 &&
        !VirtualProtect(data_ + first * page_size(), count * page_size(), protection, &old)) {
        throw std::bad_alloc();
    }
}

}  // namespace varnelle::plughost
