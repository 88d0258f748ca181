// What the screens show of a command: the built-in ones in the user's
// language, any other as it came.
#pragma once

#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/commands.h"

namespace velmarin::commands {

std::string descriptionIn(const l10n::AppLocalizations& texts, const SlashCommand& command);
std::string hintIn(const l10n::AppLocalizations& texts, const SlashCommand& command,
                   const CommandArg& arg);

}  // namespace velmarin::commands
