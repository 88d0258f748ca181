// The overlay instance: the entry point native code starts the floating
// overlay's process with, and its interface (the panel on its own dark
// scheme over a transparent page).
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/voice_overlay/overlay_panel.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::voice_overlay {

inline constexpr const char* kTranscribeOverrideKey = "transcribe_base_url_override";

// The overlay's own colours (opaque RGB).
struct OverlayScheme {
    const char* primary = "#00D4AA";
    const char* onPrimary = "#000000";
    const char* secondary = "#03DAC6";
    const char* onSecondary = "#000000";
    const char* error = "#EF7A74";
    const char* onError = "#000000";
    const char* surface = "#111110";
    const char* onSurface = "#F1EFE8";
    const char* onSurfaceVariant = "#A09E95";
    const char* outline = "#444441";
    const char* background = "#121212";
    const char* onBackground = "#FFFFFF";
};
// The app's dark theme with the overlay's scheme on top; the page is
// transparent, the panel is the surface at 217/255.
std::string overlayCss(const OverlayScheme& scheme = {});

// Widget names: overlay-app (and those of the panel).
class OverlayApp : public ui::ViewHost {
public:
    OverlayApp(std::shared_ptr<state::ProviderContainer> providers, l10n::AppLocalizations texts,
               OverlayPanelOptions panel = {});
    ~OverlayApp() override;

    state::ProviderContainer& providers() { return *providers_; }
    OverlayPanel& panel() { return *panel_; }

private:
    std::shared_ptr<state::ProviderContainer> providers_;
    OverlayPanel* panel_ = nullptr;
};

struct OverlayMainOptions {
    // Empty: the Secret Service with default options.
    std::shared_ptr<keyring::KeyValueStore> keyring;
    // Added after the override entry's, for tests.
    std::vector<state::Override> overrides;
    // Empty: the desktop's language.
    std::optional<l10n::Language> language;
    OverlayPanelOptions panel;
};

// Reads "transcribe_base_url_override" once (a failure is logged and the
// interface starts without one), makes the recording folder, and shows
// OverlayApp with a fresh container in `container`; the caller keeps it.
async::Future<std::shared_ptr<OverlayApp>> overlayMain(Gtk::Container* container,
                                                       OverlayMainOptions options = {});

}  // namespace velmarin::voice_overlay
