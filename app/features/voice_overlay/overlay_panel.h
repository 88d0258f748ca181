// The overlay instance's only page: the mode chips, the recording status,
// what the last recording gave (a transcription or the agent conversation)
// and the copy and dismiss buttons, on a translucent surface.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/features/voice_overlay/overlay_panel_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::voice_overlay {

// Widget names: overlay-panel, overlay-mode-transcribe, overlay-mode-agent,
// overlay-status-dot, overlay-status, overlay-content, overlay-error,
// overlay-hint, overlay-mic, overlay-recording, overlay-progress,
// overlay-processing, overlay-transcription, overlay-transcript,
// overlay-enhanced, overlay-meta, overlay-agent, overlay-agent-hint,
// overlay-turn-<i>-user, overlay-turn-<i>-reply, overlay-copy,
// overlay-dismiss.
class OverlayPanel : public Gtk::Box {
public:
    // Longer error messages are shown cut, with "…".
    static constexpr std::size_t kShownErrorLimit = 2000;

    // `host` shows the copy confirmation.
    OverlayPanel(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                 l10n::AppLocalizations texts, OverlayPanelOptions options = {});
    ~OverlayPanel() override;

    OverlayPanelModel& model() { return *model_; }

private:
    void scheduleRebuild();
    bool rebuild();
    Gtk::Widget* content(RecordingState state, OverlayMode mode, const AgentSession& session);
    Gtk::Widget* transcriptionArea(const models::TranscribeResult& result);
    Gtk::Widget* agentArea(const AgentSession& session);
    void copy();

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::shared_ptr<OverlayPanelModel> model_;
    Gtk::Button transcribeChip_, agentChip_;
    Gtk::Label dot_, status_;
    Gtk::Box contentBox_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Button copy_, dismiss_;
    std::optional<std::string> copyText_;  // as of the last build
    sigc::connection pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    state::ProviderSubscription stateWatch_, modeWatch_, sessionWatch_;
};

}  // namespace velmarin::voice_overlay
