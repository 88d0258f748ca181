// The velmarins the user blocked ("/settings/blocked"), each with
// "Unblock", and the message requests the user declined
// ("/settings/declined"), each with "Accept".
#pragma once

#include <gtkmm.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

// Keeps no copy of the list; each rebuild reads the provider again.
class BlockedPeopleScreen : public Gtk::Box {
public:
    BlockedPeopleScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                        l10n::AppLocalizations texts);
    ~BlockedPeopleScreen() override;

private:
    void scheduleRebuild();
    bool rebuild();
    void unblock(const std::string& address);

    // Declared first and so destroyed last, after the subscription taken from it.
    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    Gtk::ScrolledWindow scroller_;
    // Connected only while an idle rebuild is queued, which is how scheduleRebuild spots a
    // duplicate request.
    sigc::connection pending_;
    state::ProviderSubscription watching_;
    // Completions hold this weakly and check it before they use the screen.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Adds to the pattern of the blocked list a record of running accept calls, so that a redraw
// cannot re-enable their buttons.
class DeclinedRequestsScreen : public Gtk::Box {
public:
    DeclinedRequestsScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                           l10n::AppLocalizations texts);
    ~DeclinedRequestsScreen() override;

    const std::set<std::string>& accepting() const { return accepting_; }

private:
    void scheduleRebuild();
    bool rebuild();
    void accept(const std::string& conversationId);
    static async::Future<void> runAccept(DeclinedRequestsScreen* self, std::weak_ptr<bool> alive,
                                         std::string conversationId);

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    Gtk::ScrolledWindow scroller_;
    // Conversation ids from the click until runAccept ends, whether it succeeded or failed; a
    // second accept of the same id is ignored meanwhile.
    std::set<std::string> accepting_;
    sigc::connection pending_;
    // Members are destroyed in reverse order, so the subscription goes before the connection and
    // the widgets its listener leads to.
    state::ProviderSubscription watching_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::settings
