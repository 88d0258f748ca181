#pragma once

#include <cstdint>
#include <string>

namespace velmarin::theme {

// An 8-bit RGBA colour.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    static constexpr Color rgb(uint32_t hex) {
        return {static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8),
                static_cast<uint8_t>(hex), 255};
    }
    // "#RRGGBB" (or "#RRGGBBAA" when not opaque), upper case.
    std::string hex() const;
    // Linear interpolation of each channel, rounded.
    static Color lerp(Color a, Color b, double t);
    // From hue (degrees), saturation and lightness (0..1), opaque, channels rounded.
    static Color fromHsl(double hue, double saturation, double lightness);
    // The HSL lightness of this colour (0..1).
    double lightness() const;

    friend bool operator==(const Color&, const Color&) = default;
};

// WCAG 2.0 relative luminance.
double relativeLuminance(Color c);
// WCAG 2.0 contrast ratio, 1 to 21.
double contrastRatio(Color a, Color b);

}  // namespace velmarin::theme
