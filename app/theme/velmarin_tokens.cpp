/*
 * Holds the light and dark token sets, blends between sets, and derives a steady colour pair for a
 * named entity. A name is hashed to one of a fixed list of hues, while the token set alone decides
 * saturation and target luminance. The ground colour is found by searching for the lightness that
 * gives that luminance, and the mark colour by stepping away from the ground until the contrast
 * suffices. The same name and tokens therefore give the same colours on every call.
 */
#include "app/theme/velmarin_tokens.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmarin::theme {

namespace {

// Degrees, picked by hash modulo 16. Reordering or replacing entries recolours existing names, and
// a new length must be matched in identityHue.
constexpr std::array<double, 16> kHues = {0,   179, 68,  131, 213, 38, 275, 97,
                                          154, 194, 319, 113, 240, 49, 25,  83};

// Sets colours only; the radii come from the struct's initializers.
VelmarinTokens makeLight() {
    VelmarinTokens t;
    t.ground = Color::rgb(0xECEEF0);
    t.panel = Color::rgb(0xFFFFFF);
    t.divider = Color::rgb(0xDDE1E5);
    t.card = Color::rgb(0xFFFFFF);
    t.bubbleIn = Color::rgb(0xFFFFFF);
    t.bubbleOut = Color::rgb(0xD3EEE9);
    t.subtle = Color::rgb(0xEDEFF2);
    t.text = Color::rgb(0x141B24);
    t.textMuted = Color::rgb(0x6B7076);
    t.accent = Color::rgb(0x0F8A72);
    t.onAccent = Color::rgb(0xFFFFFF);
    t.onDanger = Color::rgb(0xFFFFFF);
    t.warning = Color::rgb(0xD4813A);
    t.success = Color::rgb(0x28A88E);
    t.link = Color::rgb(0x2E5C8A);
    t.danger = Color::rgb(0xC0392F);
    t.hover = Color::rgb(0xF3F5F7);
    t.focusRing = Color::rgb(0x0F8A72);
    return t;
}

VelmarinTokens makeDark() {
    VelmarinTokens t;
    t.ground = Color::rgb(0x111110);
    t.panel = Color::rgb(0x2C2C2A);
    t.divider = Color::rgb(0x444441);
    t.card = Color::rgb(0x2C2C2A);
    t.bubbleIn = Color::rgb(0x2C2C2A);
    t.bubbleOut = Color::rgb(0x123A31);
    t.subtle = Color::rgb(0x1F1F1E);
    t.text = Color::rgb(0xF1EFE8);
    t.textMuted = Color::rgb(0xA09E95);
    t.accent = Color::rgb(0x00D4AA);
    t.onAccent = Color::rgb(0x111110);
    t.onDanger = Color::rgb(0x111110);
    t.warning = Color::rgb(0xEF9F27);
    t.success = Color::rgb(0x3FC2A6);
    t.link = Color::rgb(0x8FB6D8);
    t.danger = Color::rgb(0xEF7A74);
    t.hover = Color::rgb(0x363634);
    t.focusRing = Color::rgb(0x00D4AA);
    return t;
}

// Strong tints on a light panel, subdued ones on a dark panel. It tests the panel, not the ground.
double groundSaturation(const VelmarinTokens& t) {
    return relativeLuminance(t.panel) > 0.4 ? 0.85 : 0.28;
}

// The luminance at which the muted text has the same contrast against the
// ground as against the panel (capped at 4.6), on the same side.
double targetLuminance(const VelmarinTokens& t) {
    // Both built-in sets exceed the cap, so 4.6 applies. The target luminance comes to about 0.92
    // for light and 0.035 for dark.
    double r = std::min(contrastRatio(t.textMuted, t.panel), 4.6);
    double lm = relativeLuminance(t.textMuted);
    double lp = relativeLuminance(t.panel);
    return lm < lp ? r * (lm + 0.05) - 0.05 : (lm + 0.05) / r - 0.05;
}

// Bisects on lightness, relying on luminance not falling as lightness rises at a fixed hue and
// saturation. An unreachable target ends at the nearest extreme.
Color atLuminance(double hue, double target, double saturation) {
    double lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        double mid = (lo + hi) / 2;
        if (relativeLuminance(Color::fromHsl(hue, saturation, mid)) >= target) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    Color best = Color::fromHsl(hue, saturation, lo);
    double bestDistance = std::fabs(relativeLuminance(best) - target);
    // Channels are whole numbers, so luminance moves in small jumps and the bisection may stop
    // beside a closer colour. This probes 0.02 either way; the 1e-12 keeps rounding from dropping
    // the last probe.
    for (double l = lo - 0.02; l <= lo + 0.02 + 1e-12; l += 0.0005) {
        Color c = Color::fromHsl(hue, saturation, std::clamp(l, 0.0, 1.0));
        double d = std::fabs(relativeLuminance(c) - target);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

std::u16string toUtf16(std::string_view utf8) {
    glong n = 0;
    gunichar2* units =
        g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &n, nullptr);
    if (units == nullptr) {
        // Not UTF-8: hash the bytes as they are rather than fail.
        return std::u16string(utf8.begin(), utf8.end());
    }
    // n counts units without the terminator. The copy lets GLib's buffer be freed here.
    std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(n));
    g_free(units);
    return out;
}

}  // namespace

