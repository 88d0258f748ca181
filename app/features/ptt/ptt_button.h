// The large round push-to-talk button: shows a state, reports presses and
// releases, and gives feedback when the state changes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/ptt/ptt_button_state.h"
#include "app/features/ptt/ptt_feedback.h"

namespace velmarin::ptt {

struct PttButtonProps {
    PttButtonState state = PttButtonState::idle;
    audio::PttPriority priority = audio::PttPriority::routine;
    std::function<void(audio::PttPriority)> onDown;
    std::function<void()> onUp;
    // No priority selector without it.
    std::function<void(audio::PttPriority)> onPriorityChanged;
    std::shared_ptr<PttFeedback> feedback;
};

// Widget names: "ptt-button" (the circle), "ptt-button-label",
// "ptt-button-hint", "ptt-priority" with "ptt-priority-routine",
// "ptt-priority-priority" and "ptt-priority-emergency".
class PttButton : public Gtk::Box {
public:
    static constexpr int kDiameter = 180;

    PttButton(l10n::AppLocalizations l10n, theme::SchemeRoles roles, PttButtonProps props);
    // A rebuild with the control's current state and priority.
    void update(PttButtonState state, audio::PttPriority priority);
    PttButtonState state() const { return props_.state; }
    Gtk::Widget& circle() { return circle_; }

private:
    void render();
    void announceChange();
    bool draw(const Cairo::RefPtr<Cairo::Context>& cr);

    l10n::AppLocalizations l10n_;
    theme::SchemeRoles roles_;
    PttButtonProps props_;
    std::optional<PttButtonState> announced_;
    bool down_ = false;
    bool rendering_ = false;
    Gtk::Box selector_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::vector<Gtk::ToggleButton*> segments_;
    Gtk::EventBox circle_;
    Gtk::Label label_;
    Gtk::Label hint_;
};

}  // namespace velmarin::ptt
