// The escape-sequence parser: a table-driven state machine in the shape of
// the DEC VT500-series parsers (ground, escape, CSI, OSC and DCS states with
// intermediates and parameters), with UTF-8 decoding in the ground state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmarin::term {

enum class State : std::uint8_t {
    kGround,
    kEscape,
    kEscapeIntermediate,
    kCsiEntry,
    kCsiParam,
    kCsiIntermediate,
    kCsiIgnore,
    kDcsEntry,
    kDcsParam,
    kDcsIntermediate,
    kDcsPassthrough,
    kDcsIgnore,
    kOscString,
    kSosPmApcString,
    kCount,
};

enum class Action : std::uint8_t {
    kNone,
    kIgnore,
    kPrint,
    kExecute,
    kCollect,
    kPrefix,  // a private marker byte (< = > ?) at the start of a CSI
    kParam,
    kEscDispatch,
    kCsiDispatch,
    kOscPut,
};

struct Transition {
    Action action = Action::kNone;
    State next = State::kCount;  // kCount: stay in the current state
};

using TransitionTable = std::array<std::array<Transition, 256>, static_cast<int>(State::kCount)>;
const TransitionTable& transitionTable();

// Parameters of a CSI sequence. Values saturate at 65535; parameters beyond
// kMaxParams are dropped. A parameter introduced by ':' is a sub-parameter
// of the one before it.
struct Params {
    static constexpr int kMaxParams = 32;
    std::array<std::uint16_t, kMaxParams> value{};
    std::uint32_t subMask = 0;  // bit i: parameter i follows a ':'
    int count = 0;

    // Parameter i, or def when absent or 0.
    int get(int i, int def) const {
        return i < count && value[static_cast<std::size_t>(i)] != 0
                   ? value[static_cast<std::size_t>(i)]
                   : def;
    }
    int raw(int i) const { return i < count ? value[static_cast<std::size_t>(i)] : 0; }
    bool isSub(int i) const { return i < count && (subMask >> i) & 1; }
};

struct Sequence {
    Params params;
    char prefix = 0;  // private marker, 0 when none
    char intermediates[2] = {0, 0};
    int intermediateCount = 0;
    bool overflow = false;  // too many intermediates: not dispatched
    char final = 0;

    char intermediate() const { return intermediateCount == 1 ? intermediates[0] : 0; }
};

// The end of the run of bytes 0x20..0x7E in p[0, n) starting at i.
std::size_t printableRun(const std::uint8_t* p, std::size_t i, std::size_t n);

// Whether the performer takes runs of printable ASCII, CR and LF whole
// (printText, which consumes at least the first byte).
template <typename Performer>
inline constexpr bool kText = requires(Performer& p, const std::uint8_t* s, std::size_t n) {
    { p.printText(s, n) } -> std::same_as<std::size_t>;
};

// Whether the performer decodes and prints UTF-8 text itself (printUtf8,
// which may consume nothing, leaving the bytes to the parser).
template <typename Performer>
inline constexpr bool kUtf8 = requires(Performer& p, const std::uint8_t* s, std::size_t n) {
    { p.printUtf8(s, n) } -> std::same_as<std::size_t>;
};

// Collects printable code points and short ASCII runs for a performer that
// takes them in one call (printCodes); otherwise passes each on at once.
template <typename Performer>
class CodeBatch {
public:
    static constexpr bool kBatch = requires(Performer & p, const char32_t* c, std::size_t n) {
        p.printCodes(c, n);
    };
    explicit CodeBatch(Performer& perf) : perf_(perf) {}
    void add(char32_t cp) {
        if constexpr (kBatch) {
            if (n_ == kSize) flush();
            codes_[n_++] = cp;
        } else {
            perf_.print(cp);
        }
    }
    [[gnu::always_inline]] void ascii(const std::uint8_t* s, std::size_t n) {
        if constexpr (kBatch) {
            // The batch is empty far more often than the length is short.
            if (n_ > 0 && n < 8) {
                // Short runs between other characters join the batch.
                for (std::size_t k = 0; k < n; ++k)
                    add(s[k]);
                return;
            }
            flush();
        }
        perf_.printAscii(s, n);
    }
    bool empty() const { return n_ == 0; }
    void flush() {
        if constexpr (kBatch) {
            if (n_ > 0) perf_.printCodes(codes_, n_);
            n_ = 0;
        }
    }

private:
    static constexpr std::size_t kSize = 64;
    Performer& perf_;
    char32_t codes_[kBatch ? kSize : 1];
    std::size_t n_ = 0;
};

