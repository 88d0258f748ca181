#pragma once

#include <string>

#include "app/theme/velmarin_tokens.h"

namespace velmarin::theme {

// The seed and primary colour of the application theme.
inline constexpr Color kPrimary = Color::rgb(0x182533);

// The application theme as GTK CSS built from a token set: page, app bar,
// tab bar, buttons, the floating button, cards, sheets, snack bars, the
// kit's text styles and the focus ring. `desktop` adds the desktop branch:
// no transitions or ripple effects, compact spacing, hover and focus fills.
std::string velmarinTheme(const VelmarinTokens& tokens, bool desktop = false);

}  // namespace velmarin::theme
