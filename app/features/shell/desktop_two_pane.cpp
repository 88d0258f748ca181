/*
 * Arranges the window as one pane or two, depending on its width and the current location. Width
 * changes and new locations both end in layout(), which creates, removes, shows or hides the list
 * pane and its divider. The shortcut handlers and the pane share one controller, so a list chosen
 * by key and one chosen by click take the same path.
 */
#include "app/features/shell/desktop_two_pane.h"

#include "app/features/conversations/new_conversation_sheet.h"
#include "app/features/shell/conversation_list_pane.h"

namespace velmarin::features {

// One pane pushes the chat on top of the current page. Two panes go back to "/" first, so chats
// opened one after another replace each other instead of piling up.
async::Future<void> openChatRoute(router::Router& router, bool twoPane,
                                  const routing::ChatRoute& route) {
    const std::string location = route.location();
    if (!twoPane) {
        auto pushed = router.pushAny(location);
        co_await pushed;
        co_return;
    }
    const router::Page* top = router.top();
    if (top != nullptr && top->location == location) co_return;
    // Set before the navigation, so that it is in place when the chat's page is built.
    ComposerFocusHandoff::set(route.conversationId);
    router.go("/");
    auto pushed = router.pushAny(location);
    co_await pushed;
}

DesktopShell::DesktopShell(Gtk::Box& frame, Gtk::Widget& detail, conversations::ListContext context,
                           std::function<void()> scopeChanged)
    : frame_(frame),
      detail_(detail),
      context_(std::move(context)),
      scopeChanged_(std::move(scopeChanged)) {
    KeyboardNavigation::attach();
    controller_.focus = [this] {
        // The pane may not exist or may be hidden; the focus request then does nothing.
        if (pane_ && paneVisible()) pane_->focusList();
    };
    divider_.set_name("desktop-divider");
    // Keeps a show_all() on the frame from revealing the divider, whose visibility belongs to
    // layout().
    divider_.set_no_show_all(true);
    frame_.pack_start(divider_, false, false);
    frame_.reorder_child(divider_, 0);
    shortcuts_ = std::make_unique<DesktopShortcuts>(frame_, handlers());
    allocation_ = frame_.signal_size_allocate().connect(
        [this](Gtk::Allocation& a) { onWidth(a.get_width()); });
    // A frame already allocated (the splash was shown in it) gives the first
    // page its panes at once: decided on idle, the page of "/" and its list
    // were built in one pane first and then again in two.
    if (const int width = frame_.get_allocated_width(); width > 1) {
        // GTK reports a width of 1 for a widget that has no allocation yet, so only larger values
        // count as real.
        width_ = width;
        wide_ = width >= kTwoPaneMinWidth;
        layout();
    }
}

DesktopShell::~DesktopShell() {
    // Disconnected first, so that the removals below cannot bring a resize back into onWidth().
    allocation_.disconnect();
    shortcuts_.reset();
    if (pane_) frame_.remove(*pane_);
    pane_.reset();
    frame_.remove(divider_);
    KeyboardNavigation::detach();
}

conversations::DesktopPaneScope DesktopShell::scope() const {
    conversations::DesktopPaneScope scope;
    scope.twoPane = wide_;
    // Derived from the path on each call, so the selection has no second copy to keep in step.
    scope.selected = conversationIdOf(path_);
    scope.controller = const_cast<DesktopListController*>(&controller_);
    return scope;
}

bool DesktopShell::paneVisible() const {
    // On other locations a wide window keeps the pane built but hidden, so it returns with its
    // state.
    return wide_ && isPaneLocation(path_);
}

void DesktopShell::setLocation(const std::string& path) {
    if (path == path_) return;
    const auto before = conversationIdOf(path_);
    path_ = path;
    layout();
    // Going from "/c/a" to "/c/a/info" keeps the same id, so the rows are not redrawn.
    if (conversationIdOf(path_) != before && pane_) pane_->refreshScope();
}

void DesktopShell::onWidth(int width) {
    if (width <= 0 || width == width_) return;
    width_ = width;
    // 839 gives one pane, 840 two.
    const bool wide = width >= kTwoPaneMinWidth;
    if (wide == wide_) return;
    // Not while GTK allocates: the tree changes.
    Glib::signal_idle().connect_once(
        [this, wide] {
            if (wide == wide_) return;
            wide_ = wide;
            layout();
            // Called after layout(), so that a caller reading scope() finds the new mode and the
            // panes already in place.
            if (scopeChanged_) scopeChanged_();
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void DesktopShell::layout() {
    if (wide_ && !pane_) {
        pane_ = std::make_unique<DesktopListPane>(context_, controller_);
        frame_.pack_start(*pane_, false, false);
        // Position 0 puts the pane before the divider, which the constructor placed before the
        // detail.
        frame_.reorder_child(*pane_, 0);
    } else if (!wide_ && pane_) {
        frame_.remove(*pane_);
        pane_.reset();
    }
    const bool visible = paneVisible();
    if (pane_) {
        pane_->set_visible(visible);
        if (visible) pane_->show_all_children();
    }
    divider_.set_visible(visible);
}

DesktopShortcutHandlers DesktopShell::handlers() {
    DesktopShortcutHandlers h;
    h.newConversation = [this] {
        async::detach(conversations::showNewConversationSheet(
                          conversations::actionsContextOf(context_, alive_)),
                      "new conversation");
    };
    h.search = [this] { context_.push(routing::SearchRoute{}.location()); };
    h.settings = [this] { context_.push(routing::SettingsRoute{}.location()); };
    h.showShortcutSheet = [this] {
        if (Gtk::Window* window = context_.window())
            async::detach(showDesktopShortcutSheet(*window, context_.texts), "shortcut sheet");
    };
    // Works without a pane too: the index is kept, and a pane built later starts from it.
    h.selectList = [this](int index) { controller_.listIndex.set(index); };
    h.adjacentConversation = [this](int step) {
        const auto selected = scope().selectedShown();
        const auto next = controller_.adjacent(selected, step);
        // At either end adjacent() stays on the same row, and an unchanged id is not opened again.
        if (next && next != selected) context_.openChat(*next);
    };
    return h;
}

}  // namespace velmarin::features
