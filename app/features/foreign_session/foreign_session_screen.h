// The screen of a session this computer still holds but cannot open for
// the account signed in now: sign in again, or disconnect the velmarin.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "app/providers/app_phase.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::foreign_session {

// A zero-width space after every "." and "-", so a long address can wrap.
std::string breakableHost(std::string_view host);

// The title and body for a phase, without GTK.
struct ForeignSessionTexts {
    std::string title;
    std::string body;
};
ForeignSessionTexts foreignSessionTexts(const l10n::AppLocalizations& texts,
                                        const providers::PhaseForeignSession& phase);

class ForeignSessionScreen : public Gtk::Box {
public:
    ForeignSessionScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                         const l10n::AppLocalizations& texts);
    ~ForeignSessionScreen() override;

    void signIn();
    void signOutVelmarin();

private:
    void render();
    std::optional<providers::PhaseForeignSession> phase() const;
    static async::Future<void> runSignIn(ForeignSessionScreen* self, std::weak_ptr<bool> alive,
                                         std::optional<std::string> expected);
    static async::Future<void> runDisconnect(ForeignSessionScreen* self, std::weak_ptr<bool> alive,
                                             models::Session session);

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    bool busy_ = false;
    bool wrongAccount_ = false;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Label title_, body_, wrong_, note_, signInLabel_;
    Gtk::Image icon_;
    Gtk::Button signIn_;
    Gtk::Button* disconnect_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    state::ProviderSubscription phaseSub_;
};

}  // namespace velmarin::foreign_session
