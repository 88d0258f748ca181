/*
 * Shows the bottom sheet for starting a conversation and carries out what was picked there. The
 * content widget creates nothing itself: its rows close the sheet with a string ("myself",
 * "operator", "another" or "contact:" and an index). showNewConversationSheet waits for that
 * string, starts the matching creation and passes it to openConversation, which opens the chat or
 * reports the failure in a snack bar. The context is checked again after each wait, since the view
 * may have gone in the meantime.
 */
#include "app/features/conversations/new_conversation_sheet.h"

#include <set>

#include "app/features/account/account_views.h"
#include "app/features/conversations/another_velmarin_dialog.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/conversations.h"
#include "toolkit/async/error_text.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

using models::Conversation;

// The sheet's content; the operator entry follows the agent's descriptor
// for as long as the sheet stands.
class NewConversationContent : public Gtk::Box {
public:
    NewConversationContent(const ActionsContext& c, const std::string& own)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(c) {
        set_name("new-conversation-content");
        const auto& t = c.texts;
        ui::ViewHost* host = c.host;
        pack_start(*grabHandle(), false, false);
        auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
        rows->set_margin_bottom(12);
        auto* title =
            ui::makeLabel(t.newConversationTitle(), ui::TextStyle::title, "new-conversation-title");
        title->set_xalign(0);
        title->set_margin_start(16);
        title->set_margin_bottom(8);
        rows->pack_start(*title, false, false);
        auto* myself =
            features::makeTileButton("avatar-default-symbolic", t.newConversationMyself(), own, "",
                                     "new-conversation-myself");
        myself->signal_clicked().connect([host] { host->closeSheet("myself"); });
        rows->pack_start(*myself, false, false);
        // The slot holds the operator row alone, so the row can be replaced later without losing
        // its place among the others.
        operatorSlot_.set_name("new-conversation-operator-slot");
        rows->pack_start(operatorSlot_, false, false);
        // Drawn once here so that the row is there when the sheet opens; the subscription below
        // redraws it on changes.
        renderOperator();
        operator_ = c.providers->listen(providers::operatorAgentProvider,
                                        [this](const auto*, const auto&) { renderOperator(); });

        const auto me = c.providers->read(providers::meProvider);
        const auto* record = me.hasError() ? nullptr : me.valueOrNull();
        const bool roleKnown = record != nullptr && record->has_value();
        // Only a known role other than "owner" hides this entry; while the record is loading,
        // failed or empty, it is shown. The role is read once, so a later change does not alter an
        // open sheet.
        if (!roleKnown || (*record)->role == "owner") {
            auto* another = features::makeTileButton(
                "network-server-symbolic", t.newConversationAnother(),
                t.newConversationAnotherSubtitle(), "", "anotherVelmarinTile");
            another->signal_clicked().connect([host] { host->closeSheet("another"); });
            rows->pack_start(*another, false, false);
        }
        const auto visible = c.providers->read(providers::visibleConversationsProvider);
        const auto* list = visible.hasError() ? nullptr : visible.valueOrNull();
        // A list that is loading or failed counts as empty, which leaves out the separator and the
        // caption too.
        const auto contacts = newThreadContacts(list ? *list : std::vector<Conversation>{}, own);
        if (!contacts.empty()) {
            rows->pack_start(*Gtk::manage(new Gtk::Separator()), false, false, 4);
            auto* caption = ui::makeLabel(t.newConversationContacts(), ui::TextStyle::caption,
                                          "new-conversation-contacts");
            caption->set_xalign(0);
            caption->set_margin_start(16);
            rows->pack_start(*caption, false, false);
            for (std::size_t i = 0; i < contacts.size(); ++i) {
                const std::string name = "new-conversation-contact-" + std::to_string(i);
                auto* row = features::makeTileButton("", contacts[i],
                                                     t.newConversationContactSubtitle(), "", name);
                // The initial takes the place of an icon, which these rows are made without. It is
                // packed last and then moved to the front, before the texts; a button whose child
                // is not a box simply gets no letter.
                if (auto* box = dynamic_cast<Gtk::Box*>(row->get_child())) {
                    auto* initial = ui::makeLabel(contactInitial(contacts[i]), ui::TextStyle::title,
                                                  name + "-initial");
                    initial->get_style_context()->add_class("vm-avatar-letter");
                    initial->set_size_request(24, 24);
                    ui::hideFromAssistiveTech(*initial);
                    box->pack_start(*initial, false, false);
                    box->reorder_child(*initial, 0);
                }
                // The row answers with its index, which is valid only for the contacts this sheet
                // was built from.
                row->signal_clicked().connect(
                    [host, i] { host->closeSheet("contact:" + std::to_string(i)); });
                rows->pack_start(*row, false, false);
            }
        }
        // The list as shown, in the same order, so that the caller can turn an index back into an
        // address.
        contacts_ = contacts;
        auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
        scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        // The sheet grows with its rows up to 560 pixels and scrolls vertically beyond that.
        scroller->set_propagate_natural_height(true);
        scroller->set_max_content_height(560);
        scroller->add(*rows);
        pack_start(*scroller, true, true);
    }
    const std::vector<std::string>& contacts() const { return contacts_; }

private:
    // Replaces the whole row instead of changing it. The old row is managed, so taking it out of
    // the slot frees it.
    void renderOperator() {
        for (Gtk::Widget* child : operatorSlot_.get_children())
            operatorSlot_.remove(*child);
        const auto& t = context_.texts;
        const auto agent = context_.providers->read(providers::operatorAgentProvider);
        const auto* descriptor = agent.hasError() ? nullptr : agent.valueOrNull();
        // Three cases: no descriptor gives the "unknown" text and a disabled row, an agent with
        // several conversations offers a new thread, and any other opens its existing one.
        const std::string subtitle = descriptor == nullptr ? t.newConversationUnknown()
                                     : descriptor->supportsMultiConversation
                                         ? t.newConversationNewThread()
                                         : t.newConversationOpen();
        auto* row =
            features::makeTileButton("applications-science-symbolic", t.newConversationOperator(),
                                     subtitle, "", "new-conversation-operator");
        row->set_sensitive(descriptor != nullptr);
        ui::ViewHost* host = context_.host;
        row->signal_clicked().connect([host] { host->closeSheet("operator"); });
        operatorSlot_.pack_start(*row, true, true);
        // A row made after the sheet is on screen would otherwise stay hidden.
        operatorSlot_.show_all();
    }

