/*
 * Builds the list pane and keeps three things in step: the shared list index, the segmented switch
 * and the tab of the list content. A click on a segment goes through choose() into the list index,
 * whose listener, fromShell(), then updates content and segments; a change from elsewhere enters
 * at that same listener. After each such change, and when the listened providers change,
 * syncRows() gives the controller a new source for the rows the keyboard walks.
 */
#include "app/features/shell/conversation_list_pane.h"

#include <algorithm>

#include "app/features/conversations/chat_groups.h"
#include "app/features/conversations/connection_title.h"
#include "app/features/conversations/new_conversation_sheet.h"
#include "app/features/profiles/profile_views.h"
#include "app/providers/conversations.h"
#include "app/providers/preferences.h"
#include "app/routing/routes.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
using conversations::iconButton;

DesktopListPane::DesktopListPane(conversations::ListContext context,
                                 DesktopListController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)), controller_(controller) {
    set_name("desktop-list-pane");
    set_size_request(kListPaneWidth, -1);
    // A child that wants the width must not widen the pane.
    set_hexpand(false);
    get_style_context()->add_class("vm-page");
    // header() runs first and fills segments_, which the loop below and tabCount() rely on.
    content_ = Gtk::manage(new conversations::ConversationListPane(context_, header()));
    pack_start(*content_, true, true);
    content_->setTab(controller_.listIndex.value());
    // Activating a segment fires its toggled handler, which runs choose() and can reach
    // fromShell(), so content_ must be set by now.
    for (std::size_t i = 0; i < segments_.size(); ++i)
        segments_[i]->set_active(static_cast<int>(i) == content_->tab());
    indexListener_ = controller_.listIndex.addListener([this] { fromShell(); });
    auto& p = *context_.providers;
    // Generic because the three providers carry different value types; the values are ignored, as
    // the row source reads them itself.
    auto rows = [this](const auto*, const auto&) { syncRows(); };
    visible_ = p.listen(providers::visibleConversationsProvider, rows);
    view_ = p.listen(providers::conversationListViewProvider, rows);
    agents_ = p.listen(conversations::agentConversationsProvider, rows);
    // The listeners report later changes; this call gives the controller its first source.
    syncRows();
    show_all();
}

// As wide as it is set: a banner or card whose text would like one long line
// wraps instead of widening the pane.
void DesktopListPane::get_preferred_width_vfunc(int& minimum, int& natural) const {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    // Children that need 200 give 340, and children that need 400 give 400, since a widget must
    // not get less than its minimum. The natural width that the children ask for is dropped in
    // both cases.
    minimum = std::max(minimum, kListPaneWidth);
    natural = minimum;
}

// A box in a row of panes is asked for its width at the row's height: that
// answer is the same one, or the children's natural widths would come back.
void DesktopListPane::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

DesktopListPane::~DesktopListPane() {
    // The listener captures this and the controller is only referenced, so it must not stay
    // registered once the pane is gone.
    controller_.listIndex.removeListener(indexListener_);
}

// Called once, from the constructor: each call would append another set of buttons to segments_.
// The widgets are managed, so the container they are packed into owns them.
Gtk::Widget* DesktopListPane::header() {
    const auto& t = context_.texts;
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    header->set_name("desktop-pane-header");
    auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
    bar->set_size_request(-1, 48);
    bar->set_margin_start(12);
    bar->set_margin_end(4);
    auto* title = Gtk::manage(new conversations::ConnectionTitle(context_, t.appTitle()));
    bar->pack_start(*title, true, true);
    ProfileSwitcherContext profile;
    profile.providers = context_.providers.get();
    profile.host = context_.host;
    profile.texts = t;
    profile.push = context_.push;
    auto* chip = Gtk::manage(new ProfileChip(profile, true));
    chip->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*chip, false, false);
    auto* share = iconButton("view-grid-symbolic", t.listShareTooltip(), "desktop-share");
    share->signal_clicked().connect([this] { context_.push(routing::ShareRoute{}.location()); });
    bar->pack_start(*share, false, false);
    auto* search = iconButton("system-search-symbolic", t.listSearchTooltip(), "desktop-search");
    search->signal_clicked().connect([this] { context_.push(routing::SearchRoute{}.location()); });
    bar->pack_start(*search, false, false);
    auto* create =
        iconButton("document-edit-symbolic", t.listNewConversation(), "desktop-new-conversation");
    // A signal handler cannot await the sheet, so its future is detached under a name and the
    // click returns at once.
    create->signal_clicked().connect([this] {
        async::detach(conversations::showNewConversationSheet(
                          conversations::actionsContextOf(context_, alive_)),
                      "new conversation");
    });
    bar->pack_start(*create, false, false);
    bar->pack_start(*conversations::makeConversationListMenu(context_), false, false);
    header->pack_start(*bar, false, false);

    auto* segments = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    segments->set_name("desktop-list-switch");
    segments->set_homogeneous(true);
    segments->get_style_context()->add_class("linked");
    segments->set_margin_start(8);
    segments->set_margin_end(8);
    segments->set_margin_bottom(6);
    std::vector<std::string> labels{t.listTabChats(), t.listTabAgents(), t.listTabEvents()};
    // Read once while the pane is built, so tabCount() stays 3, or 4 with dev mode on, for the
    // life of the pane. An error or a missing value counts as off.
    const auto dev = context_.providers->read(providers::devModeProvider);
    if (const bool* on = dev.hasError() ? nullptr : dev.valueOrNull(); on != nullptr && *on)
        labels.push_back(t.listTabCalls());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* segment = Gtk::manage(new Gtk::ToggleButton());
        auto* label = ui::makeLabel(labels[i], ui::TextStyle::label);
        // With ellipsizing, a long translation is cut short in its equal share of the row instead
        // of raising the minimum width of the pane.
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_single_line_mode(true);
        segment->add(*label);
        segment->set_name("desktop-list-switch-" + std::to_string(i));
        segment->get_style_context()->add_class("vm-segment");
        segment->signal_toggled().connect([this, i] {
            // Set while fromShell() moves the buttons itself; without this test those toggles
            // would be taken for clicks and call choose() again.
            if (syncing_) return;
            choose(static_cast<int>(i));
        });
        segments->pack_start(*segment, true, true);
        segments_.push_back(segment);
    }
    header->pack_start(*segments, false, false);
    header->pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), false, false);
    return header;
}