const VelmarinTokens& VelmarinTokens::light() {
    // Built on the first call and kept for the program's life, so callers may hold the reference.
    static const VelmarinTokens t = makeLight();
    return t;
}

const VelmarinTokens& VelmarinTokens::dark() {
    static const VelmarinTokens t = makeDark();
    return t;
}

// A colour added to the struct needs a line here too, or the blend leaves it at its default.
VelmarinTokens VelmarinTokens::lerp(const VelmarinTokens& o, double t) const {
    VelmarinTokens r;
    r.ground = Color::lerp(ground, o.ground, t);
    r.panel = Color::lerp(panel, o.panel, t);
    r.divider = Color::lerp(divider, o.divider, t);
    r.card = Color::lerp(card, o.card, t);
    r.bubbleIn = Color::lerp(bubbleIn, o.bubbleIn, t);
    r.bubbleOut = Color::lerp(bubbleOut, o.bubbleOut, t);
    r.subtle = Color::lerp(subtle, o.subtle, t);
    r.text = Color::lerp(text, o.text, t);
    r.textMuted = Color::lerp(textMuted, o.textMuted, t);
    r.accent = Color::lerp(accent, o.accent, t);
    r.onAccent = Color::lerp(onAccent, o.onAccent, t);
    r.onDanger = Color::lerp(onDanger, o.onDanger, t);
    r.warning = Color::lerp(warning, o.warning, t);
    r.success = Color::lerp(success, o.success, t);
    r.link = Color::lerp(link, o.link, t);
    r.danger = Color::lerp(danger, o.danger, t);
    r.hover = Color::lerp(hover, o.hover, t);
    r.focusRing = Color::lerp(focusRing, o.focusRing, t);
    r.radius = 10.0;
    r.bubbleRadius = 18.0;
    return r;
}

uint32_t identityHash(std::u16string_view name) {
    // Each step wraps modulo 2^32. The name "a" hashes to 0xE40C292C, whose remainder 12 selects
    // hue 240.
    uint32_t hash = 0x811C9DC5u;
    for (char16_t unit : name) {
        hash ^= unit;
        hash *= 16777619u;
    }
    return hash;
}

double identityHue(std::u16string_view name) {
    return kHues[identityHash(name) % 16];
}

double identityHue(std::string_view utf8Name) {
    return identityHue(toUtf16(utf8Name));
}

Color entityGround(const VelmarinTokens& tokens, std::string_view name) {
    return atLuminance(identityHue(name), targetLuminance(tokens), groundSaturation(tokens));
}

Color entityMark(const VelmarinTokens& tokens, std::string_view name) {
    Color ground = entityGround(tokens, name);
    double hue = identityHue(name);
    bool darken = relativeLuminance(ground) > 0.4;
    double l = ground.lightness();
    // Starts at the ground's own lightness, so the first colour to pass is the nearest in steps of
    // 0.01. Black or white is still tested before the loop gives up.
    for (int i = 0; i < 100; ++i) {
        l = std::clamp(darken ? l - 0.01 : l + 0.01, 0.0, 1.0);
        Color c = Color::fromHsl(hue, 0.62, l);
        if (contrastRatio(c, ground) >= 3.0) return c;
        if (l <= 0.0 || l >= 1.0) break;
    }
    return tokens.text;
}

}  // namespace velmarin::theme