// Longest OSC string kept; longer ones are dropped whole.
inline constexpr std::size_t kMaxOscLength = 8192;

// The performer receives what the parser recognises:
//   void printAscii(const std::uint8_t* s, std::size_t n);  // bytes 0x20..0x7E
//   void print(char32_t cp);
//   void printCodes(const char32_t* cps, std::size_t n);  // optional: print() each
//   std::size_t printText(const std::uint8_t* s, std::size_t n);  // optional, see kText
//   void execute(std::uint8_t c);
//   void escDispatch(const Sequence& s);
//   bool csiDispatch(const Sequence& s);  // true: stop after this sequence
//   void oscDispatch(std::string_view data, bool belTerminated);
class Parser {
public:
    // Consumes up to n bytes; returns how many were consumed (fewer only
    // when the performer asked to stop after a CSI sequence).
    template <typename Performer>
    std::size_t advance(const std::uint8_t* p, std::size_t n, Performer& perf);

    State state() const { return state_; }
    void reset() { *this = Parser(); }
    // Off: every byte goes through the table, the reference the shortcuts
    // are tested against.
    void setShortcuts(bool on) { shortcuts_ = on; }

private:
    template <typename Performer>
    void printByte(std::uint8_t b, Performer& perf);
    template <typename Performer>
    bool act(Action a, std::uint8_t b, Performer& perf);
    template <typename Performer>
    void leave(std::uint8_t b, Performer& perf);
    void enter(State s);
    // The code point of a complete sequence of len bytes starting with a
    // lead byte, or 0 when it is not well formed.
    static char32_t decodeWhole(const std::uint8_t* p, std::size_t len);
    // Decodes printable code points from p[j] into codes while 16 bytes can
    // be read, without a branch on each sequence's length; stops before a
    // control, a byte that needs the table, or a run of eight printable
    // ASCII bytes (written whole). Returns where it stopped.
    template <typename Performer>
    static std::size_t decodeRun(const std::uint8_t* p, std::size_t j, std::size_t n,
                                 CodeBatch<Performer>& codes);
    void param(std::uint8_t b);
    // A complete CSI sequence at p[i] (ESC) of the common form, parsed
    // without the table: returns the index after its final byte, or 0 to
    // leave it to the table. Inlined: the call alone costs more than short
    // sequences take.
    template <typename Performer>
    [[gnu::always_inline]] std::size_t wholeCsi(const std::uint8_t* p, std::size_t i, std::size_t n,
                                                bool& stop, Performer& perf);

    bool shortcuts_ = true;
    State state_ = State::kGround;
    Sequence seq_;
    bool paramStarted_ = false;
    std::string osc_;
    bool oscOverflow_ = false;
    // UTF-8 decoding.
    char32_t cp_ = 0;
    int need_ = 0;
    std::uint8_t lower_ = 0x80;
    std::uint8_t upper_ = 0xBF;
};

// ---- implementation (templated for inlining into the performer) ----

inline void Parser::enter(State s) {
    state_ = s;
    switch (s) {
        case State::kEscape:
        case State::kCsiEntry:
        case State::kDcsEntry:
            // Parameter values are written as each parameter starts, so
            // only the counts need clearing.
            seq_.params.count = 0;
            seq_.params.subMask = 0;
            seq_.prefix = 0;
            seq_.intermediateCount = 0;
            seq_.overflow = false;
            paramStarted_ = false;
            break;
        case State::kOscString:
            osc_.clear();
            oscOverflow_ = false;
            break;
        default:
            break;
    }
}

inline std::size_t printableRun(const std::uint8_t* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i high = _mm_set1_epi8(0x7F);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed compares: bytes from 0x80 on are negative and fail the first.
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
        if (mask != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
        i += 16;
    }
#endif
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F)
        ++i;
    return i;
}

