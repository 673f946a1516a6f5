// SPDX-License-Identifier: MIT
// Whole pages of memory with the access the caller sets on each part, so that a touch of a part
// it forbids faults at once. One file per system: memory_pages_posix.cpp, memory_pages_windows.cpp.
#ifndef VARNELLE_PLUGHOST_PLATFORM_MEMORY_PAGES_H
#define VARNELLE_PLUGHOST_PLATFORM_MEMORY_PAGES_H

#include <cstddef>
#include <cstdint>

namespace varnelle::plughost {

enum class PageAccess { none, read, read_write };

class MemoryPages {
public:
    // `count` pages, readable and writable, zeroed. Throws std::bad_alloc.
    explicit MemoryPages(std::size_t count);
    ~MemoryPages();
    MemoryPages(const MemoryPages&) = delete;
    MemoryPages& operator=(const MemoryPages&) = delete;

    static std::size_t page_size();

    std::uint8_t* data() const { return data_; }
    // Pages [first, first + count) get this access.
    void set_access(std::size_t first, std::size_t count, PageAccess access);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace varnelle::plughost

#endif
