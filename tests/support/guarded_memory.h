// SPDX-License-Identifier: MIT
// Memory that crashes the test on any access beyond what it allows, to prove a call touches
// nothing it must not.
#ifndef VARNELLE_TESTS_GUARDED_MEMORY_H
#define VARNELLE_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace varnelle::test {

// `size` usable bytes whose last byte sits right before an inaccessible page, so reading or
// writing one byte past the end faults. With size 0, data() points at the inaccessible page
// itself: any access at all faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    void* region_ = nullptr;
    std::size_t region_size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace varnelle::test

#endif
