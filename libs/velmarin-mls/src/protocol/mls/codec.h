#pragma once

#include <functional>
#include <optional>

#include "mls/common.h"

namespace velmarin::mls {

// Writer of the TLS presentation language with the variable-length vector
// headers of MLS.
class Writer {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void raw(const Bytes& b) { raw(b.data(), b.size()); }
    void varint(uint64_t v);
    // opaque data<V>
    void opaque(const Bytes& b) {
        varint(b.size());
        raw(b);
    }
    void opaque(const Secret& s) {
        varint(s.size());
        raw(s.data(), s.size());
    }
    // A vector whose body is written by `body`.
    void vector(const std::function<void(Writer&)>& body);
    template <typename T, typename F>
    void list(const std::vector<T>& items, F each) {
        vector([&](Writer& w) {
            for (const auto& it : items)
                each(w, it);
        });
    }
    template <typename T, typename F>
    void optional(const std::optional<T>& v, F each) {
        u8(v ? 1 : 0);
        if (v) each(*this, *v);
    }

    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

// Strict reader: short input, over-long or non-minimal lengths and trailing
// bytes are errors.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    uint64_t varint();
    Bytes raw(size_t n);
    Bytes opaque();
    // Returns a reader over the body of the next vector and skips past it.
    Reader vector();
    template <typename F>
    void forEach(F each) {
        Reader r = vector();
        while (!r.empty())
            each(r);
    }
    template <typename T, typename F>
    std::vector<T> list(F each) {
        std::vector<T> out;
        Reader r = vector();
        while (!r.empty())
            out.push_back(each(r));
        return out;
    }
    template <typename T, typename F>
    std::optional<T> optional(F each) {
        uint8_t present = u8();
        if (present > 1) fail("bad optional flag");
        if (!present) return std::nullopt;
        return each(*this);
    }
    bool empty() const { return p_ == end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    const uint8_t* position() const { return p_; }
    void finish() const {
        if (!empty()) fail("trailing bytes");
    }

private:
    void need(size_t n) const {
        if (remaining() < n) fail("truncated input");
    }
    const uint8_t* p_;
    const uint8_t* end_;
};

// Decodes all of `b` with `f`, refusing trailing bytes.
template <typename F>
auto decodeAll(const Bytes& b, F f) {
    Reader r(b);
    auto v = f(r);
    r.finish();
    return v;
}

}  // namespace velmarin::mls
