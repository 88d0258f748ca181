/*
 * Builds a tinted card for an agent, app, screen or similar entity out of GTK boxes and labels.
 * The identity string decides the ground and mark colours, which are written into a style provider
 * held by the card; the kind decides the icon. The constructor does all the work: it lays out the
 * icon, a title line and a subtitle line, appends the caller's widgets below, and joins the shown
 * texts into one accessible name. Nothing is updated afterwards, so changed data needs a new card.
 */
#include "app/features/conversations/entity_card.h"

#include <fmt/format.h>

#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::conversations {

std::string toString(EntityKind kind) {
    switch (kind) {
        case EntityKind::agent:
            return "EntityKind.agent";
        case EntityKind::poolMember:
            return "EntityKind.poolMember";
        case EntityKind::app:
            return "EntityKind.app";
        case EntityKind::screen:
            return "EntityKind.screen";
        case EntityKind::home:
            return "EntityKind.home";
    }
    // Reached only by a value outside the enumerators, such as one cast from a number; it then
    // counts as an agent, as in iconOf.
    return "EntityKind.agent";
}

const char* iconOf(EntityKind kind) {
    switch (kind) {
        case EntityKind::agent:
            return "applications-engineering-symbolic";
        case EntityKind::poolMember:
            return "applications-science-symbolic";
        case EntityKind::app:
            return "application-x-executable-symbolic";
        case EntityKind::screen:
            return "video-display-symbolic";
        case EntityKind::home:
            return "go-home-symbolic";
    }
    return "applications-engineering-symbolic";
}

namespace {

// CSS wants a point whatever the locale (GTK refuses "0,50").
std::string css(theme::Color c) {
    // Alpha goes from 0..255 to CSS's 0..1: 128 is written as 0.501961.
    return fmt::format("rgba({},{},{},{:.6f})", c.r, c.g, c.b, c.a / 255.0);
}

// A provider added to a style context styles that widget alone and not its children, so the box
// and the icon each need their own call. The priority one above the application's lets the card's
// colours win over the application-wide style sheet.
void tint(Gtk::Widget& w, const Glib::RefPtr<Gtk::CssProvider>& provider) {
    w.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace

// ObjectBase is a virtual base, so this most derived class has to initialise it; the name gives
// the card its own GType. Both colours come from the identity alone, so cards of one identity
// under the same tokens look alike.
EntityCard::EntityCard(const theme::VelmarinTokens& tokens, const EntityCardSpec& spec,
                       RowGestures gestures, std::vector<Gtk::Widget*> children)
    : Glib::ObjectBase("VelmarinEntityCard"),
      gestures_(*this, std::move(gestures)),
      ground_(theme::entityGround(tokens, spec.identity)),
      mark_(theme::entityMark(tokens, spec.identity)),
      css_(Gtk::CssProvider::create()) {
    if (spec.key) set_name(*spec.key);
    // A card without a tap action is no stop for the keyboard. The test reads the binding's copy
    // because the parameter has been moved from by now.
    set_can_focus(static_cast<bool>(gestures_.gestures().onTap));
    // The tint is the card's own: one provider per card, on its widgets only.
    css_->load_from_data(".vm-entity-card { background-color: " + css(ground_) +
                         "; border-radius: 14px; padding: 12px; }\n"
                         ".vm-entity-mark { color: " +
                         css(mark_) + "; border: 1px solid " + css(mark_) +
                         "; border-radius: 10px; }\n");
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    card->get_style_context()->add_class("vm-entity-card");
    tint(*card, css_);

    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(iconOf(spec.kind), Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->set_name("card-icon");
    icon->set_size_request(40, 40);
    icon->set_valign(Gtk::ALIGN_START);
    icon->get_style_context()->add_class("vm-entity-mark");
    tint(*icon, css_);
    // The icon is decoration: the card is read as one item, by the name put together at the end.
    ui::hideFromAssistiveTech(*icon);
    head->pack_start(*icon, false, false);

    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    if (spec.glyph) {
        auto* glyph = ui::makeLabel(*spec.glyph, ui::TextStyle::body, "card-glyph");
        if (spec.glyphColour) {
            ui::styleOnly(*glyph, "label { color: " + css(*spec.glyphColour) + "; }");
        } else {
            glyph->get_style_context()->add_class("vm-muted");
        }
        first->pack_start(*glyph, false, false);
    }
    auto* title = ui::makeLabel(spec.title, ui::TextStyle::body, "card-title");
    title->get_style_context()->add_class("vm-semibold");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_xalign(0);
    first->pack_start(*title, true, true);
    if (spec.trailing) {
        auto* trailing = ui::makeLabel(*spec.trailing, ui::TextStyle::caption, "card-trailing");
        // The trailing text is accented while something is unread and muted otherwise.
        trailing->get_style_context()->add_class(spec.unreadCount > 0 ? "vm-accent" : "vm-muted");
        first->pack_end(*trailing, false, false);
    }
    lines->pack_start(*first, false, false);

    auto* second = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    if (spec.badge) {
        auto* badge = ui::makeLabel(*spec.badge, ui::TextStyle::caption, "card-badge");
        badge->get_style_context()->add_class("vm-chip");
        second->pack_start(*badge, false, false);
    }
    auto* subtitle = ui::makeLabel(spec.subtitle, ui::TextStyle::bodyMuted, "card-subtitle");
    subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
    // The two-line limit works together with wrapping and the ellipsis: a long subtitle wraps
    // once, and what does not fit on the second line is cut.
    subtitle->set_lines(2);
    subtitle->set_line_wrap(true);
    subtitle->set_xalign(0);
    second->pack_start(*subtitle, true, true);
    // Zero or a negative count shows no badge and adds nothing to the accessible name.
    if (spec.unreadCount > 0) {
        auto* unread =
            ui::makeLabel(std::to_string(spec.unreadCount), ui::TextStyle::caption, "card-unread");
        unread->get_style_context()->add_class("vm-unread");
        unread->set_valign(Gtk::ALIGN_CENTER);
        second->pack_start(*unread, false, false);
    }
    lines->pack_start(*second, false, false);
    head->pack_start(*lines, true, true);
    card->pack_start(*head, false, false);
    // The caller's widgets follow the head in the order given. Each pointer is dereferenced, so
    // none may be null.
    for (Gtk::Widget* child : children)
        card->pack_start(*child, false, false);
    add(*card);
    // Read as one item: title, what stands beside it and the second line.
    std::string name = spec.title;
    // Absent and empty parts are skipped so that no stray comma is read. Title "Ada", trailing
    // "12:30", badge "Beta", subtitle "Hi" and 3 unread give "Ada, 12:30, Beta, Hi, 3".
    for (const std::optional<std::string>& part : {spec.trailing, spec.badge})
        if (part && !part->empty()) name += ", " + *part;
    if (!spec.subtitle.empty()) name += ", " + spec.subtitle;
    if (spec.unreadCount > 0) name += ", " + std::to_string(spec.unreadCount);
    setItemName(name);
    // Shows the whole tree, the caller's widgets included, since GTK 3 creates widgets hidden.
    show_all();
}

}  // namespace velmarin::conversations
