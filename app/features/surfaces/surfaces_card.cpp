/*
 * Draws the surfaces row and carries out its tap. A provider change clears the box and builds it
 * again from a fresh card model, so no child widget is updated in place. The tap computes the
 * model anew from the same provider and hands the result to one of two callbacks. Drawing and
 * tapping therefore share the rules in surfacesCardOf and nothing else.
 */
#include "app/features/surfaces/surfaces_card.h"

#include "app/features/surfaces/surface_texts.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::surfaces {

SurfacesCard::SurfacesCard(std::shared_ptr<state::ProviderContainer> container,
                           l10n::AppLocalizations texts,
                           std::function<void(std::optional<std::string>)> onSend,
                           std::function<void(const std::string&)> onOpenThread)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      texts_(texts),
      onSend_(std::move(onSend)),
      onOpenThread_(std::move(onOpenThread)) {
    set_name("surfaces-card");
    surfaces_ =
        container_->listen(surfacesProvider, [this](const auto*, const auto&) { rebuild(); });
    // Draws the current state at once; the listener above handles later changes.
    rebuild();
}

void SurfacesCard::activate() {
    // Reads the state at the moment of the tap, so the target does not depend on what the last
    // rebuild drew.
    const SurfacesCardModel m = surfacesCardOf(texts_, container_->read(surfacesProvider));
    if (!m.visible) return;
    if (m.openThread) {
        // Calling an empty std::function throws, so both callbacks are tested first.
        if (onOpenThread_) onOpenThread_(*m.openThread);
    } else if (onSend_) {
        onSend_(m.sendTo);
    }
}

void SurfacesCard::rebuild() {
    // get_children returns its own list of pointers, so removing children does not disturb the
    // loop.
    for (Gtk::Widget* child : get_children())
        remove(*child);
    const SurfacesCardModel m = surfacesCardOf(texts_, container_->read(surfacesProvider));
    if (!m.visible) {
        hide();
        // Keeps a show_all on a parent from bringing the hidden row back. It has to be cleared
        // again before the show_all below, which would otherwise skip this widget.
        set_no_show_all(true);
        return;
    }
    set_no_show_all(false);
    pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name("surfaces-card-row");
    button->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* dot = ui::makeLabel(m.anyScreen ? "●" : "○", ui::TextStyle::body, "surfaces-card-dot");
    dot->get_style_context()->add_class(m.anyScreen ? "vm-success" : "vm-muted");
    ui::styleOnly(*dot, "* { font-size: 16px; }");
    row->pack_start(*dot, false, false);
    auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* title = ui::makeLabel(m.title, ui::TextStyle::body, "surfaces-card-title");
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    words->pack_start(*title, false, false);
    auto* subtitle = ui::makeLabel(m.subtitle, ui::TextStyle::caption, "surfaces-card-subtitle");
    subtitle->set_xalign(0);
    // The screens' names on one line: wrapped in a squeezed window they
    // would make it taller than the user left it.
    subtitle->set_line_wrap(false);
    subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
    words->pack_start(*subtitle, false, false);
    row->pack_start(*words, true, true);
    auto* chevron = Gtk::make_managed<Gtk::Image>();
    chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
    chevron->get_style_context()->add_class("vm-muted");
    row->pack_end(*chevron, false, false);
    button->add(*row);
    button->signal_clicked().connect([this] { activate(); });
    pack_start(*button, false, false);
    show_all();
}

}  // namespace velmarin::surfaces
