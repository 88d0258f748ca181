/*
 * Shows the app's blocked phase as one of two full pages, a keyring face or a general error face.
 * update() reduces the phase to a face and a message through blockedScreenState, compares the
 * result with the state last shown, and calls rebuild() when they differ. rebuild() replaces the
 * whole content box with a new one made from state_, texts_ and actions_, so the page stays empty
 * until the first update(). Button clicks run the callbacks given to the constructor.
 */
#include "app/features/blocked/screens/blocked_screen.h"

#include <algorithm>

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

BlockedScreenState blockedScreenState(const BlockedPhaseInfo& phase,
                                      const l10n::AppLocalizations& texts) {
    // The keyring face gets an empty message because its texts come from the localizations. A
    // phase whose message changes under the same keyring cause therefore gives an equal state, and
    // update() keeps the page as it is. The cause counts only together with blocked: blocked=false
    // with keyringCause=true gives the general face and the fallback text.
    if (phase.blocked && phase.keyringCause) return {BlockedFace::keyring, {}};
    return {BlockedFace::general, phase.blocked ? phase.message : texts.blockedGeneralFallback()};
}

namespace {

Gtk::Button* actionButton(const std::string& label, ui::ButtonStyle style, const std::string& name,
                          const std::function<void()>& action) {
    Gtk::Button* button = ui::makeButton(label, style, name);
    // The lambda holds its own copy of the callback. `drain` is declared before the call, so its
    // destructor runs after the action has returned or thrown. An empty action is skipped because
    // calling an empty std::function throws.
    button->signal_clicked().connect([action] {
        async::DrainOnExit drain;
        if (action) action();
    });
    return button;
}

// A key icon in the error colour with a stroke across it.
Gtk::Widget* crossedOutKey() {
    auto* overlay = Gtk::manage(new Gtk::Overlay());
    overlay->set_name("blocked-keyring-icon");
    overlay->set_halign(Gtk::ALIGN_CENTER);
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("dialog-password-symbolic", Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(56);
    icon->get_style_context()->add_class("vm-icon-danger");
    overlay->add(*icon);
    auto* stroke = Gtk::manage(new Gtk::DrawingArea());
    stroke->get_style_context()->add_class("vm-icon-danger");
    stroke->signal_draw().connect([stroke](const Cairo::RefPtr<Cairo::Context>& cr) {
        auto context = stroke->get_style_context();
        Gdk::RGBA ink = context->get_color(stroke->get_state_flags());
        // The page's ground colour cuts a gap on each side of the stroke.
        context->add_class("vm-icon-gap");
        // The gap class is on the context just long enough to read a second colour. It has to come
        // off again, or the next draw would read the ink colour with that class still applied.
        Gdk::RGBA gap = context->get_color(stroke->get_state_flags());
        context->remove_class("vm-icon-gap");
        const double w = stroke->get_allocated_width(), h = stroke->get_allocated_height();
        // The stroke is the diagonal of a centred square, nine tenths of the shorter side. In a 56
        // by 56 area the side is 50.4 and x0 and y0 are 2.8, so it runs from (2.8, 2.8) to (53.2,
        // 53.2).
        const double side = std::min(w, h) * 0.9;
        const double x0 = (w - side) / 2, y0 = (h - side) / 2;
        cr->set_line_cap(Cairo::LINE_CAP_ROUND);
        cr->move_to(x0, y0);
        cr->line_to(x0 + side, y0 + side);
        cr->set_source_rgba(gap.get_red(), gap.get_green(), gap.get_blue(), 1.0);
        cr->set_line_width(9.0);
        // The path is kept so that the 4 wide ink line follows the same diagonal on top of the 9
        // wide gap line, which leaves 2.5 of gap colour on each side. In the reverse order the gap
        // would cover the ink.
        cr->stroke_preserve();
        cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), 1.0);
        cr->set_line_width(4.0);
        cr->stroke();
        return true;
    });
    overlay->add_overlay(*stroke);
    overlay->set_overlay_pass_through(*stroke, true);
    return overlay;
}