inline char32_t Parser::decodeWhole(const std::uint8_t* p, std::size_t len) {
    const std::uint8_t b0 = p[0];
    auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
    if (len == 2) {
        if (!cont(p[1])) return 0;
        return (static_cast<char32_t>(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if (len == 3) {
        const std::uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
        return (static_cast<char32_t>(b0 & 0x0F) << 12) |
               (static_cast<char32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (static_cast<char32_t>(p[1] & 0x3F) << 12) |
           (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

inline void Parser::param(std::uint8_t b) {
    Params& p = seq_.params;
    if (b == ';' || b == ':') {
        if (!paramStarted_) {
            // An empty parameter before the separator.
            if (p.count < Params::kMaxParams) p.value[static_cast<std::size_t>(p.count++)] = 0;
        }
        paramStarted_ = false;
        if (p.count < Params::kMaxParams) {
            if (b == ':') p.subMask |= 1u << p.count;
            p.value[static_cast<std::size_t>(p.count++)] = 0;
            paramStarted_ = true;
        } else {
            p.count = Params::kMaxParams + 1;  // marks the rest as dropped
        }
        return;
    }
    if (!paramStarted_) {
        if (p.count < Params::kMaxParams) p.value[static_cast<std::size_t>(p.count++)] = 0;
        paramStarted_ = true;
    }
    if (p.count > Params::kMaxParams) return;
    auto& v = p.value[static_cast<std::size_t>(p.count - 1)];
    const unsigned next = v * 10u + (b - '0');
    v = static_cast<std::uint16_t>(next > 65535 ? 65535 : next);
}

template <typename Performer>
void Parser::leave(std::uint8_t b, Performer& perf) {
    if (state_ == State::kOscString) {
        // BEL and ESC (the start of ST) end the string; CAN and SUB cancel it.
        if ((b == 0x07 || b == 0x1B) && !oscOverflow_) perf.oscDispatch(osc_, b == 0x07);
        osc_.clear();
        if (osc_.capacity() > 256) osc_.shrink_to_fit();
    }
}

template <typename Performer>
bool Parser::act(Action a, std::uint8_t b, Performer& perf) {
    switch (a) {
        case Action::kNone:
        case Action::kIgnore:
            return false;
        case Action::kPrint:
            printByte(b, perf);
            return false;
        case Action::kExecute:
            perf.execute(b);
            return false;
        case Action::kCollect:
            if (seq_.intermediateCount < 2) {
                seq_.intermediates[seq_.intermediateCount++] = static_cast<char>(b);
            } else {
                seq_.overflow = true;
            }
            return false;
        case Action::kPrefix:
            seq_.prefix = static_cast<char>(b);
            return false;
        case Action::kParam:
            param(b);
            return false;
        case Action::kEscDispatch:
            seq_.final = static_cast<char>(b);
            if (!seq_.overflow) perf.escDispatch(seq_);
            return false;
        case Action::kCsiDispatch:
            seq_.final = static_cast<char>(b);
            if (seq_.params.count > Params::kMaxParams) seq_.params.count = Params::kMaxParams;
            if (!seq_.overflow) return perf.csiDispatch(seq_);
            return false;
        case Action::kOscPut:
            if (osc_.size() < kMaxOscLength) {
                osc_.push_back(static_cast<char>(b));
            } else {
                oscOverflow_ = true;
            }
            return false;
    }
    return false;
}

template <typename Performer>
void Parser::printByte(std::uint8_t b, Performer& perf) {
    if (b < 0x80) {
        if (b != 0x7F) {
            const std::uint8_t one = b;
            perf.printAscii(&one, 1);
        }
        return;
    }
    if (need_ == 0) {
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
            cp_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            cp_ = b & 0x0F;
            lower_ = b == 0xE0 ? 0xA0 : 0x80;
            upper_ = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            cp_ = b & 0x07;
            lower_ = b == 0xF0 ? 0x90 : 0x80;
            upper_ = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            perf.print(0xFFFD);
        }
        return;
    }
    if (b < lower_ || b > upper_) {
        // Broken sequence: one replacement, and this byte starts afresh.
        need_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
        perf.print(0xFFFD);
        printByte(b, perf);
        return;
    }
    lower_ = 0x80;
    upper_ = 0xBF;
    cp_ = (cp_ << 6) | (b & 0x3F);
    if (--need_ == 0) perf.print(cp_);
}

namespace utf8 {

// Sequence length by lead byte: 1 for printable ASCII, 2 to 4 for the lead
// bytes decodeWhole takes, 0 for everything else.
constexpr std::array<std::uint8_t, 256> kLeadLength = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0x20; b < 0x7F; ++b)
        t[static_cast<std::size_t>(b)] = 1;
    for (int b = 0xC2; b <= 0xF4; ++b)
        t[static_cast<std::size_t>(b)] = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return t;
}();
// By length: the shift that leaves the sequence's bytes, the payload bits
// of each byte, the continuation bytes' pattern and the smallest code point
// not overlong, in one entry so that one index reaches them all.
struct LengthRule {
    std::uint32_t shift, payload, contMask, contBits, least, pad[3];  // 32 bytes: one shift
};
inline constexpr LengthRule kRules[5] = {
    {0, 0, 0, 1, 0, {}},  // never matches: not a lead byte taken here
    {24, 0x7F, 0, 0, 0, {}},
    {16, 0x1F3F, 0xC0, 0x80, 0x80, {}},
    {8, 0x0F3F3F, 0xC0C0, 0x8080, 0x800, {}},
    {0, 0x073F3F3F, 0xC0C0C0, 0x808080, 0x10000, {}},
};

// How many of the sixteen bytes at p are 0x20..0x7E before the first that
// is not.
inline unsigned printable16(const std::uint8_t* p) {
#if defined(__SSE2__)
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8(0x1F)),
                                     _mm_cmplt_epi8(w, _mm_set1_epi8(0x7F)));
    return static_cast<unsigned>(
        __builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(in)) | 0x10000u));
#else
    unsigned k = 0;
    while (k < 16 && p[k] >= 0x20 && p[k] < 0x7F)
        ++k;
    return k;
#endif
}

// Whether the eight bytes at p are all 0x20..0x7E.
inline bool printable8(const std::uint8_t* p) {
#if defined(__SSE2__)
    // Signed compares: bytes from 0x80 on are negative, so below 0x20.
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8(0x1F)),
                                     _mm_cmplt_epi8(w, _mm_set1_epi8(0x7F)));
    return (_mm_movemask_epi8(in) & 0xFF) == 0xFF;
