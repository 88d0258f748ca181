// The host list's words and choices, without GTK: condition and state
// words, the profile line and notes, the typist chip, and which session an
// attention link opens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/features/shells/model/shells_overview.h"
#include "app/l10n/app_localizations.h"

namespace velmarin::shells {

std::string hostConditionWord(const l10n::AppLocalizations& texts, ShellHostCondition condition);
std::string sessionStateWord(const l10n::AppLocalizations& texts, ShellSessionState state);
std::string profileLine(const l10n::AppLocalizations& texts, const ShellProfileView& profile);
std::vector<std::string> profileNotes(const l10n::AppLocalizations& texts,
                                      const ShellProfileView& profile);
// None when the session has no typist.
std::optional<std::string> typistChip(const l10n::AppLocalizations& texts,
                                      const ShellSessionView& session,
                                      const std::string& enrollmentId);
// The title of a session row: its profile's label, else the raw id.
std::string sessionTitle(const ShellHostView& host, const ShellSessionView& session);

// The session an attention link opens on `host`, or none. The ended set is
// not consulted.
std::optional<ShellSessionView> attentionSession(const ShellHostView& host,
                                                 const std::optional<std::string>& profileLabel);

}  // namespace velmarin::shells
