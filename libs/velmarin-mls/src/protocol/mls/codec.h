#pragma once

#include <optional>

#include "mls/common.h"

namespace velmarin::mls {

// The variable-length header of an MLS vector of n bytes, written at out
// (room for four bytes); answers how many it took.
inline size_t putVarint(uint8_t* out, size_t n) {
    if (n < (1u << 6)) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    if (n < (1u << 14)) {
        out[0] = static_cast<uint8_t>(0x40 | n >> 8);
        out[1] = static_cast<uint8_t>(n);
        return 2;
    }
    if (n < (1u << 30)) {
        out[0] = static_cast<uint8_t>(0x80 | n >> 24);
        out[1] = static_cast<uint8_t>(n >> 16);
        out[2] = static_cast<uint8_t>(n >> 8);
        out[3] = static_cast<uint8_t>(n);
        return 4;
    }
    fail("vector too long to encode");
}

// Writer of the TLS presentation language with the variable-length vector
// headers of MLS, over a plain byte vector (`Writer`) or over one that wipes
// every block it releases (`SecretWriter`, for serialised secret state).
// Vector bodies are written in place, so no nested buffer ever holds a copy.
template <class Buffer>
class BasicWriter {
public:
    BasicWriter() = default;
    explicit BasicWriter(size_t reserve) { out_.reserve(reserve); }

    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void raw(const Bytes& b) { raw(b.data(), b.size()); }
    void raw(const SecretBytes& b) { raw(b.data(), b.size()); }
    void varint(uint64_t v) {
        if (v < (1u << 6)) {
            u8(static_cast<uint8_t>(v));
        } else if (v < (1u << 14)) {
            u16(static_cast<uint16_t>(0x4000 | v));
        } else if (v < (1u << 30)) {
            u32(static_cast<uint32_t>(0x80000000u | v));
        } else {
            fail("vector too long to encode");
        }
    }
    // opaque data<V>
    void opaque(const uint8_t* p, size_t n) {
        varint(n);
        raw(p, n);
    }
    void opaque(const Bytes& b) { opaque(b.data(), b.size()); }
    void opaque(const SecretBytes& b) { opaque(b.data(), b.size()); }
    void opaque(const Secret& s) { opaque(s.data(), s.size()); }
    // A vector whose body is written by `body(*this)`: the body goes behind
    // room for the longest header and is moved back once its length is known.
    template <typename F>
    void vector(F&& body) {
        size_t start = out_.size();
        out_.resize(start + 4);
        body(*this);
        size_t n = out_.size() - start - 4;
        size_t head = n < (1u << 6) ? 1 : n < (1u << 14) ? 2 : 4;
        putVarint(out_.data() + start + 4 - head, n);
        if (head != 4)
            out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(start),
                       out_.begin() + static_cast<std::ptrdiff_t>(start + 4 - head));
    }
    template <typename T, typename F>
    void list(const std::vector<T>& items, F each) {
        vector([&](BasicWriter& w) {
            for (const auto& it : items)
                each(w, it);
        });
    }
    template <typename T, typename F>
    void optional(const std::optional<T>& v, F each) {
        u8(v ? 1 : 0);
        if (v) each(*this, *v);
    }

    size_t size() const { return out_.size(); }
    const Buffer& bytes() const { return out_; }
    Buffer take() { return std::move(out_); }

private:
    Buffer out_;
};

using Writer = BasicWriter<Bytes>;
using SecretWriter = BasicWriter<SecretBytes>;

// Strict reader: short input, over-long or non-minimal lengths and trailing
// bytes are errors.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
    explicit Reader(const SecretBytes& b) : Reader(b.data(), b.size()) {}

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
template <typename Buffer, typename F>
auto decodeAll(const Buffer& b, F f) {
    Reader r(b);
    auto v = f(r);
    r.finish();
    return v;
}

}  // namespace velmarin::mls
