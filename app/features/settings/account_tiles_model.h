// What the account rows of the settings list do, without any view: the
// sign-out steps, the typed confirmation of the account deletion, the
// deletion call and the local wipe after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::settings {

// Runs `action` and, when it fails, logs "<what> "<name>" failed: <error>"
// as a warning of "velmarin.account". True when it went.
async::Future<bool> attemptStep(std::string what, std::string name,
                                std::function<async::Future<void>()> action);

// Signs the account out of this device: its session, the pairings bound
// to it (only when the active account's subject is known), the account
// tables and the choice to go without an account, then the account state
// is rebuilt. Every step runs even after one failed; false when any did.
async::Future<bool> signOutOfAccount(state::ProviderContainer& providers);

// The local wipe after the server deleted the account: "messages",
// "sessions", "profile <id>" for every registry entry (read before the
// sessions go), "identity", "profile", "chat-only", each logged when it
// fails and never stopping the rest. Never fails.
async::Future<void> wipeLocalState(state::ProviderContainer& providers);

// "LÖSCHEN" in German, "DELETE" otherwise.
std::string deleteConfirmationWord(const l10n::AppLocalizations& texts);
// The typed text, trimmed and upper-cased (full Unicode case mapping),
// equals the word.
bool deleteWordMatches(std::string_view typed, std::string_view word);

enum class DeleteOutcome { deleted, signInExpired, failed };

// DELETE "/me/account"; only after the server's success the local wipe.
// 401 and 403 are `signInExpired`, every other failure `failed`, and then
// nothing on the device changes.
async::Future<DeleteOutcome> deleteAccountAndWipe(state::ProviderContainer& providers);

}  // namespace velmarin::settings
