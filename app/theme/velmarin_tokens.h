#pragma once

#include <string_view>

#include "app/theme/color.h"

namespace velmarin::theme {

// The design tokens every screen takes its colours from.
struct VelmarinTokens {
    Color ground, panel, divider, card, bubbleIn, bubbleOut, subtle, text, textMuted, accent,
        onAccent, onDanger, warning, success, link, danger, hover, focusRing;
    double radius = 10.0;
    double bubbleRadius = 18.0;

    static const VelmarinTokens& light();
    static const VelmarinTokens& dark();

    // Each colour interpolated by t; the radii stay 10 and 18.
    VelmarinTokens lerp(const VelmarinTokens& other, double t) const;
    // Overload for "other is not a token set": answers this set unchanged.
    VelmarinTokens lerp(std::nullptr_t, double) const { return *this; }

    friend bool operator==(const VelmarinTokens&, const VelmarinTokens&) = default;
};

// The 32-bit FNV-1a hash of the name's UTF-16 code units, and the hue (degrees)
// the entity tints derive from it.
uint32_t identityHash(std::u16string_view name);
double identityHue(std::u16string_view name);
double identityHue(std::string_view utf8Name);

// The stable background of a named entity's card or avatar on these tokens.
Color entityGround(const VelmarinTokens& tokens, std::string_view name);
// The foreground of the entity's mark on that ground (contrast >= 3, or `text`).
Color entityMark(const VelmarinTokens& tokens, std::string_view name);

}  // namespace velmarin::theme
