/*
 * Lays out a page with a title bar above a centred talk button and a standing hint. Presses and
 * priority choices go straight from the button to the callbacks in the props, and new states come
 * back through update(). The page never removes itself; the close button only calls the function
 * it was given.
 */
#include "app/features/ptt/ptt_pad_sheet.h"

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::ptt {

PttPadSheet::PttPadSheet(l10n::AppLocalizations l10n, const theme::VelmarinTokens& tokens,
                         std::string title, PttButtonProps props, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      button_(l10n, theme::SchemeRoles::of(tokens), std::move(props)) {
    set_name("ptt-pad");
    ui::styleOnly(*this, "box { background-color: " + tokens.ground.hex() + "; }");
    bar_.set_name("app-bar");
    bar_.set_border_width(8);
    close_.set_name("ptt-pad-close");
    close_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close_.set_relief(Gtk::RELIEF_NONE);
    close_.set_tooltip_text(l10n.close());
    close_.get_accessible()->set_name(l10n.close());
    // The handler owns the callback, which therefore lives as long as the connection. An empty one
    // makes the button do nothing.
    close_.signal_clicked().connect([close = std::move(close)] {
        async::DrainOnExit drain;
        if (close) close();
    });
    title_.set_name("ptt-pad-title");
    title_.set_text(title);
    title_.set_xalign(0);
    // A long title is cut with an ellipsis instead of widening the page.
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    ui::applyTextStyle(title_, ui::TextStyle::title);
    bar_.pack_start(close_, false, false);
    bar_.pack_start(title_, true, true);
    pack_start(bar_, false, false);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 32);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(button_, false, false);
    hint_.set_name("ptt-pad-hint");
    // Set once and left alone: the hint that changes with the state is the talk button's own.
    hint_.set_text(l10n.pttPressAndHold());
    ui::centerText(hint_);
    hint_.set_line_wrap(true);
    hint_.set_margin_start(32);
    hint_.set_margin_end(32);
    ui::applyTextStyle(hint_, ui::TextStyle::bodyMuted);
    column->pack_start(hint_, false, false);
    // The column takes all the height under the bar, and its centre alignment keeps the button in
    // the middle of it.
    pack_start(*column, true, true);
    show_all();
}

}  // namespace velmarin::ptt