#else
    std::uint64_t w;
    __builtin_memcpy(&w, p, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t above = ((w + kOnes * (0x7F - 0x7E)) | w) & kHigh;
    return (below | above) == 0;
#endif
}

}  // namespace utf8

namespace utf8 {

// The number in the sequence of len bytes (its lead byte's length) at p,
// of which four bytes can be read; returns false when its bytes are not
// continuation bytes, it is overlong, or len is 0. Surrogates and numbers
// past U+10FFFF pass: decode() excludes them, or the caller's width table.
// Masks by length instead of selects, which became branches: random text
// mispredicts them.
[[gnu::always_inline]] inline bool decodeShape(const std::uint8_t* p, std::uint32_t len,
                                               std::uint32_t& cp) {
    std::uint32_t word;
    __builtin_memcpy(&word, p, 4);
    // The sequence's bytes, first one highest, as one number.
    const LengthRule& r = kRules[len];
    const std::uint32_t x = __builtin_bswap32(word) >> r.shift;
    // The payload bits joined: byte pairs into 12 bits (an ASCII byte keeps
    // its seven), then the two pairs.
    const std::uint32_t y = x & r.payload;
    const std::uint32_t pairs = (y & 0x007F007F) | ((y >> 2) & 0x0FC00FC0);
    cp = (pairs & 0xFFF) | ((pairs >> 4) & 0xFFF000);
    return ((x & r.contMask) == r.contBits) & (cp >= r.least);
}

// decodeShape, false also for surrogates and past U+10FFFF: the code point
// of a well-formed sequence.
[[gnu::always_inline]] inline bool decode(const std::uint8_t* p, std::uint32_t len,
                                          std::uint32_t& cp) {
    return decodeShape(p, len, cp) & (cp < 0x110000) & (cp - 0xD800 >= 0x800);
}

// Where a decoding loop stops: a byte it does not take, or a run of eight
// printable ASCII bytes, which is written whole. One branch for both, since
// the length alone is random.
[[gnu::always_inline]] inline bool stopsAt(const std::uint8_t* p, std::uint32_t len) {
    return (len == 0) | printable8(p);  // a printable byte is a length of 1
}

}  // namespace utf8

