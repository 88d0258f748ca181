// The screens that lead a device without its Velmarin's root back to secure
// messaging: the three ways (ask another device, pair by hand, reset), and
// the reset's confirmation with every state of the reset flow. Both are
// pushed as pages without a route.
#pragma once

#include <gtkmm.h>

#include <any>
#include <optional>
#include <string>

#include "app/features/recovery/recovery_state.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/net/url.h"
#include "toolkit/router/router.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::recovery {

struct RecoveryScreensContext {
    state::ProviderContainer* providers = nullptr;
    ui::ViewHost* host = nullptr;
    const l10n::AppLocalizations* texts = nullptr;
    router::Router* router = nullptr;
};

async::Future<std::optional<std::any>> openRecoveryOptions(
    RecoveryScreensContext context, std::optional<std::string> velmarin = std::nullopt,
    std::optional<net::Url> operatorUrl = std::nullopt);
async::Future<std::optional<std::any>> openRecoveryResetConfirm(
    RecoveryScreensContext context, std::string velmarin, bool nothingToAsk,
    std::optional<net::Url> operatorUrl);

// The authenticated session's operator when it belongs to `velmarin`.
std::optional<net::Url> sessionOperatorFor(state::ProviderContainer& providers,
                                           const std::optional<std::string>& velmarin);

class RecoveryOptionsScreen : public Gtk::Box {
public:
    RecoveryOptionsScreen(RecoveryScreensContext context, std::optional<std::string> velmarin,
                          std::optional<net::Url> operatorUrl);

private:
    void build();
    RecoveryScreensContext context_;
    std::optional<std::string> velmarin_;
    std::optional<net::Url> operatorUrl_;
    Gtk::Box body_;
    std::optional<state::ProviderSubscription> account_;
};

class RecoveryResetConfirmScreen : public Gtk::Box {
public:
    RecoveryResetConfirmScreen(RecoveryScreensContext context, std::string velmarin,
                               bool nothingToAsk, std::optional<net::Url> operatorUrl);

private:
    void show(const RecoveryState& state);
    void confirm(const std::optional<RecoveryError>& error);
    void waiting(const RecoveryWaiting& state);
    void notPaired(const RecoveryResetNotPaired& state);
    void finished(const std::string& name, const std::string& title, const std::string& body,
                  const std::string& bodyName);
    std::optional<net::Url> operatorUrl() const;
    RecoveryNotifier& flow();

    RecoveryScreensContext context_;
    std::string velmarin_;
    bool nothingToAsk_;
    std::optional<net::Url> operatorUrl_;
    Gtk::Box body_;
    // Keeps the flow alive while the screen shows.
    std::optional<state::ProviderSubscription> subscription_;
};

}  // namespace velmarin::recovery
