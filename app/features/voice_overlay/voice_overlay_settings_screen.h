// "/settings/voice-overlay": starts and stops the native overlay service,
// asks for its two permissions, shows whether the transcription relay
// answers and where it is. Works through the main instance's own overlay
// entries; without a native side every channel call fails quietly.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::voice_overlay {

// Widget names: voice-overlay-settings-screen, voice-overlay-settings-list,
// voice-overlay-enabled (-switch, -title, -subtitle), voice-overlay-mode
// (-subtitle), voice-overlay-mode-transcribe, voice-overlay-mode-agent,
// voice-overlay-relay (-subtitle, -mark), voice-overlay-url (-subtitle),
// voice-overlay-permissions, voice-overlay-permission-overlay (-mark),
// voice-overlay-permission-microphone (-mark).
class VoiceOverlaySettingsScreen : public Gtk::Box {
public:
    VoiceOverlaySettingsScreen(std::shared_ptr<state::ProviderContainer> providers,
                               l10n::AppLocalizations texts);
    ~VoiceOverlaySettingsScreen() override;

    // The switch's run: permissions first, then the service.
    static async::Future<void> toggle(std::shared_ptr<state::ProviderContainer> providers, bool on);

private:
    void scheduleRebuild();
    bool rebuild();
    void runToggle(bool on);

    std::shared_ptr<state::ProviderContainer> providers_;
    l10n::AppLocalizations texts_;
    Gtk::ScrolledWindow scroller_;
    sigc::connection pending_;
    bool busy_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    state::ProviderSubscription running_, mode_, relay_, url_, permissions_;
};

}  // namespace velmarin::voice_overlay
