/*
 * Provides a heap buffer for secrets that is wiped before its memory is released, along with the
 * wiping and comparing helpers used elsewhere. Each SecureBytes owns its own allocation: copies
 * duplicate the bytes, and moves leave the source empty.
 */
#include "crypto_core/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace velmarin::crypto {

void secureZero(MutableByteSpan bytes) noexcept {
    // Unlike a plain memset, this is not removed by the compiler when the buffer is not read
    // again.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool constantTimeEqual(ByteSpan a, ByteSpan b) noexcept {
    // Only the contents are compared in constant time; a difference in length shows at once.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecureBytes::SecureBytes(size_t size) {
    if (size == 0) return;
    data_ = new uint8_t[size]();
    size_ = size;
}

SecureBytes::SecureBytes(ByteSpan bytes) : SecureBytes(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes::~SecureBytes() {
    clear();
}

SecureBytes::SecureBytes(const SecureBytes& other) : SecureBytes(other.span()) {}

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
    if (this != &other) {
        // The copy is made first, so if allocation throws, the old contents are still intact.
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        // Wipes and frees the old buffer before its pointer is overwritten.
        clear();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void SecureBytes::clear() noexcept {
    if (data_ != nullptr) {
        OPENSSL_cleanse(data_, size_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
}

bool SecureBytes::operator==(const SecureBytes& other) const noexcept {
    return constantTimeEqual(span(), other.span());
}

}  // namespace velmarin::crypto