    ActionsContext context_;
    Gtk::Box operatorSlot_;
    std::vector<std::string> contacts_;
    // Declared last and so destroyed first, before the slot and the context that its callback
    // uses.
    state::ProviderSubscription operator_;
};

// Waits for a creation that the caller has already requested, then opens its chat; `write` is
// passed on to the route. The context is taken by value so that it lasts across the wait.
async::Future<void> openConversation(ActionsContext c, async::Future<Conversation> creating,
                                     bool write) {
    std::optional<std::string> failure;
    try {
        const Conversation conversation = co_await creating;
        if (!c.mounted()) co_return;
        c.openChat(routing::ChatRoute{conversation.id, write});
    } catch (const std::exception& e) {
        // The text is copied because the exception ends with this handler. An exception from
        // openChat lands here as well, while one not derived from std::exception passes on to the
        // caller.
        failure = e.what();
    }
    if (!failure || !c.mounted() || c.host == nullptr) co_return;
    ui::SnackBarSpec spec;
    spec.text = c.texts.newConversationFailed(*failure);
    spec.name = "snack-create-failed";
    spec.danger = true;
    // Detached, so the caller does not wait for the snack bar to finish.
    async::detach(c.host->showSnackBar(std::move(spec)), "create failed");
}

}  // namespace

std::vector<std::string> newThreadContacts(const std::vector<Conversation>& visible,
                                           const std::string& ownAddress) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& c : visible) {
        if (!c.isVelmarinContact() || c.targetVelmarin == ownAddress) continue;
        // The insert succeeds only for an address not met before, so the first appearance sets the
        // order: contacts B, A, B with own address A give just B.
        if (seen.insert(c.targetVelmarin).second) out.push_back(c.targetVelmarin);
    }
    return out;
}

std::string contactInitial(const std::string& address) {
    if (address.empty()) return "?";
    // Glib::ustring is indexed by character, not by byte, so "élan" gives "É" and not half of a
    // UTF-8 sequence.
    const Glib::ustring text(address);
    return Glib::ustring(1, text[0]).uppercase().raw();
}

async::Future<void> showNewConversationSheet(ActionsContext c) {
    if (c.host == nullptr || !c.mounted()) co_return;
    const std::string own = c.providers->read(providers::ownerVelmarinProvider);
    auto* content = Gtk::manage(new NewConversationContent(c, own));
    // Copied before the sheet is shown, because the managed content may be gone once the sheet has
    // closed.
    const std::vector<std::string> contacts = content->contacts();
    auto showing = c.host->showBottomSheet(*content, "new-conversation-sheet");
    const std::optional<std::string> picked = co_await showing;
    // No answer means that the sheet was closed without a pick.
    if (!picked || !c.mounted()) co_return;
    auto notifier = c.providers->read(providers::conversationsProvider.notifier());
    if (*picked == "myself") {
        // The conversation with oneself is the one choice opened with `write` false.
        auto opening = openConversation(c, notifier->ensureSelfConversation(), false);
        co_await opening;
    } else if (*picked == "operator") {
        auto opening = openConversation(c, notifier->createNewAgentConversation(), true);
        co_await opening;
    } else if (*picked == "another") {
        auto asking = showAnotherVelmarinDialog(c, own);
        const std::optional<std::string> address = co_await asking;
        // The dialog is a second wait, so both a missing address and a vanished view end it here.
        if (!address || !c.mounted()) co_return;
        auto opening = openConversation(c, notifier->createConversation(*address), true);
        co_await opening;
    } else if (picked->starts_with("contact:")) {
        // The prefix "contact:" is eight characters long, so "contact:2" leaves "2", the third
        // contact. The number was written by the contact rows above, so it parses; the check below
        // keeps it inside the copied list.
        const std::size_t i = std::stoul(picked->substr(8));
        if (i >= contacts.size()) co_return;
        auto opening =
            openConversation(c, notifier->createNewVelmarinConversation(contacts[i]), true);
        co_await opening;
    }
}

}  // namespace velmarin::conversations
