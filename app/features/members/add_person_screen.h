// "Add a person": a person gets a place on the own velmarin, invited with
// an account of their own or, after NoAccountConfirmScreen, without one.
// Pushed above the current page; it completes with the new person's id, or
// none when the user backed out.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/features/members/add_person_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/router/router.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/result_page.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::members {

// Pushes AddPersonScreen on the application router (routing::appRouterProvider);
// snack bars go to `host`.
async::Future<std::optional<std::string>> pushAddPersonScreen(
    std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
    l10n::AppLocalizations texts);

// Widget names: "add-person-screen", "add-person-name" (the field),
// "add-person-name-label", "add-person-name-counter",
// "add-person-recommended", "add-person-recommended-text",
// "add-person-with-account", "add-person-without-account".
class AddPersonScreen : public Gtk::Box {
public:
    AddPersonScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                    l10n::AppLocalizations texts, std::shared_ptr<router::Router> router,
                    ui::PageCloser<std::string> close);
    ~AddPersonScreen() override;

    bool busy() const { return creator_.busy(); }
    std::string name() const { return trimmedName(field_.get_text().raw()); }

private:
    void update();
    void withAccount();
    void withoutAccount();

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::weak_ptr<router::Router> router_;
    ui::PageCloser<std::string> close_;
    MemberCreator creator_;
    Gtk::Entry field_;
    Gtk::Label counter_;
    Gtk::Button* withAccount_ = nullptr;
    Gtk::Button* withoutAccount_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows the outcome of a createMember: on `added` the snack bar with the
// name and the page closed with the id, on `failed` the failure snack bar
// (no snack bar once the host is gone).
void reportAdded(ui::ViewHost* host, const l10n::AppLocalizations& texts, const std::string& name,
                 const MemberAdded& outcome, const ui::PageCloser<std::string>& close);

}  // namespace velmarin::members
