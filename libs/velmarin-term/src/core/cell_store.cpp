/*
 * Writes runs of eight-byte cells, either one repeated cell or one cell per input byte in the
 * pen's look. The two functions at the bottom are the entry points: on x86-64 they switch on a
 * level chosen once from the processor's features and hand the run to the SSE2, AVX2 or AVX-512
 * version; elsewhere they use the plain loops. The versions must all leave the same cells and stay
 * within the n cells at out and the n bytes at s. Stores are unaligned, so a run may start at any
 * cell.
 */
#include "cell_store.h"

#include <cstring>

#include "grid.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMARIN_TERM_X86 1
#endif

namespace velmarin::term {

namespace {

// The vector versions write a cell as one 64-bit lane, with ch in the low four bytes and look in
// the high four. A change to this layout breaks them all, so it has to stop the build.
static_assert(sizeof(Cell) == 8 && offsetof(Cell, ch) == 0);

void storeAsciiPlain(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Cell{s[i], pen.look};
}

void fillPlain(Cell* out, std::size_t n, const Cell& c) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = c;
}

#if defined(VELMARIN_TERM_X86)

// Copying the bytes avoids reading a Cell through a pointer of another type.
std::uint64_t cellBits(const Cell& c) {
    std::uint64_t v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

// The pen in the upper half of each 8-byte lane.
long long penBits(const Cell& pen) {
    // The low half stays zero so that a character can be ORed in, and the pen's own ch is ignored.
    // With look 5 and the byte 0x41 the lane becomes 0x0000000500000041.
    return static_cast<long long>(static_cast<std::uint64_t>(pen.look) << 32);
}

// Two cells per 16-byte store.
void storeAsciiSse2(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
    const __m128i base = _mm_set1_epi64x(penBits(pen));
    const __m128i zero = _mm_setzero_si128();
    auto* o = reinterpret_cast<__m128i*>(out);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, s + i, 8);
        // Interleaving with zeros three times widens bytes to 16, 32 and then 64 bits. lo ends up
        // with characters 0 to 3 and hi with 4 to 7, and each store takes two of them. Since o
        // counts pairs of cells, cell i is at o + i / 2.
        const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(eight)), zero);
        const __m128i lo = _mm_unpacklo_epi16(b, zero), hi = _mm_unpackhi_epi16(b, zero);
        _mm_storeu_si128(o + i / 2, _mm_or_si128(base, _mm_unpacklo_epi32(lo, zero)));
        _mm_storeu_si128(o + i / 2 + 1, _mm_or_si128(base, _mm_unpackhi_epi32(lo, zero)));
        _mm_storeu_si128(o + i / 2 + 2, _mm_or_si128(base, _mm_unpacklo_epi32(hi, zero)));
        _mm_storeu_si128(o + i / 2 + 3, _mm_or_si128(base, _mm_unpackhi_epi32(hi, zero)));
    }
    for (; i < n; ++i)
        out[i] = Cell{s[i], pen.look};
}

void fillSse2(Cell* out, std::size_t n, const Cell& c) {
    const __m128i v = _mm_set1_epi64x(static_cast<long long>(cellBits(c)));
    auto* o = reinterpret_cast<__m128i*>(out);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_si128(o + i / 2, v);
    // At most one cell is left over, when n is odd.
    if (i < n) out[i] = c;
}

// Four cells per 32-byte store. The AVX functions write their own short
// runs and tails: calling the SSE2 ones from them switches the vector state
// on every run, which cost more than the writes themselves (dense SGR and
// short lines print runs of one to eight cells).
__attribute__((target("avx2"))) void storeAsciiAvx2(Cell* out, const std::uint8_t* s, std::size_t n,
                                                    const Cell& pen) {
    const __m256i base = _mm256_set1_epi64x(penBits(pen));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint32_t lo, hi;
        // Four bytes are copied at a time, so the load never reads beyond the eight that the loop
        // condition covers.
        std::memcpy(&lo, s + i, 4);
        std::memcpy(&hi, s + i + 4, 4);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i),
            _mm256_or_si256(base, _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(lo)))));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i + 4),
            _mm256_or_si256(base, _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(hi)))));
    }
    // The tail (and short runs, the most frequent): single 8-byte stores.
    for (; i < n; ++i)
        out[i] = Cell{s[i], pen.look};
}

