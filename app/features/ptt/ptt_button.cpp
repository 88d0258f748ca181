/*
 * Shows the talk state as a coloured disc with a label and hint, and turns mouse presses on it
 * into onDown and onUp calls. A press leaves the shown state alone: the owner reacts to the
 * callbacks and hands the new state back through update(). From there render() refreshes the
 * widgets and announceChange() plays the cue. Both read props_, so it must hold the new values
 * before they run.
 */
#include "app/features/ptt/ptt_button.h"

#include <cmath>

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::ptt {

namespace {

// Segment order in the selector; render() also uses the index to match segments_ to priorities.
constexpr audio::PttPriority kPriorities[] = {
    audio::PttPriority::routine, audio::PttPriority::priority, audio::PttPriority::emergency};

}  // namespace

PttButton::PttButton(l10n::AppLocalizations l10n, theme::SchemeRoles roles, PttButtonProps props)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      l10n_(std::move(l10n)),
      roles_(roles),
      props_(std::move(props)) {
    set_halign(Gtk::ALIGN_CENTER);
    if (props_.onPriorityChanged) {
        selector_.set_name("ptt-priority");
        selector_.get_style_context()->add_class("linked");
        selector_.set_halign(Gtk::ALIGN_CENTER);
        for (audio::PttPriority p : kPriorities) {
            auto* segment = Gtk::make_managed<Gtk::ToggleButton>(pttPriorityLabel(p, l10n_));
            segment->set_name("ptt-priority-" + std::string(audio::priorityName(p)));
            segment->set_focus_on_click(false);
            segment->signal_toggled().connect([this, p, segment] {
                // set_active() emits this signal too, so without the flag render() would re-enter
                // itself and report a choice nobody made.
                if (rendering_) return;
                async::DrainOnExit drain;
                if (!segment->get_active()) {
                    // A single choice: the chosen segment stays down.
                    render();
                    return;
                }
                // Stored before the callback runs, so the next press passes the new priority to
                // onDown even if the owner never calls update().
                props_.priority = p;
                render();
                if (props_.onPriorityChanged) props_.onPriorityChanged(p);
            });
            segments_.push_back(segment);
            selector_.pack_start(*segment, false, false);
        }
        pack_start(selector_, false, false);
    }

    circle_.set_name("ptt-button");
    circle_.set_visible_window(false);
    circle_.set_size_request(kDiameter, kDiameter);
    circle_.set_halign(Gtk::ALIGN_CENTER);
    circle_.set_can_focus(false);
    circle_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // Connected ahead of the default handler, so the disc is painted first and the label on top of
    // it.
    circle_.signal_draw().connect(sigc::mem_fun(*this, &PttButton::draw), false);
    circle_.get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    circle_.signal_button_press_event().connect([this](GdkEventButton* e) {
        // GTK sends an extra GDK_2BUTTON_PRESS for a double click; the type check drops it, and
        // down_ drops a second press before the release.
        if (e->button != 1 || e->type != GDK_BUTTON_PRESS || down_) return true;
        async::DrainOnExit drain;
        down_ = true;
        if (props_.onDown) props_.onDown(props_.priority);
        return true;
    });
    // Shared by release and broken grab. Clearing down_ first pairs each onDown with at most one
    // onUp: if the grab breaks and a release follows, the second call returns early.
    auto up = [this] {
        if (!down_) return;
        async::DrainOnExit drain;
        down_ = false;
        if (props_.onUp) props_.onUp();
    };
    circle_.signal_button_release_event().connect([up](GdkEventButton* e) {
        if (e->button == 1) up();
        return true;
    });
    circle_.signal_grab_broken_event().connect([up](GdkEventGrabBroken*) {
        up();
        return false;
    });
    label_.set_name("ptt-button-label");
    ui::applyTextStyle(label_, ui::TextStyle::title);
    ui::centerText(label_);
    label_.set_line_wrap(true);
    label_.set_max_width_chars(12);
    label_.set_halign(Gtk::ALIGN_CENTER);
    label_.set_valign(Gtk::ALIGN_CENTER);
    ui::styleOnly(label_, "label { font-weight: 600; color: " + roles_.onPrimary.hex() + "; }");
    circle_.add(label_);
    pack_start(circle_, false, false);

    hint_.set_name("ptt-button-hint");
    ui::applyTextStyle(hint_, ui::TextStyle::caption);
    ui::centerText(hint_);
    hint_.set_line_wrap(true);
    hint_.set_max_width_chars(36);
    // Keeps show_all() below from revealing the hint that render() hides when its text is empty,
    // as for idle.
    hint_.set_no_show_all(true);
    pack_start(hint_, false, false);
    render();
    show_all();
    announceChange();
}

void PttButton::update(PttButtonState state, audio::PttPriority priority) {
    props_.state = state;
    props_.priority = priority;
    render();
    announceChange();
}

void PttButton::render() {
    rendering_ = true;
    const PttButtonLook look = pttButtonLook(props_.state, l10n_);
    label_.set_text(look.label);
    hint_.set_text(look.hint);
    hint_.set_visible(!look.hint.empty());
    circle_.get_accessible()->set_name(pttSpokenLabel(props_.state, l10n_));
    for (std::size_t i = 0; i < segments_.size(); ++i)
        segments_[i]->set_active(kPriorities[i] == props_.priority);
    circle_.queue_draw();
    rendering_ = false;
}

// announced_ starts empty, so the state given at construction counts as a change: a button built
// while transmitting gives its cue at once, one built idle stays silent. Later updates with the
// same state, such as a mere priority change, repeat nothing.
void PttButton::announceChange() {
    if (announced_ == props_.state) return;
    announced_ = props_.state;
    if (!props_.feedback) return;
    switch (pttCueFor(props_.state)) {
        case PttCue::talkPermit:
            props_.feedback->talkPermit();
            break;
        case PttCue::busy:
            props_.feedback->busy();
            break;
        case PttCue::preempted:
            props_.feedback->preempted();
            break;
        case PttCue::none:
            break;
    }
}

bool PttButton::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = circle_.get_allocated_width(), h = circle_.get_allocated_height();
    const theme::Color c = pttButtonColor(pttButtonLook(props_.state, l10n_).role, roles_);
    // At the requested 180 × 180 this is a circle of radius 90 around (90, 90); in an oblong
    // allocation the shorter side sets the radius.
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    cr->set_source_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cr->fill();
    return false;
}

}  // namespace velmarin::ptt
