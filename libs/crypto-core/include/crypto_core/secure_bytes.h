#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmarin::crypto {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

// Overwrites `bytes` in a way the optimiser cannot remove.
void secureZero(MutableByteSpan bytes) noexcept;

// Compares in time that depends only on the lengths. Different lengths compare unequal.
bool constantTimeEqual(ByteSpan a, ByteSpan b) noexcept;

// The bytes of a text, without a copy.
inline ByteSpan asBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A fixed-size buffer for secrets. The size is set at construction and never
// grows, so no copy of the secret is ever left behind by a reallocation; the
// bytes are zeroed when the buffer is freed or overwritten by assignment.
class SecureBytes {
public:
    SecureBytes() noexcept = default;
    // `size` zero bytes. Throws std::bad_alloc only when memory runs out.
    explicit SecureBytes(size_t size);
    explicit SecureBytes(ByteSpan bytes);
    SecureBytes(const uint8_t* data, size_t size) : SecureBytes(ByteSpan(data, size)) {}
    ~SecureBytes();

    SecureBytes(const SecureBytes& other);
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    uint8_t& operator[](size_t i) noexcept { return data_[i]; }
    uint8_t operator[](size_t i) const noexcept { return data_[i]; }
    uint8_t* begin() noexcept { return data_; }
    uint8_t* end() noexcept { return data_ + size_; }
    const uint8_t* begin() const noexcept { return data_; }
    const uint8_t* end() const noexcept { return data_ + size_; }

    ByteSpan span() const noexcept { return {data_, size_}; }
    MutableByteSpan mutableSpan() noexcept { return {data_, size_}; }
    operator ByteSpan() const noexcept { return span(); }

    // Zeroes and frees the bytes; the buffer is empty afterwards.
    void clear() noexcept;

    // Constant-time comparison of contents.
    bool operator==(const SecureBytes& other) const noexcept;

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// An allocator that zeroes every block before it frees it, capacity included,
// so a growing buffer leaves nothing behind when it reallocates.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        secureZero({reinterpret_cast<uint8_t*>(p), n * sizeof(T)});
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

// A growable byte buffer for secret records: appended to, wiped on release.
using ZeroingBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

}  // namespace velmarin::crypto