__attribute__((target("avx2"))) void fillAvx2(Cell* out, std::size_t n, const Cell& c) {
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(cellBits(c)));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    for (; i < n; ++i)
        out[i] = c;
}

// The attribute lets the compiler use these instructions in the marked functions alone. The
// features named here must match those tested for kLevel.
#define VELMARIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Eight cells per 64-byte store (the maskz forms keep GCC 12 from warning
// about undefined registers). A tail of one to seven cells is written by
// an overlapping store ending at the last cell, since masked stores are slow
// on some processors.
VELMARIN_AVX512 void storeAsciiAvx512(Cell* out, const std::uint8_t* s, std::size_t n,
                                      const Cell& pen) {
    // The overlapping tail store needs eight cells to end on; with fewer, n - 8 would wrap around.
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = Cell{s[i], pen.look};
        return;
    }
    const __m512i base = _mm512_maskz_set1_epi64(0xFF, penBits(pen));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i ch = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm512_storeu_si512(out + i, _mm512_or_si512(base, _mm512_maskz_cvtepu8_epi64(0xFF, ch)));
        _mm512_storeu_si512(out + i + 8, _mm512_or_si512(base, _mm512_maskz_cvtepu8_epi64(
                                                                   0xFF, _mm_srli_si128(ch, 8))));
    }
    // With n = 29 the loop above stops at 16. Here i = 16 writes cells 16 to 23, then i = 24 moves
    // back to at = 21 and writes 21 to 28. Cells 21 to 23 are written twice with the same values.
    for (; i < n; i += 8) {
        const std::size_t at = i + 8 <= n ? i : n - 8;
        std::uint64_t chars;
        std::memcpy(&chars, s + at, 8);
        const __m128i ch = _mm_cvtsi64_si128(static_cast<long long>(chars));
        _mm512_storeu_si512(out + at, _mm512_or_si512(base, _mm512_maskz_cvtepu8_epi64(0xFF, ch)));
    }
}

VELMARIN_AVX512 void fillAvx512(Cell* out, std::size_t n, const Cell& c) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = c;
        return;
    }
    const __m512i v = _mm512_maskz_set1_epi64(0xFF, static_cast<long long>(cellBits(c)));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_si512(out + i, v);
    // For n = 13 this writes cells 5 to 12 after 0 to 7; the overlap is harmless because every
    // cell gets the same value.
    if (i < n) _mm512_storeu_si512(out + n - 8, v);
}

enum class Level { kSse2, kAvx2, kAvx512 };

// Set during static initialisation. Until then it is zero, which is kSse2, a level that every
// x86-64 processor has.
const Level kLevel = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
        return Level::kAvx512;
    }
    return __builtin_cpu_supports("avx2") ? Level::kAvx2 : Level::kSse2;
}();

#endif

}  // namespace

void storeAsciiCells(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
#if defined(VELMARIN_TERM_X86)
    switch (kLevel) {
        case Level::kAvx512:
            storeAsciiAvx512(out, s, n, pen);
            return;
        case Level::kAvx2:
            storeAsciiAvx2(out, s, n, pen);
            return;
        case Level::kSse2:
            storeAsciiSse2(out, s, n, pen);
            return;
    }
#endif
    // Each level above returns, so only builds for other processors get here.
    storeAsciiPlain(out, s, n, pen);
}

void fillCells(Cell* out, std::size_t n, const Cell& c) {
#if defined(VELMARIN_TERM_X86)
    switch (kLevel) {
        case Level::kAvx512:
            fillAvx512(out, n, c);
            return;
        case Level::kAvx2:
            fillAvx2(out, n, c);
            return;
        case Level::kSse2:
            fillSse2(out, n, c);
            return;
    }
#endif
    fillPlain(out, n, c);
}

}  // namespace velmarin::term