template <typename Performer>
inline std::size_t Parser::decodeRun(const std::uint8_t* p, std::size_t j, std::size_t n,
                                     CodeBatch<Performer>& codes) {
    while (j + 16 <= n) {
        const std::uint32_t len = utf8::kLeadLength[p[j]];
        if (utf8::stopsAt(p + j, len)) break;
        std::uint32_t cp;
        if (!utf8::decode(p + j, len, cp)) break;
        codes.add(cp);
        j += len;
    }
    return j;
}

template <typename Performer>
inline std::size_t Parser::wholeCsi(const std::uint8_t* p, std::size_t i, std::size_t n, bool& stop,
                                    Performer& perf) {
    std::size_t j = i + 2;
    if (j >= n || p[i + 1] != '[') return 0;
    // Bailing out is harmless: entering the escape state clears all this.
    Sequence& s = seq_;
    s.prefix = 0;
    s.intermediateCount = 0;
    s.overflow = false;
    if (p[j] >= 0x3C && p[j] <= 0x3F) s.prefix = static_cast<char>(p[j++]);
    // The same parameters as param() gives, kept in registers: each
    // separator ends a field, values saturate, fields past the last kept
    // one are counted and dropped.
    int count = 0;
    std::uint32_t sub = 0;
    unsigned v = 0;
    bool any = false;
    bool whole = false;  // all fields read; j is at the byte after them
#if defined(__SSE2__) && defined(__x86_64__)
    // Parameters of random length mispredict a loop over digits, so the
    // digits are found by vector compares and each field is converted
    // without a branch per digit. A field of more than eight digits, or
    // parameters too near the end, go to the loop below.
    auto field = [](const std::uint8_t* at, unsigned len) {
        std::uint64_t word;
        __builtin_memcpy(&word, at, 8);
        // The digits moved to the top, so the bytes below them count as
        // leading zeros; then pairs, quads and octets are summed.
        std::uint64_t x = len == 0 ? 0 : (word << (64 - 8 * len)) & 0x0F0F0F0F0F0F0F0FULL;
        x = (x * 2561) >> 8;
        x = ((x & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
        x = ((x & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
        return x > 65535 ? 65535u : static_cast<unsigned>(x);
    };
    // A field of at most four digits: two multiplications, no saturation.
    auto shortField = [](const std::uint8_t* at, unsigned len) {
        std::uint32_t word;
        __builtin_memcpy(&word, at, 4);
        // The digits moved to the top (none for an empty field), then
        // pairs and the two pairs summed.
        auto x = static_cast<std::uint32_t>(std::uint64_t{word} << (32 - 8 * len)) & 0x0F0F0F0Fu;
        x = (x * 10 + (x >> 8)) & 0x00FF00FFu;
        return (x * 100 + (x >> 16)) & 0xFFFFu;
    };
    auto digitMask = [](__m128i bytes) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)))));
    };
    auto byteMask = [](__m128i bytes, char c) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    };
    if (j + 48 <= n) {
        // All parameters within 32 bytes: the fields' bounds come from the
        // masks alone, so no field waits for the one before it.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 16));
        const std::uint32_t digits = digitMask(lo) | digitMask(hi) << 16;
        const std::uint32_t colons = byteMask(lo, ':') | byteMask(hi, ':') << 16;
        const std::uint32_t seps = colons | byteMask(lo, ';') | byteMask(hi, ';') << 16;
        const std::uint32_t other = ~(digits | seps);
        if (other != 0) {
            const unsigned end = static_cast<unsigned>(__builtin_ctz(other));
            const std::uint32_t inside = (1u << end) - 1;
            std::uint32_t left = seps & inside;
            unsigned start = 0;
            whole = true;
            const std::uint32_t d = digits & inside;
            const std::uint32_t pairs = d & d >> 1;
            if ((pairs & pairs >> 2 & d >> 4) == 0) {
                // The usual case, checked once for the whole sequence: no
                // field of five digits or more, so none needs a test of its
                // length or saturates. 31 bytes hold at most 32 fields, as
                // many as are kept, so none needs a test of the count either.
                while (left != 0) {
                    const unsigned q = static_cast<unsigned>(__builtin_ctz(left));
                    s.params.value[static_cast<std::size_t>(count)] =
                        static_cast<std::uint16_t>(shortField(p + j + start, q - start));
                    ++count;
                    start = q + 1;
                    left &= left - 1;
                }
                // Sub-parameters are rare: their bits are found afterwards.
                if ((colons & inside) != 0) [[unlikely]] {
                    int k = 1;
                    for (std::uint32_t c = seps & inside; c != 0; c &= c - 1, ++k)
                        sub |= ((colons >> __builtin_ctz(c)) & 1u) << k;
                }
                v = shortField(p + j + start, end - start);
                any = end > 0;
                j += end;
            } else {
                while (left != 0) {
                    const unsigned q = static_cast<unsigned>(__builtin_ctz(left));
                    if (q - start > 8) {
                        whole = false;
                        break;
                    }
                    const unsigned value = field(p + j + start, q - start);
                    if (count < Params::kMaxParams)
                        s.params.value[static_cast<std::size_t>(count)] =
                            static_cast<std::uint16_t>(value);
                    if (count <= Params::kMaxParams) ++count;
                    // Without a branch: colons come at random.
                    const std::uint32_t colon =
                        ((colons >> q) & 1u) &
                        static_cast<std::uint32_t>(count < Params::kMaxParams);
                    sub |= colon << (count & 31);
                    start = q + 1;
                    left &= left - 1;
                }
                if (whole && end - start <= 8) {
                    v = field(p + j + start, end - start);
                    any = end > 0;
                    j += end;
                } else if (whole) {
                    whole = false;
                }
                if (!whole) {
                    count = 0;
                    sub = 0;
                }
            }
        }
    }
    // Field by field while 16 bytes can be read.
    while (!whole && j + 16 <= n) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const unsigned len = static_cast<unsigned>(__builtin_ctz(~digitMask(bytes)));
        if (len > 8) break;
        const unsigned value = field(p + j, len);
        const std::uint8_t end = p[j + len];
        if ((end & 0xFE) != 0x3A) {
            // Not a separator: the last field; the loop below ends on it.
            v = value;
            any = any || len > 0;
            j += len;
            break;
        }
        if (count < Params::kMaxParams)
            s.params.value[static_cast<std::size_t>(count)] = static_cast<std::uint16_t>(value);
        if (count <= Params::kMaxParams) ++count;
        if (end == ':' && count < Params::kMaxParams) sub |= 1u << count;
        any = true;
        j += len + 1;
    }
