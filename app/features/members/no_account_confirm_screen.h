// "Add without an account": what adding a person without an account costs,
// confirmed or cancelled. Completes with the new person's id, or none.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/features/members/add_person_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/result_page.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::members {

// Widget names: "no-account-confirm-screen", "no-account-headline",
// "no-account-cost-recovery", "no-account-cost-trust", "no-account-confirm",
// "no-account-cancel".
class NoAccountConfirmScreen : public Gtk::Box {
public:
    // `name` is already trimmed.
    NoAccountConfirmScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                           l10n::AppLocalizations texts, std::string name,
                           ui::PageCloser<std::string> close);
    ~NoAccountConfirmScreen() override;

    bool busy() const { return creator_.busy(); }

private:
    void update();
    void confirm();

    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string name_;
    ui::PageCloser<std::string> close_;
    MemberCreator creator_;
    Gtk::Button* confirm_ = nullptr;
    Gtk::Button* cancel_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::members
