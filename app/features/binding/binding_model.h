// The connect screen's decisions without GTK: how it answers a binding
// state, what the confirm dialog says about a link, the operator probe of
// the connect sheet and what the scanner takes from a frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/pairing.h"
#include "app/providers/binding.h"
#include "app/services/binding/screen_readers.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::binding {

struct BindingReaction {
    enum class Kind { none, snackBar, joinDevice, hideSnackBar };
    Kind kind = Kind::none;
    std::string text;
    // "Check" opens the diagnostics, "Ask it" the recovery options.
    enum class Action { none, check, askIt } action = Action::none;
    // None: the bar stays until dismissed or used.
    std::optional<async::Duration> duration;
    bool resetFirst = false;
    bool resetAfter = false;
    std::string velmarin, operatorUrl;
};

BindingReaction reactionTo(const providers::BindingState& previous,
                           const providers::BindingState& next, bool signedIn,
                           const l10n::AppLocalizations& texts);

std::string rejectionText(models::PairingUriRejection rejection,
                          const l10n::AppLocalizations& texts);

// What the confirm dialog shows for a pairing link.
struct ConfirmContent {
    std::string velmarin;
    std::string host;  // the operator host, as passed on to the enrollment
    std::string operatorLine;
    // For a link with a minted session and no root pin: the error-coloured
    // warning that nothing checks the operator.
    std::optional<std::string> warning;
};
ConfirmContent confirmContent(const models::PairingCredential& credential,
                              const l10n::AppLocalizations& texts);

inline constexpr auto kProbeLimit = std::chrono::seconds(5);
// An unauthenticated GET on a client of its own, closed afterwards.
async::Future<ProbeResult> probeOperator(std::string operatorBaseUrl,
                                         std::shared_ptr<async::Clock> clock);

}  // namespace velmarin::binding