// Centred, at most 420 pixels wide.
Gtk::Box* centredColumn(Gtk::Box& parent) {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_size_request(420, -1);
    column->set_margin_start(24);
    column->set_margin_end(24);
    // Expand and fill give the column all the space left in the parent, and the two centre
    // alignments then place it in the middle of that space.
    parent.pack_start(*column, true, true);
    return column;
}

}  // namespace

BlockedScreen::BlockedScreen(l10n::AppLocalizations texts, BlockedScreenActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), texts_(texts), actions_(std::move(actions)) {
    set_name("blocked-screen");
}

void BlockedScreen::update(const BlockedPhaseInfo& phase) {
    BlockedScreenState next = blockedScreenState(phase, texts_);
    // built_ is needed for the first call: the default state_ is the general face with an empty
    // message, so a blocked phase with an empty message would compare equal and leave the page
    // blank.
    if (built_ && next.face == state_.face && next.message == state_.message) return;
    state_ = std::move(next);
    built_ = true;
    rebuild();
}

void BlockedScreen::rebuild() {
    // The old box is taken out of the screen while it still exists. The assignment after this
    // deletes it together with its managed children, so no pointer to a widget of an earlier face
    // may be kept across a rebuild.
    if (content_) remove(*content_);
    content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    if (state_.face == BlockedFace::keyring) {
        content_->set_name("blocked-keyring-face");
        Gtk::Box* column = centredColumn(*content_);
        column->pack_start(*crossedOutKey(), false, false);
        Gtk::Label* title = ui::makeLabel(texts_.keyringUnavailableTitle(), ui::TextStyle::headline,
                                          "blocked-title");
        ui::centerText(*title);
        column->pack_start(*title, false, false);
        Gtk::Label* body = ui::makeLabel(texts_.keyringUnavailableBody(), ui::TextStyle::bodyMuted,
                                         "blocked-message");
        ui::centerText(*body);
        body->set_max_width_chars(52);
        column->pack_start(*body, false, false);
        // Both faces name this button and the message label alike, but here the button runs
        // retryKeyring, while the general face binds tryAgain.
        auto* retry = actionButton(texts_.keyringUnavailableRetry(), ui::ButtonStyle::filled,
                                   "blocked-try-again", actions_.retryKeyring);
        retry->set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(*retry, false, false);
    } else {
        content_->set_name("blocked-general-face");
        auto* bar = Gtk::manage(new ui::AppBar(texts_.blockedGeneralTitle()));
        content_->pack_start(*bar, false, false);
        Gtk::Box* column = centredColumn(*content_);
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_DIALOG);
        icon->set_pixel_size(56);
        icon->set_name("blocked-error-icon");
        icon->get_style_context()->add_class("vm-icon-danger");
        column->pack_start(*icon, false, false);
        Gtk::Label* message = ui::makeLabel(state_.message, ui::TextStyle::body, "blocked-message");
        ui::centerText(*message);
        column->pack_start(*message, false, false);
        column->pack_start(*actionButton(texts_.blockedTryAgainGeneral(), ui::ButtonStyle::filled,
                                         "blocked-try-again", actions_.tryAgain),
                           false, false);
        column->pack_start(*actionButton(texts_.blockedCheckConnection(), ui::ButtonStyle::outlined,
                                         "blocked-check-connection", actions_.checkConnection),
                           false, false);
        column->pack_start(*actionButton(texts_.blockedSignOut(), ui::ButtonStyle::text,
                                         "blocked-sign-out", actions_.signOut),
                           false, false);
    }
    pack_start(*content_, true, true);
    // GTK 3 widgets start hidden, and each rebuild makes new ones, so they have to be shown here
    // every time.
    content_->show_all();
}

}  // namespace velmarin::features
