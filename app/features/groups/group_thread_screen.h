// A conversation of counterparty kind "group": waiting for its group, the
// pending invitation, or the thread with its composer.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/groups/group_thread_model.h"
#include "app/providers/group_providers.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::groups {

// Widget names: "group-catching-up", "group-thread-list", rows "group-message-<i>"
// (with "group-message-sender", "group-message-text") and "group-line-<i>"
// (i the entry's place in the thread), "group-composer",
// "group-composer-field", "group-composer-send".
class GroupThreadView : public Gtk::Box {
public:
    // None hides the composer.
    using Send = std::function<void(const std::string& text)>;
    explicit GroupThreadView(l10n::AppLocalizations texts);
    void update(std::vector<GroupThreadEntry> entries, std::string title,
                std::map<std::string, std::string> names, Send send, bool catchingUp);
    Gtk::Entry& field() { return field_; }

private:
    struct Shown {
        std::size_t index;
        const GroupThreadEntry* entry;
        std::string lineText;
        std::string look;  // what its row shows: a change rebuilds the row
    };
    void submit();
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t item);

    l10n::AppLocalizations texts_;
    ui::Banner banner_;
    Gtk::Label* bannerText_ = nullptr;
    ui::LazyList list_;
    Gtk::Box composer_;
    Gtk::Entry field_;
    Gtk::Button send_;
    std::vector<GroupThreadEntry> entries_;
    std::map<std::string, std::string> names_;
    std::vector<Shown> shown_;       // newest first
    std::vector<std::string> keys_;  // of shown_, the entries' places
    Send onSend_;
};

// Widget names: "group-invitation", "group-invitation-headline",
// "group-invitation-count", "group-invitation-note", "group-invitation-leave",
// "group-invitation-accept".
class GroupInvitationCard : public Gtk::Box {
public:
    GroupInvitationCard(const l10n::AppLocalizations& texts, const std::string& title,
                        const std::string& inviter, int64_t memberCount,
                        std::function<void()> accept, std::function<void()> leave);
};

struct GroupThreadNavigation {
    std::function<void(const std::string& location)> push;  // group info
    std::function<void()> home;                             // "/", after leaving
};

// Widget names: "group-thread-screen", "group-waiting", "group-info-button".
class GroupThreadScreen : public Gtk::Box {
public:
    GroupThreadScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                      l10n::AppLocalizations texts, std::string conversationId,
                      GroupThreadNavigation navigation);

private:
    void render();
    void watchState(const std::string& groupRef);
    std::string title() const;
    void send(const std::string& text);
    void accept();
    void leave();
    void fail(std::exception_ptr error);

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string conversationId_;
    GroupThreadNavigation navigation_;
    ui::AppBar bar_;
    Gtk::Button info_;
    Gtk::Stack body_;
    Gtk::Box invitation_;
    std::unique_ptr<GroupInvitationCard> card_;
    std::string cardKey_;
    GroupThreadView thread_;
    std::string groupRef_;
    state::ProviderSubscription threadSub_;
    state::ProviderSubscription stateSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::groups
