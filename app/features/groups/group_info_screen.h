// "/groups/:groupRef": a group's title and size, its members with devices
// and roles, the policy switches for admins, and the changes to it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/features/groups/group_info_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/stream.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::groups {

struct GroupInfoActions {
    std::function<void()> addPeople;
    std::function<void(const std::string& personKey)> remove;
    std::function<void(const std::string& personKey, bool admin)> setAdmin;
    // The one flag toggled; the other stays as the group has it then.
    std::function<void(PolicyFlag flag, bool value)> setPolicy;
    std::function<void()> leave;
};

// Widget names: "group-info-view", "group-info-title", "group-info-count",
// "group-info-add", rows "group-member-<pin subject>" with
// "group-member-title", "group-member-subtitle", "group-member-admin",
// "group-member-menu" and its items "group-member-make-admin",
// "group-member-dismiss-admin", "group-member-remove"; the switches
// "group-policy-members-add", "group-policy-members-edit"; "group-info-leave".
class GroupInfoView : public Gtk::ScrolledWindow {
public:
    GroupInfoView(const l10n::AppLocalizations& texts, const GroupState& state,
                  GroupInfoActions actions, const std::set<std::string>& named,
                  const std::map<std::string, std::string>& names);

private:
    GroupInfoActions actions_;
};

struct GroupInfoNavigation {
    std::function<void()> home;  // "/", after leaving
};

// Widget names: "group-info-screen", "group-info-loading".
class GroupInfoScreen : public Gtk::Box {
public:
    GroupInfoScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                    l10n::AppLocalizations texts, std::string groupRef,
                    GroupInfoNavigation navigation);

private:
    void scheduleRender();
    void render();
    GroupInfoActions actionsFor(const GroupState& shown);
    void run(std::string title, GroupOperation operation, bool thenHome = false);

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string groupRef_;
    GroupInfoNavigation navigation_;
    Gtk::Stack body_;
    std::unique_ptr<GroupInfoView> view_;
    bool renderQueued_ = false;
    state::ProviderSubscription stateSub_;
    state::ProviderSubscription namesSub_;
    state::ProviderSubscription conversationsSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows each change the retry queue dropped (given up, or refused on a
// retry) in the host's snack bar, with its group's title, for as long as
// the subscription lives.
async::Subscription showDroppedGroupChanges(std::shared_ptr<state::ProviderContainer> providers,
                                            ui::ViewHost& host,
                                            std::function<l10n::AppLocalizations()> texts);

}  // namespace velmarin::groups
