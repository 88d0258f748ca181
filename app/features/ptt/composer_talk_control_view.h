// The talk key's view: the 44 × 44 key the composer shows in place of its
// send button, the hold overlay on the page's ViewHost, notices as snack
// bars and the talk pad as a pushed page.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/features/ptt/composer_talk_control.h"
#include "app/features/ptt/ptt_feedback.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::ptt {

struct TalkKeyDeps {
    std::shared_ptr<state::ProviderContainer> container;
    ui::ViewHost* host = nullptr;  // overlay and notices; none: dropped
    models::Conversation conversation;
    l10n::AppLocalizations l10n{l10n::Language::en};
    theme::VelmarinTokens tokens = theme::VelmarinTokens::light();
    std::shared_ptr<async::Clock> clock;    // none: the application's clock
    std::shared_ptr<PttFeedback> feedback;  // none: the sound theme's
};

// The composer's `talkControlBuilder` for one conversation. Every key it
// builds drives the same control, so the priority and a kept transmission
// outlive a rebuild of the key.
// Widget names: "composer-talk-key", "ptt-hold-overlay", "ptt-hold-panel",
// "talk-notice" (its action "talk-notice-action") and the pad's own.
struct TalkKeyBuilder {
    std::shared_ptr<ComposerTalkControl> control;
    std::function<Gtk::Widget*(bool hasText, std::function<void()> send)> build;
};
TalkKeyBuilder composerTalkControlBuilder(TalkKeyDeps deps);

}  // namespace velmarin::ptt