// Clicking segment 1 while 0 is selected sets the index to 1, and the listener does the rest.
void DesktopListPane::choose(int index) {
    // A segment chose the tab; the list index follows.
    if (index != controller_.listIndex.value()) {
        controller_.listIndex.set(index);
    } else {
        // A click on the active segment switches that button off, and set() would not notify for
        // an unchanged index. Calling fromShell() directly switches it on again, so one segment
        // stays active.
        fromShell();
    }
}

void DesktopListPane::fromShell() {
    const int index = controller_.listIndex.value();
    // The index can name a list without a segment here, such as 3 when there are three. The
    // content then keeps its tab, and the segments follow the content rather than the index.
    if (index < tabCount()) content_->setTab(index);
    syncing_ = true;
    for (std::size_t i = 0; i < segments_.size(); ++i)
        segments_[i]->set_active(static_cast<int>(i) == content_->tab());
    syncing_ = false;
    syncRows();
}

void DesktopListPane::syncRows() {
    auto providers = context_.providers;
    const int tab = content_->tab();
    // The source captures the providers and the tab by value and not the pane, because the
    // controller keeps it and may call it after the pane is gone. Nothing is computed until rows()
    // is asked for.
    controller_.setRowsFrom([providers, tab] {
        auto& p = *providers;
        const auto view = p.read(providers::conversationListViewProvider);
        if (tab == 0) {
            const auto visible = p.read(providers::visibleConversationsProvider);
            // No value yet means an empty list in the flat view; the grouped view uses the groups
            // instead.
            const auto* rows = visible.valueOrNull();
            return desktopListRows(view, rows ? *rows : std::vector<models::Conversation>{},
                                   p.read(conversations::chatGroupsProvider));
        }
        if (tab == 1)
            return desktopListRows(view, p.read(conversations::agentConversationsProvider),
                                   p.read(conversations::agentGroupsProvider));
        // The other tabs offer no rows, so adjacent() finds nothing to open there.
        return DesktopRows{};
    });
}

void DesktopListPane::focusList() {
    auto& list = content_->chats().list();
    for (std::size_t i : list.liveIndices()) {
        Gtk::Widget* row = list.rowWidget(i);
        if (row == nullptr) continue;
        bool done = false;
        // The walk goes on after a match, so the flag keeps a later widget of the row from taking
        // the focus away from the first.
        ui::forEachDescendant(*row, [&](Gtk::Widget& w) {
            if (!done && w.get_can_focus()) {
                w.grab_focus();
                done = true;
            }
        });
        if (done) return;
    }
    // No row holds it: the pane's first control takes it, as Tab would go
    // on from the pane. A pane that took the focus itself would hide all it
    // holds from Tab.
    bool done = false;
    ui::forEachDescendant(*content_, [&](Gtk::Widget& w) {
        // Besides row widgets the content holds controls that may be hidden or insensitive, so
        // this search also asks for mapped and sensitive ones.
        if (!done && w.get_can_focus() && w.get_mapped() && w.is_sensitive()) {
            w.grab_focus();
            done = true;
        }
    });
}

}  // namespace velmarin::features
