// "/groups/new": a group name and at least two people from the user's
// conversations; Create founds the group and opens its thread.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/groups/people_picker.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::groups {

// Widget names: "new-group-screen", "group-name-field", "group-name-counter",
// "group-pick-hint", the picker, "group-create".
class NewGroupScreen : public Gtk::Box {
public:
    // `go` replaces the location (the new conversation's chat route).
    NewGroupScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                   l10n::AppLocalizations texts, std::function<void(const std::string&)> go);
    const PickedPeople& picked() const { return picked_; }

private:
    void refresh();
    void create();

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::function<void(const std::string&)> go_;
    PickedPeople picked_;
    bool busy_ = false;
    Gtk::Entry name_;
    Gtk::Label counter_;
    PeoplePicker picker_;
    Gtk::Button* create_ = nullptr;
    state::ProviderSubscription conversations_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::groups
