// The sheet that sets or removes an inference chat's system prompt.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/features/inference/inference_session.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::inference {

// Widget names: "system-prompt-sheet" (with its "-handle"),
// "system-prompt-title", "system-prompt-field", "system-prompt-hint",
// "system-prompt-clear", "system-prompt-save".
// Opens on `host` with the session's current prompt. "Save" trims the text
// and sets it (blank removes it), "Clear" removes it; both close the sheet.
async::Future<std::optional<std::string>> showSystemPromptSheet(
    ui::ViewHost& host, std::shared_ptr<state::ProviderContainer> providers,
    InferenceSessionKey key, const l10n::AppLocalizations& texts);

}  // namespace velmarin::inference
