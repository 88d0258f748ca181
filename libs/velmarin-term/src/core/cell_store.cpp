#include "cell_store.h"

#include <cstring>

#include "grid.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMARIN_TERM_X86 1
#endif

namespace velmarin::term {

namespace {

static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 0);

void storeAsciiPlain(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = pen;
        out[i].ch = s[i];
    }
}

void fillPlain(Cell* out, std::size_t n, const Cell& c) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = c;
}

#if defined(VELMARIN_TERM_X86)

__m128i loadCell(const Cell& c) {
    __m128i v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

// One 16-byte store per cell.
void storeAsciiSse2(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
    const __m128i base = _mm_and_si128(loadCell(pen), _mm_set_epi32(-1, -1, -1, 0));
    auto* o = reinterpret_cast<__m128i*>(out);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(o + i, _mm_or_si128(base, _mm_cvtsi32_si128(s[i])));
        _mm_storeu_si128(o + i + 1, _mm_or_si128(base, _mm_cvtsi32_si128(s[i + 1])));
        _mm_storeu_si128(o + i + 2, _mm_or_si128(base, _mm_cvtsi32_si128(s[i + 2])));
        _mm_storeu_si128(o + i + 3, _mm_or_si128(base, _mm_cvtsi32_si128(s[i + 3])));
    }
    for (; i < n; ++i)
        _mm_storeu_si128(o + i, _mm_or_si128(base, _mm_cvtsi32_si128(s[i])));
}

void fillSse2(Cell* out, std::size_t n, const Cell& c) {
    const __m128i v = loadCell(c);
    auto* o = reinterpret_cast<__m128i*>(out);
    for (std::size_t i = 0; i < n; ++i)
        _mm_storeu_si128(o + i, v);
}

// Two cells per 32-byte store. The AVX functions write their own short
// runs and tails: calling the SSE2 ones from them switches the vector state
// on every run, which cost more than the writes themselves (dense SGR and
// short lines print runs of one to eight cells).
__attribute__((target("avx2"))) void storeAsciiAvx2(Cell* out, const std::uint8_t* s, std::size_t n,
                                                    const Cell& pen) {
    const __m128i half = _mm_and_si128(loadCell(pen), _mm_set_epi32(-1, -1, -1, 0));
    const __m256i base = _mm256_broadcastsi128_si256(half);
    // Characters 2g and 2g + 1 go to dwords 0 and 4 of the g-th pair.
    const __m256i pick0 = _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0);
    const __m256i pick1 = _mm256_setr_epi32(2, 0, 0, 0, 3, 0, 0, 0);
    const __m256i pick2 = _mm256_setr_epi32(4, 0, 0, 0, 5, 0, 0, 0);
    const __m256i pick3 = _mm256_setr_epi32(6, 0, 0, 0, 7, 0, 0, 0);
    auto* o = reinterpret_cast<__m256i*>(out);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, s + i, 8);
        const __m256i ch = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
        __m256i* p = o + i / 2;
        _mm256_storeu_si256(
            p, _mm256_blend_epi32(base, _mm256_permutevar8x32_epi32(ch, pick0), 1 | 16));
        _mm256_storeu_si256(
            p + 1, _mm256_blend_epi32(base, _mm256_permutevar8x32_epi32(ch, pick1), 1 | 16));
        _mm256_storeu_si256(
            p + 2, _mm256_blend_epi32(base, _mm256_permutevar8x32_epi32(ch, pick2), 1 | 16));
        _mm256_storeu_si256(
            p + 3, _mm256_blend_epi32(base, _mm256_permutevar8x32_epi32(ch, pick3), 1 | 16));
    }
    // The tail (and short runs, the most frequent): single 16-byte stores
    // here, without a call that would leave the AVX state.
    auto* c = reinterpret_cast<__m128i*>(out);
    for (; i < n; ++i)
        _mm_storeu_si128(c + i, _mm_or_si128(half, _mm_cvtsi32_si128(s[i])));
}

__attribute__((target("avx2"))) void fillAvx2(Cell* out, std::size_t n, const Cell& c) {
    const __m256i v = _mm256_broadcastsi128_si256(loadCell(c));
    auto* o = reinterpret_cast<__m256i*>(out);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2)
        _mm256_storeu_si256(o + i / 2, v);
    if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, loadCell(c));
}

#define VELMARIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// Four cells per 64-byte store (the maskz forms keep GCC 12 from warning
// about undefined registers). A tail of one to three cells is written by
// an overlapping store ending at the last cell, since masked stores are slow
// on some processors.
VELMARIN_AVX512 void storeAsciiAvx512(Cell* out, const std::uint8_t* s, std::size_t n,
                                      const Cell& pen) {
    const __m128i half = _mm_and_si128(loadCell(pen), _mm_set_epi32(-1, -1, -1, 0));
    if (n < 4) {
        auto* c = reinterpret_cast<__m128i*>(out);
        for (std::size_t i = 0; i < n; ++i)
            _mm_storeu_si128(c + i, _mm_or_si128(half, _mm_cvtsi32_si128(s[i])));
        return;
    }
    const __m512i base = _mm512_maskz_broadcast_i32x4(0xFFFF, half);
    // Characters 4g .. 4g + 3 go to dwords 0, 4, 8 and 12 of the g-th quad.
    const __m512i pick0 = _mm512_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0);
    const __m512i four = _mm512_set1_epi32(4);
    constexpr __mmask16 kChars = 0x1111;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i ch = _mm512_maskz_cvtepu8_epi32(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        const __m512i pick1 = _mm512_add_epi32(pick0, four);
        const __m512i pick2 = _mm512_add_epi32(pick1, four);
        const __m512i pick3 = _mm512_add_epi32(pick2, four);
        _mm512_storeu_si512(out + i, _mm512_mask_permutexvar_epi32(base, kChars, pick0, ch));
        _mm512_storeu_si512(out + i + 4, _mm512_mask_permutexvar_epi32(base, kChars, pick1, ch));
        _mm512_storeu_si512(out + i + 8, _mm512_mask_permutexvar_epi32(base, kChars, pick2, ch));
        _mm512_storeu_si512(out + i + 12, _mm512_mask_permutexvar_epi32(base, kChars, pick3, ch));
    }
    for (; i < n; i += 4) {
        const std::size_t at = i + 4 <= n ? i : n - 4;
        std::uint32_t chars;
        std::memcpy(&chars, s + at, 4);
        const __m512i ch =
            _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_cvtsi32_si128(static_cast<int>(chars)));
        _mm512_storeu_si512(out + at, _mm512_mask_permutexvar_epi32(base, kChars, pick0, ch));
    }
}

VELMARIN_AVX512 void fillAvx512(Cell* out, std::size_t n, const Cell& c) {
    if (n < 4) {
        const __m128i one = loadCell(c);
        for (std::size_t i = 0; i < n; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, one);
        return;
    }
    const __m512i v = _mm512_maskz_broadcast_i32x4(0xFFFF, loadCell(c));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm512_storeu_si512(out + i, v);
    if (i < n) _mm512_storeu_si512(out + n - 4, v);
}

enum class Level { kSse2, kAvx2, kAvx512 };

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
