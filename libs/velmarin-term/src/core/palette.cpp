/*
 * Resolves a palette index to 0xRRGGBB and parses colour strings into the same form. A lookup asks
 * the host's overrides first, then falls back to the built-in colours, the computed ranges or the
 * caller's defaults. Parsing neither reads nor changes the overrides, so storing a parsed colour
 * is left to the caller.
 */
#include "palette.h"

namespace velmarin::term {

namespace {

constexpr std::array<std::uint32_t, 16> kBase = {
    0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC, 0x11A8CD, 0xE5E5E5,
    0x666666, 0xF14C4C, 0x23D18B, 0xF5F543, 0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF,
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four-digit limit keeps the value within 0xFFFF. Rejecting an empty string also keeps the
// divisor that parseX11Color derives from the length above zero.
std::optional<unsigned> parseHex(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

}  // namespace

std::optional<std::uint32_t> PaletteOverrides::get(int index) const {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return std::nullopt;
    const std::uint32_t e = entries_[static_cast<std::size_t>(index)];
    if (e == 0) return std::nullopt;
    return e & 0xFFFFFF;
}

void PaletteOverrides::set(int index, std::uint32_t rgb) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    // The bit above the colour keeps an override of black, stored as 0x01000000, distinct from an
    // unset entry.
    entries_[static_cast<std::size_t>(index)] = 0x01000000 | (rgb & 0xFFFFFF);
}

void PaletteOverrides::clear(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    entries_[static_cast<std::size_t>(index)] = 0;
}

void PaletteOverrides::clearAll() {
    entries_.fill(0);
}

// The factor is just over two thirds in 16-bit fixed point: 255 becomes 170 and 229 becomes 152.
std::uint32_t dimRgb(std::uint32_t rgb) {
    const std::uint32_t r = (((rgb >> 16) & 0xFF) * 43692) >> 16;
    const std::uint32_t g = (((rgb >> 8) & 0xFF) * 43692) >> 16;
    const std::uint32_t b = ((rgb & 0xFF) * 43692) >> 16;
    return (r << 16) | (g << 8) | b;
}

std::uint32_t paletteLookup(int index, const PaletteOverrides& overrides, std::uint32_t defaultFg,
                            std::uint32_t defaultBg) {
    if (auto o = overrides.get(index)) return *o;
    if (index < 0) return defaultFg;
    if (index < 16) return kBase[static_cast<std::size_t>(index)];
    if (index < 232) {
        // A 6x6x6 cube with levels 0, 95, 135, 175, 215 and 255. Index 196 gives v = 180, so red
        // is level 5 and the others 0: 0xFF0000.
        const int v = index - 16;
        auto comp = [](int d) -> std::uint32_t {
            return d == 0 ? 0u : static_cast<std::uint32_t>(55 + 40 * d);
        };
        return (comp(v / 36) << 16) | (comp((v / 6) % 6) << 8) | comp(v % 6);
    }
    if (index < 256) {
        const auto g = static_cast<std::uint32_t>(8 + 10 * (index - 232));
        return (g << 16) | (g << 8) | g;
    }
    switch (index) {
        case 256:
        case 258:
        case 267:
            return defaultFg & 0xFFFFFF;
        case 257:
            return defaultBg & 0xFFFFFF;
        case 268:
            return dimRgb(defaultFg);
        default:
            break;
    }
    // Dimmed from kBase itself, so overriding entry 1 leaves entry 260 unchanged.
    if (index >= 259 && index <= 266) return dimRgb(kBase[static_cast<std::size_t>(index - 259)]);
    return defaultFg & 0xFFFFFF;
}

std::optional<std::uint32_t> parseX11Color(std::string_view text) {
    unsigned comps[3];
    if (text.substr(0, 4) == "rgb:") {
        std::string_view rest = text.substr(4);
        for (int i = 0; i < 3; ++i) {
            const std::size_t slash = rest.find('/');
            // The last part takes all that is left, so a fourth field fails in parseHex on its
            // slash.
            const std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
            if (i < 2 && slash == std::string_view::npos) return std::nullopt;
            auto v = parseHex(part);
            if (!v) return std::nullopt;
            // Each component is scaled by its own width and rounded, so widths may differ: "8"
            // gives (8 * 255 + 7) / 15 = 136.
            const unsigned max = (1u << (4 * part.size())) - 1;
            comps[i] = (*v * 255 + max / 2) / max;
            if (i < 2) rest = rest.substr(slash + 1);
        }
    } else if (!text.empty() && text[0] == '#') {
        const std::string_view digits = text.substr(1);
        if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
        const std::size_t n = digits.size() / 3;
        for (int i = 0; i < 3; ++i) {
            auto v = parseHex(digits.substr(static_cast<std::size_t>(i) * n, n));
            if (!v) return std::nullopt;
            // The leading digits are the high bits of the component.
            const int shift = static_cast<int>(4 * n) - 8;
            // A single digit is shifted, not scaled: "#f00" gives red 0xF0, where "rgb:f/0/0"
            // gives 0xFF.
            comps[i] = shift >= 0 ? (*v >> shift) : (*v << -shift);
        }
    } else {
        return std::nullopt;
    }
    return (comps[0] << 16) | (comps[1] << 8) | comps[2];
}

}  // namespace velmarin::term
