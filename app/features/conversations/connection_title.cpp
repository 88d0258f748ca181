/*
 * Shows a title above a connection status line and opens the diagnostics route on a click when the
 * status allows it. The constructor lays out the widgets and subscribes to the pairing and the
 * connection status; a change in either runs render(), which reads the current values afresh.
 * render() also sets the flag and address that the click handler uses, and follows the last
 * connected time only while connecting.
 */
#include "app/features/conversations/connection_title.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/connection_status.h"
#include "app/routing/routes.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {

ConnectionTitle::ConnectionTitle(ListContext context, std::string title)
    : context_(std::move(context)) {
    set_name("connection-title");
    set_visible_window(false);
    title_.set_text(title);
    title_.set_name("connection-title-text");
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    ui::applyTextStyle(title_, ui::TextStyle::headline);
    lines_.pack_start(title_, false, false);
    dot_.set_text("●");
    dot_.set_name("connection-dot");
    status_.set_name("connection-status");
    status_.set_ellipsize(Pango::ELLIPSIZE_END);
    status_.set_xalign(0);
    status_.set_opacity(0.8);
    ui::applyTextStyle(status_, ui::TextStyle::caption);
    statusRow_.pack_start(dot_, false, false);
    statusRow_.pack_start(status_, true, true);
    lines_.pack_start(statusRow_, false, false);
    lines_.set_valign(Gtk::ALIGN_CENTER);
    add(lines_);
    show_all();
    // Set once the children have been shown, so that a later show_all() on a parent cannot bring
    // back a row that render() has hidden.
    statusRow_.set_no_show_all(true);
    add_events(Gdk::BUTTON_RELEASE_MASK);
    signal_button_release_event().connect([this](GdkEventButton* event) {
        // Other buttons, and clicks while opens_ is false, are passed on to the parent widgets.
        if (event->button != 1 || !opens_) return false;
        context_.push(routing::DiagnosticsRoute{address_}.location());
        return true;
    });
    auto again = [this](const auto*, const auto&) { render(); };
    pairing_ = context_.providers->listen(providers::chatPairingProvider, again);
    status_sub_ = context_.providers->listen(providers::connectionStatusProvider, again);
    render();
}

void ConnectionTitle::render() {
    auto& p = *context_.providers;
    const auto pairing = p.read(providers::chatPairingProvider);
    const auto* state = pairing.valueOrNull();
    const auto* authed = state ? std::get_if<providers::PairingAuthenticated>(state) : nullptr;
    // Without an authenticated pairing, everything tied to a session is cleared, the last-seen
    // subscription included.
    if (authed == nullptr) {
        opens_ = false;
        address_.reset();
        statusRow_.hide();
        lastSeen_.close();
        watchingLastSeen_ = false;
        return;
    }
    address_ = authed->session.velmarin;
    const auto statusValue = p.read(providers::connectionStatusProvider);
    const auto* status = statusValue.valueOrNull();
    // Until a status arrives, the line shows connecting.
    const auto member = status ? *status : providers::ConnectionStatus::connecting;
    std::optional<async::WallTime> lastSeen;
    if (member == providers::ConnectionStatus::connecting) {
        // render() runs on each change, so this flag prevents a new subscription every time.
        // Wherever the subscription is closed the flag must be reset, or the next connecting phase
        // would not listen.
        if (!watchingLastSeen_) {
            watchingLastSeen_ = true;
            lastSeen_ = p.listen(providers::lastKnownConnectedAtProvider,
                                 [this](const auto*, const auto&) { render(); });
        }
        const auto seen = p.read(providers::lastKnownConnectedAtProvider);
        // Two checks, as the provider may have no value yet and the value itself may be empty.
        if (const auto* at = seen.valueOrNull(); at != nullptr && *at)
            lastSeen = async::WallTime(std::chrono::microseconds((*at)->unixMicros()));
    } else {
        lastSeen_.close();
        watchingLastSeen_ = false;
    }
    const ConnectionFace face = connectionFaceOf(member, lastSeen, context_.clock->now());
    opens_ = face.opensDiagnostics;
    status_.set_text(face.line);
    auto style = dot_.get_style_context();
    // The style context outlives a render, so the previous colour class has to go first. A dot
    // class missing from this list would stay on.
    for (const char* c : {"vm-dot-success", "vm-dot-warning", "vm-dot-error", "vm-dot-muted"})
        style->remove_class(c);
    style->add_class(face.dotClass);
    dot_.get_accessible()->set_name("Connection: " + face.member);
    statusRow_.show();
    // The row is exempt from show_all(), so its children are shown separately.
    statusRow_.show_all_children();
}

}  // namespace velmarin::conversations
