#pragma once

// Byte buffers that hold group state, epoch secrets or key-package data.
// Their storage is overwritten with zeros before it is released, capacity
// included.

#include "crypto_core/secure_bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmarin::mls::service {

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        crypto::secureZero({reinterpret_cast<uint8_t*>(p), n * sizeof(T)});
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

}  // namespace velmarin::mls::service