#endif
    for (; !whole && j < n; ++j) {
        const unsigned d = static_cast<unsigned>(p[j]) - '0';
        if (d < 10) {
            v = v * 10 + d;
            if (v > 65535) v = 65535;
        } else if (d <= 0x0B) {
            if (count < Params::kMaxParams)
                s.params.value[static_cast<std::size_t>(count)] = static_cast<std::uint16_t>(v);
            if (count <= Params::kMaxParams) ++count;
            if (d == 0x0A && count < Params::kMaxParams) sub |= 1u << count;
            v = 0;
        } else {
            break;
        }
        any = true;
    }
    if (any) {
        if (count < Params::kMaxParams)
            s.params.value[static_cast<std::size_t>(count)] = static_cast<std::uint16_t>(v);
        ++count;
    }
    s.params.count = count < Params::kMaxParams ? count : Params::kMaxParams;
    s.params.subMask = sub;
    while (j < n && (p[j] & 0xF0) == 0x20) {
        if (s.intermediateCount == 2) return 0;
        s.intermediates[s.intermediateCount++] = static_cast<char>(p[j++]);
    }
    if (j >= n || p[j] < 0x40 || p[j] > 0x7E) return 0;
    s.final = static_cast<char>(p[j]);
    state_ = State::kGround;
    stop = perf.csiDispatch(s);
    return j + 1;
}

