// The sign-in screen ("/sign-in"), the banner that asks to sign in again
// around every page of the signed-in shell, and the tile that opens the
// account site.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/account/sign_in_flow.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

class SignInScreen : public Gtk::Overlay {
public:
    SignInScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                 const l10n::AppLocalizations& texts, std::optional<std::string> notice);
    ~SignInScreen() override;

    bool busy() const { return flow_.busy(); }

private:
    void signIn();
    void continueWithoutAccount();
    void setBusy(bool busy);

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    SignInFlow flow_;
    bool choosing_ = false;
    Gtk::Button* continue_ = nullptr;
    Gtk::Button* withoutAccount_ = nullptr;
    Gtk::Box* layer_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ReauthBanner : public Gtk::Box {
public:
    // `page` fills the rest.
    ReauthBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                 const l10n::AppLocalizations& texts, Gtk::Widget& page);
    ~ReauthBanner() override;

    // The root view wraps its page stack once and lets the banner apply only
    // while the top page belongs to the signed-in shell.
    void setApplies(bool applies);
    void setTexts(const l10n::AppLocalizations& texts);

private:
    void show();
    void reauth();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    SignInFlow flow_;
    Gtk::Box banner_;
    Gtk::Label* text_ = nullptr;
    Gtk::Button* button_ = nullptr;
    bool applies_ = true, needsReauth_ = false;
    state::ProviderSubscription subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ManageAccountTile : public Gtk::Box {
public:
    ManageAccountTile(state::ProviderContainer& providers, ui::ViewHost& host,
                      const l10n::AppLocalizations& texts,
                      std::function<void()> beforeOpening = {});
    ~ManageAccountTile() override;

private:
    void open();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::function<void()> beforeOpening_;
    Gtk::Button* tile_ = nullptr;
    state::ProviderSubscription subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A list row: icon, title, subtitle and an optional trailing icon.
Gtk::Button* makeTileButton(const std::string& icon, const std::string& title,
                            const std::string& subtitle, const std::string& trailingIcon,
                            const std::string& name);

}  // namespace velmarin::features
