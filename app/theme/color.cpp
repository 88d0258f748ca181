/*
 * Formats, mixes and measures 8-bit colours. HSL input is worked out in fractions and turned into
 * bytes at the end, while contrast goes the other way, from bytes through linear light to a
 * luminance per colour.
 */
#include "app/theme/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmarin::theme {

namespace {

// Clamping first keeps a slight overshoot from wrapping round in the cast; 0.5 gives 127.5, which
// rounds to 128.
uint8_t channel(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

double linear(uint8_t c8) {
    double c = c8 / 255.0;
    // Undoes the sRGB curve: byte 10 (0.0392) still takes the straight part, byte 11 (0.0431) the
    // power part.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string Color::hex() const {
    // Room for "#", eight digits and the closing null.
    char buf[10];
    if (a == 255) {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
    } else {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", r, g, b, a);
    }
    return buf;
}

Color Color::lerp(Color x, Color y, double t) {
    auto mix = [t](uint8_t p, uint8_t q) {
        // The bytes widen to int, so q - p may be negative: 200 to 100 at 0.25 gives 175. The
        // clamp covers a t outside 0 to 1.
        return static_cast<uint8_t>(std::clamp(std::lround(p + (q - p) * t), 0L, 255L));
    };
    return {mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a)};
}

Color Color::fromHsl(double hue, double saturation, double lightness) {
    // fmod keeps the sign, so a turn is added and reduced again: -30 becomes 330.
    double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    double chroma = (1 - std::fabs(2 * lightness - 1)) * saturation;
    double secondary = chroma * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
    // The amount added to all three channels, which brings their middle to the wanted lightness.
    double match = lightness - chroma / 2;
    double r = 0, g = 0, b = 0;
    if (h < 60) {
        r = chroma, g = secondary;
    } else if (h < 120) {
        r = secondary, g = chroma;
    } else if (h < 180) {
        g = chroma, b = secondary;
    } else if (h < 240) {
        g = secondary, b = chroma;
    } else if (h < 300) {
        r = secondary, b = chroma;
    } else {
        r = chroma, b = secondary;
    }
    return {channel(r + match), channel(g + match), channel(b + match), 255};
}

double Color::lightness() const {
    int hi = std::max({r, g, b});
    int lo = std::min({r, g, b});
    // The mean of the highest and lowest channel over 255, hence 2 * 255.
    return (hi + lo) / 510.0;
}

double relativeLuminance(Color c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrastRatio(Color a, Color b) {
    double la = relativeLuminance(a);
    double lb = relativeLuminance(b);
    // The lighter colour goes on top, so argument order does not matter and the ratio is at least
    // 1.
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

}  // namespace velmarin::theme
