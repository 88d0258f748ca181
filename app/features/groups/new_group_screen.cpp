/*
 * Lets the user name a group, pick its people and create it. Typing, picking and changes to the
 * conversations all end in refresh(), which derives the counter, the candidates and the state of
 * the button from the current input. create() runs the founding as a detached coroutine, with
 * busy_ blocking a second start, and then either moves on to the new chat or reports the failure
 * and frees the form.
 */
#include "app/features/groups/new_group_screen.h"

#include "app/providers/conversations.h"
#include "app/routing/routes.h"
#include "app/services/groups/group_log.h"
#include "toolkit/async/error_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::groups {

namespace {
constexpr int kMaxNameLength = 100;
}

NewGroupScreen::NewGroupScreen(std::shared_ptr<state::ProviderContainer> providers,
                               ui::ViewHost& host, l10n::AppLocalizations texts,
                               std::function<void(const std::string&)> go)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(std::move(texts)),
      go_(std::move(go)),
      picker_(texts_, picked_, [this](const std::string& address) {
          picked_.toggle(address);
          refresh();
      }) {
    set_name("new-group-screen");
    pack_start(*Gtk::manage(new ui::AppBar(texts_.groupNewTitle())), false, false);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_border_width(16);
    auto* label = ui::makeLabel(texts_.groupNameLabel(), ui::TextStyle::label, "group-name-label");
    label->set_xalign(0);
    column->pack_start(*label, false, false);
    name_.set_name("group-name-field");
    label->set_mnemonic_widget(name_);
    name_.set_max_length(kMaxNameLength);
    name_.signal_changed().connect([this] { refresh(); });
    column->pack_start(name_, false, false);
    counter_.set_name("group-name-counter");
    counter_.set_xalign(1);
    ui::applyTextStyle(counter_, ui::TextStyle::caption);
    column->pack_start(counter_, false, false);
    auto* hint = ui::makeLabel(texts_.groupPickTwo(), ui::TextStyle::body, "group-pick-hint");
    hint->set_xalign(0);
    column->pack_start(*hint, false, false);
    column->pack_start(picker_, true, true);
    create_ = ui::makeButton(texts_.groupCreate(), ui::ButtonStyle::filled, "group-create");
    create_->set_halign(Gtk::ALIGN_END);
    create_->signal_clicked().connect([this] { create(); });
    column->pack_start(*create_, false, false);
    pack_start(*column, true, true);
    show_all();
    // Listens only once create_ exists, as refresh() sets its sensitivity. People appear when the
    // conversations finish loading.
    conversations_ = providers_->listen(providers::conversationsProvider,
                                        [this](const auto*, const auto&) { refresh(); });
    refresh();
}

void NewGroupScreen::refresh() {
    // GTK counts characters here, not bytes, as it does for the maximum length, so the two numbers
    // match for accented names too.
    counter_.set_text(std::to_string(name_.get_text_length()) + "/" +
                      std::to_string(kMaxNameLength));
    picker_.setCandidates(groupCandidates(*providers_));
    create_->set_sensitive(newGroupReady(name_.get_text().raw(), picked_, busy_));
}

void NewGroupScreen::create() {
    // The same test that enables the button, repeated so that no other path starts a founding with
    // incomplete input or while one is running.
    if (!newGroupReady(name_.get_text().raw(), picked_, busy_)) return;
    const std::string name = trimmedText(name_.get_text().raw());
    // Set before refresh(), which then turns the button off.
    busy_ = true;
    refresh();
    // Captures nothing, since the lambda ends with create() while the coroutine goes on. The
    // people and the name are copies, so later edits to the form do not reach a founding under
    // way.
    auto run = [](NewGroupScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<state::ProviderContainer> providers,
                  std::vector<std::string> people, std::string name) -> async::Future<void> {
        std::exception_ptr failure;
        std::string conversation;
        try {
            auto founding = foundGroup(providers, std::move(people), name);
            const GroupCreated created = co_await founding;
            conversation = created.conversationId;
        } catch (...) {
            failure = std::current_exception();
        }
        // The screen may be gone by now, so self is off limits until this has passed.
        if (alive.expired()) co_return;
        if (!failure) {
            // Going on destroys this screen: the callback runs from a copy.
            if (auto go = self->go_) go(routing::ChatRoute{conversation}.location());
            co_return;
        }
        showGroupFailure(self->host_, self->texts_, failure, name, "founding a group");
        // Cleared before refresh(), which can then enable the button again; the name and the picks
        // are still there for another try.
        self->busy_ = false;
        self->refresh();
    };
    async::detach(run(this, alive_, providers_, picked_.order(), name), "found group");
}

}  // namespace velmarin::groups
