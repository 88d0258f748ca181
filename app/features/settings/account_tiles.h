// The account rows of the settings list (sign in, sign out, delete the
// account), the sign-out question they share with the conversation list,
// and the typed confirmation of the deletion.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/account/sign_in_flow.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

// The sign-out question as a kit dialog: the title (default "Sign out?"),
// the body, "Cancel" and "Sign out"; true only for "Sign out".
async::Future<bool> confirmSignOut(Gtk::Window& parent, const l10n::AppLocalizations& texts,
                                   std::string body, std::optional<std::string> title = {});

// The typed confirmation; true only for "Delete forever", which is enabled
// while the field holds the confirmation word.
async::Future<bool> showDeleteAccountDialog(Gtk::Window& parent,
                                            const l10n::AppLocalizations& texts);

struct AccountTileContext {
    state::ProviderContainer* providers = nullptr;
    ui::ViewHost* host = nullptr;
    l10n::AppLocalizations texts{l10n::Language::en};
    // The window dialogs open over.
    std::function<Gtk::Window*()> window;
    // One page back after a sign-out; every page but the first after the
    // account was deleted.
    std::function<void()> back;
    std::function<void()> unwind;
};

// A row with one busy flag; disabled while its action runs.
class AccountTile : public Gtk::Box {
public:
    AccountTile(AccountTileContext context, const std::string& name, const std::string& icon,
                const std::string& title, const std::string& subtitle, bool danger = false);
    ~AccountTile() override;
    bool busy() const { return busy_; }

protected:
    virtual void run() = 0;
    void setBusy(bool busy);

    AccountTileContext context_;
    Gtk::Button* button_ = nullptr;
    Gtk::Image* icon_ = nullptr;
    Gtk::Spinner* spinner_ = nullptr;
    bool busy_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SignInTile : public AccountTile {
public:
    explicit SignInTile(AccountTileContext context);

private:
    void run() override;
    features::SignInFlow flow_;
};

class SignOutTile : public AccountTile {
public:
    explicit SignOutTile(AccountTileContext context);

private:
    void run() override;
    static async::Future<void> signOut(SignOutTile* self, std::weak_ptr<bool> alive);
};

class DeleteAccountTile : public AccountTile {
public:
    explicit DeleteAccountTile(AccountTileContext context);

private:
    void run() override;
    static async::Future<void> remove(DeleteAccountTile* self, std::weak_ptr<bool> alive);
};

}  // namespace velmarin::settings
