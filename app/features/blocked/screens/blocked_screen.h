#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"

namespace velmarin::features {

// What the blocked screen reads of the app phase.
struct BlockedPhaseInfo {
    bool blocked = false;       // the phase is Blocked
    bool keyringCause = false;  // ... with the keyring as its cause
    std::string message;        // the Blocked phase's message
};

enum class BlockedFace { keyring, general };

struct BlockedScreenState {
    BlockedFace face = BlockedFace::general;
    std::string message;  // general face only
};

// The face for a phase: the keyring face for a keyring cause, else the
// general face with the phase's message, or the fallback text outside the
// Blocked phase (the router's error page).
BlockedScreenState blockedScreenState(const BlockedPhaseInfo& phase,
                                      const l10n::AppLocalizations& texts);

struct BlockedScreenActions {
    std::function<void()> retryKeyring;     // keyring face "Try again"
    std::function<void()> tryAgain;         // re-read the account state
    std::function<void()> checkConnection;  // push "/diagnostics"
    std::function<void()> signOut;          // sign this device out
};

// The page of the Blocked phase and the router's error page.
class BlockedScreen : public Gtk::Box {
public:
    BlockedScreen(l10n::AppLocalizations texts, BlockedScreenActions actions);
    void update(const BlockedPhaseInfo& phase);
    const BlockedScreenState& state() const { return state_; }

private:
    void rebuild();

    l10n::AppLocalizations texts_;
    BlockedScreenActions actions_;
    BlockedScreenState state_;
    bool built_ = false;
    std::unique_ptr<Gtk::Box> content_;
};

}  // namespace velmarin::features
