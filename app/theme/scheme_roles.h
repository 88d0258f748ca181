#pragma once

#include "app/theme/velmarin_tokens.h"

namespace velmarin::theme {

// The colour roles beside the tokens that the push-to-talk controls paint
// with: the seed scheme's primary, on-primary, error, outline and tertiary
// (seed #182533, primary forced to the seed in the light set) and an info
// blue for the talk key at rest.
struct SchemeRoles {
    Color info, primary, onPrimary, error, outline, tertiary;

    static const SchemeRoles& light();
    static const SchemeRoles& dark();
    // The light or dark set, chosen by the brightness of the tokens' ground.
    static const SchemeRoles& of(const VelmarinTokens& tokens);

    friend bool operator==(const SchemeRoles&, const SchemeRoles&) = default;
};

}  // namespace velmarin::theme
