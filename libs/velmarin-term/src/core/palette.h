// Colours: how cells store them and how the palette resolves them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin::term {

// A stored colour: a palette entry (0..268) or, with kRgbFlag, 0xRRGGBB.
using Color = std::uint32_t;
inline constexpr Color kRgbFlag = 1u << 24;
inline constexpr Color kDefaultFg = 256;
inline constexpr Color kDefaultBg = 257;
inline constexpr Color kCursorColor = 258;
inline constexpr int kPaletteSize = 269;

constexpr Color rgbColor(std::uint32_t rgb) {
    return kRgbFlag | (rgb & 0xFFFFFF);
}

// Host overrides of entries 0..258 (OSC 4, 10, 11, 12).
class PaletteOverrides {
public:
    std::optional<std::uint32_t> get(int index) const;
    void set(int index, std::uint32_t rgb);
    void clear(int index);
    void clearAll();

private:
    // 0 means "not set"; otherwise 0x01RRGGBB.
    std::array<std::uint32_t, 259> entries_{};
};

// The palette lookup of entry i (0..268) as 0xRRGGBB.
std::uint32_t paletteLookup(int index, const PaletteOverrides& overrides, std::uint32_t defaultFg,
                            std::uint32_t defaultBg);

// Dims each component: c becomes (c * 43692) >> 16.
std::uint32_t dimRgb(std::uint32_t rgb);

// Parses an X11 colour string: "rgb:R/G/B" with 1 to 4 hex digits per
// component, or "#RGB" with 1 to 4 hex digits per component.
std::optional<std::uint32_t> parseX11Color(std::string_view text);

}  // namespace velmarin::term
