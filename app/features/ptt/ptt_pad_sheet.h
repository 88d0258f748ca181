// The talk pad: a full-screen page that stays open to talk again and again
// and to choose a priority.
#pragma once

#include <gtkmm.h>

#include "app/features/ptt/ptt_button.h"
#include "app/theme/velmarin_tokens.h"

namespace velmarin::ptt {

// Widget names: "ptt-pad", "ptt-pad-title", "ptt-pad-close", "ptt-pad-hint"
// and the talk button's own.
class PttPadSheet : public Gtk::Box {
public:
    PttPadSheet(l10n::AppLocalizations l10n, const theme::VelmarinTokens& tokens, std::string title,
                PttButtonProps props, std::function<void()> close);
    void update(PttButtonState state, audio::PttPriority priority) {
        button_.update(state, priority);
    }
    PttButton& button() { return button_; }

private:
    Gtk::Box bar_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button close_;
    Gtk::Label title_;
    PttButton button_;
    Gtk::Label hint_;
};

}  // namespace velmarin::ptt
