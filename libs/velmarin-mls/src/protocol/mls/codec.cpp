/*
 * Reads big-endian integers and length-prefixed vectors from a cursor that moves forward, checking
 * the remaining length before bytes are consumed.
 */
#include "mls/codec.h"

namespace velmarin::mls {

uint8_t Reader::u8() {
    need(1);
    return *p_++;
}

uint16_t Reader::u16() {
    // Read in its own statement because the operands of | have no fixed evaluation order.
    uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
}

uint32_t Reader::u32() {
    uint32_t hi = u16();
    return hi << 16 | u16();
}

uint64_t Reader::u64() {
    uint64_t hi = u32();
    return hi << 32 | u32();
}

uint64_t Reader::varint() {
    need(1);
    // The top two bits give the length: 0x41 0x00 has prefix 1, so two bytes and the value 256.
    // 0x40 0x25 gives 37, which fits one byte, and is refused.
    uint8_t prefix = *p_ >> 6;
    if (prefix == 3) fail("invalid variable-length integer prefix");
    size_t len = size_t{1} << prefix;
    need(len);
    uint64_t v = *p_++ & 0x3f;
    for (size_t i = 1; i < len; ++i)
        v = v << 8 | *p_++;
    // Each length has exactly one valid encoding: the shortest.
    if ((len == 2 && v < (1u << 6)) || (len == 4 && v < (1u << 14)))
        fail("non-minimal variable-length integer");
    return v;
}

Bytes Reader::raw(size_t n) {
    need(n);
    Bytes out(p_, p_ + n);
    p_ += n;
    return out;
}

Bytes Reader::opaque() {
    uint64_t n = varint();
    if (n > remaining()) fail("vector length exceeds input");
    return raw(static_cast<size_t>(n));
}

Reader Reader::vector() {
    uint64_t n = varint();
    if (n > remaining()) fail("vector length exceeds input");
    Reader inner(p_, static_cast<size_t>(n));
    p_ += n;
    return inner;
}

}  // namespace velmarin::mls
