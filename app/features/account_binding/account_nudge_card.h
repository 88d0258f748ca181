// The account nudge at the top of the conversation list: a person added to
// somebody else's Velmarin is asked to link an account, at most once in 30
// days per Velmarin.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/uri.h"
#include "app/platform/uri_launcher.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

// Whether the sign-in link may be handed to a browser: https, or http to a
// loopback host.
bool openableSignInLink(const models::LinkUri& link);

class AccountNudgeCard : public Gtk::Box {
public:
    enum class Decision { undecided, no, yes };

    // `launcher` none: the desktop's application for the link.
    AccountNudgeCard(state::ProviderContainer& providers, ui::ViewHost& host,
                     const l10n::AppLocalizations& texts, platform::UriLauncher launcher = {});
    ~AccountNudgeCard() override;

    Decision decision() const { return decision_; }

private:
    void rebuild();
    void decide(const std::string& velmarin);
    void add();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    platform::UriLauncher launcher_;
    Decision decision_ = Decision::undecided;
    bool dismissed_ = false, adding_ = false, linked_ = false, authenticated_ = false;
    Gtk::Widget* card_ = nullptr;
    state::ProviderSubscription pairingSub_, bindingSub_, lifecycleSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
