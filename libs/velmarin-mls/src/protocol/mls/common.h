#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::mls {

using Bytes = std::vector<uint8_t>;
// Serialised secret state: every block it releases is zeroed first.
using SecretBytes = crypto::ZeroingBytes;

// Every failure of the protocol core is thrown as an Error; callers above the
// core catch it at their boundary. The text says what was wrong with the input.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what);

// Overwrites memory so the compiler cannot drop the stores.
void secureZero(void* p, size_t n);

// A byte string holding key material: wiped when it is dropped or reassigned.
class Secret {
public:
    Secret() = default;
    explicit Secret(Bytes b) : b_(std::move(b)) {}
    Secret(const uint8_t* p, size_t n) : b_(p, p + n) {}
    Secret(const Secret& o) : b_(o.b_) {}
    Secret(Secret&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
    Secret& operator=(const Secret& o) {
        if (this != &o) {
            wipe();
            b_ = o.b_;
        }
        return *this;
    }
    Secret& operator=(Secret&& o) noexcept {
        if (this != &o) {
            wipe();
            b_ = std::move(o.b_);
            o.b_.clear();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    const Bytes& bytes() const { return b_; }
    const uint8_t* data() const { return b_.data(); }
    size_t size() const { return b_.size(); }
    bool empty() const { return b_.empty(); }
    bool operator==(const Secret& o) const { return b_ == o.b_; }

private:
    void wipe() {
        if (!b_.empty()) secureZero(b_.data(), b_.capacity());
        b_.clear();
    }
    Bytes b_;
};

Bytes toBytes(std::string_view s);
std::string toHex(const Bytes& b);
Bytes fromHex(std::string_view hex);

// Constant-time comparison of two byte strings of the same length.
bool constantTimeEqual(const Bytes& a, const Bytes& b);

}  // namespace velmarin::mls
