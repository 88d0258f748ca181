// The texts and marks of a home hub in lists and on its detail screen.
#pragma once

#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/home_view.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"

namespace velmarin::homes {

// "Home Assistant" for "homeAssistant", any other kind as it is.
std::string homeHubName(const std::string& kind);
// "●" while connected, else "○".
std::string homeGlyph(const models::HomeView& home);
bool homeConnected(const models::HomeView& home);
theme::Color homeGlyphColor(const theme::VelmarinTokens& tokens, const models::HomeView& home);
// The line under a hub in lists; the last-seen time as the conversation rows write it.
std::string homeRowSubtitle(const l10n::AppLocalizations& texts, const models::HomeView& home,
                            async::WallTime now);
// The detail screen's connection value.
std::string homeConnectionValue(const l10n::AppLocalizations& texts, const models::HomeView& home);

}  // namespace velmarin::homes