template <typename Performer>
std::size_t Parser::advance(const std::uint8_t* p, std::size_t n, Performer& perf) {
    const TransitionTable& table = transitionTable();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (state_ == State::kGround) {
            if (need_ == 0 && shortcuts_) {
                // Text, C0 controls, whole UTF-8 sequences and plain CSI
                // sequences, the bulk of output, in a loop of their own: none
                // leaves the ground state. CAN and SUB lead back to it, so
                // they act in place too. Anything else goes to the table.
                std::size_t j = i;
                CodeBatch<Performer> codes(perf);
                while (j < n) {
                    const std::uint8_t c = p[j];
                    if (c >= 0x20 && c < 0x7F) {
                        if (!codes.empty()) {
                            // Between other characters: a short run joins
                            // them byte by byte, without the vector scan.
                            std::size_t k = j + 1;
                            while (k < n && k - j < 8 && p[k] >= 0x20 && p[k] < 0x7F)
                                ++k;
                            if (k - j < 8) {
                                for (; j < k; ++j)
                                    codes.add(p[j]);
                                continue;
                            }
                        }
                        const std::size_t end = printableRun(p, j + 1, n);
                        if constexpr (kText<Performer>) {
                            // Lines of text: the performer takes them whole.
                            if (end < n && (p[end] == '\r' || p[end] == '\n') && codes.empty()) {
                                j += perf.printText(p + j, n - j);
                                continue;
                            }
                        }
                        codes.ascii(p + j, end - j);
                        j = end;
                    } else if (c < 0x20) {
                        if constexpr (kText<Performer>) {
                            if ((c == '\r' || c == '\n') && codes.empty()) {
                                j += perf.printText(p + j, n - j);
                                continue;
                            }
                        }
                        codes.flush();
                        if (c != 0x1B) {
                            perf.execute(c);
                            ++j;
                            continue;
                        }
                        bool stop = false;
                        const std::size_t end = wholeCsi(p, j, n, stop, perf);
                        if (end == 0) break;
                        if (stop) return end;
                        j = end;
                    } else if (c >= 0xC2 && c <= 0xF4) {
                        if constexpr (kUtf8<Performer>) {
                            codes.flush();
                            const std::size_t used = perf.printUtf8(p + j, n - j);
                            if (used > 0) {
                                j += used;
                                continue;
                            }
                        }
                        const std::size_t run = decodeRun(p, j, n, codes);
                        if (run != j) {
                            j = run;
                            continue;
                        }
                        const std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                        if (j + len > n) break;
                        const char32_t cp = decodeWhole(p + j, len);
                        if (cp == 0) break;
                        codes.add(cp);
                        j += len;
                    } else {
                        break;
                    }
                }
                codes.flush();
                if (j != i) {
                    i = j;
                    continue;
                }
            }
            if (need_ != 0 && (b < 0x80 || b >= 0xC0)) {
                // A byte that cannot continue the sequence ends it and is
                // then read afresh.
                need_ = 0;
                lower_ = 0x80;
                upper_ = 0xBF;
                perf.print(0xFFFD);
                continue;
            }
        } else if (state_ == State::kCsiParam && shortcuts_ &&
                   ((b >= '0' && b <= '9') || b == ';' || b == ':')) {
            param(b);
            ++i;
            continue;
        } else if (need_ != 0) {
            need_ = 0;
            lower_ = 0x80;
            upper_ = 0xBF;
        }
        const Transition t = table[static_cast<std::size_t>(state_)][b];
        ++i;
        bool stop = false;
        if (t.next != State::kCount) {
            leave(b, perf);
            stop = act(t.action, b, perf);
            enter(t.next);
        } else {
            stop = act(t.action, b, perf);
        }
        if (stop) return i;
    }
    return n;
}

}  // namespace velmarin::term
