/*
 * Builds the overlay's style sheet, its root view and the start-up sequence that joins them.
 * overlayMain reads the stored relay override, turns it into a provider override, makes the
 * recording folder, and only then creates the container and OverlayApp, whose constructor installs
 * the CSS and builds the panel. The style rules reach widgets through CSS classes, so the class
 * names here must match those the app and the panel set on their widgets.
 */
#include "app/features/voice_overlay/overlay_main.h"

#include <glib.h>

#include <span>

#include "app/storage/key_value_store.h"
#include "app/theme/theme_css.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::voice_overlay {

std::string overlayCss(const OverlayScheme& s) {
    // The scheme's fields are char pointers, which cannot be joined to literals with +, hence the
    // std::string copies.
    const std::string primary = s.primary, error = s.error, surface = s.surface, text = s.onSurface,
                      muted = s.onSurfaceVariant, outline = s.outline;
    // The primary at 15 % as the tint behind chips and replies.
    const std::string tint = "alpha(" + primary + ", 0.15)";
    // Selector weight matters here: the plain button rule removes borders, and the chip rule, with
    // one more class, puts one back; "selected" adds another class and wins over both. With the
    // default scheme the tint becomes "alpha(#00D4AA, 0.15)".
    return ".overlay-app, .overlay-app > overlay { background-color: transparent; }\n"
           ".overlay-panel { background-color: alpha(" +
           surface + ", 0.851); color: " + text +
           "; }\n"
           ".overlay-panel separator.overlay-line { background-color: " +
           outline +
           "; min-height: 1px; }\n"
           ".overlay-panel button { color: " +
           text +
           "; background: none; border: none; box-shadow: none; }\n"
           ".overlay-panel button.overlay-chip { color: " +
           muted + "; border: 1px solid " + outline +
           "; border-radius: 14px; padding: 2px 12px; }\n"
           ".overlay-panel button.overlay-chip.selected { color: " +
           primary + "; border-color: " + primary + "; background-color: " + tint +
           "; font-weight: 600; }\n"
           ".overlay-panel .overlay-text { color: " +
           text +
           "; }\n"
           ".overlay-panel .overlay-muted { color: " +
           muted +
           "; }\n"
           ".overlay-panel .overlay-primary { color: " +
           primary +
           "; }\n"
           ".overlay-panel .overlay-error { color: " +
           error +
           "; }\n"
           ".overlay-panel scrolledwindow { background-color: transparent; }\n"
           ".overlay-panel .overlay-enhanced-block { border-left: 2px solid " +
           primary +
           "; }\n"
           ".overlay-panel .overlay-bubble-user { background-color: " +
           surface + "; border: 1px solid " + outline +
           "; border-radius: 12px; padding: 6px 10px; color: " + text +
           "; }\n"
           ".overlay-panel .overlay-bubble-reply { background-color: " +
           tint + "; border: 1px solid " + primary +
           "; border-radius: 12px; padding: 6px 10px; color: " + text + "; }\n";
}

OverlayApp::OverlayApp(std::shared_ptr<state::ProviderContainer> providers,
                       l10n::AppLocalizations texts, OverlayPanelOptions panel)
    : ui::ViewHost(), providers_(std::move(providers)) {
    set_name("overlay-app");
    get_style_context()->add_class("overlay-app");
    // The overlay's rules come after the theme's, so they win where selectors weigh the same.
    ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::dark(), true) + overlayCss());
    // Passes the member, since the `providers` parameter was already moved from. The panel shares
    // ownership of the container and can still use it while it is being destroyed.
    panel_ = Gtk::make_managed<OverlayPanel>(providers_, *this, texts, std::move(panel));
    setContent(*panel_);
    show_all();
}

OverlayApp::~OverlayApp() = default;

namespace {

// Passes on GLib's language list, which is ordered by preference and ends with a null pointer.
l10n::Language desktopLanguage() {
    std::vector<std::string> locales;
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
        locales.emplace_back(*name);
    return l10n::resolveInterfaceLanguage(std::nullopt, std::span<const std::string>(locales));
}

}  // namespace

// `container` is a raw pointer used after a suspension, so it must stay alive until the returned
// future completes.
async::Future<std::shared_ptr<OverlayApp>> overlayMain(Gtk::Container* container,
                                                       OverlayMainOptions options) {
    auto keyring = options.keyring ? options.keyring : data::keyringKeyValueStore();
    std::optional<std::string> stored;
    try {
        auto reading = keyring->read(kTranscribeOverrideKey);
        stored = co_await reading;
    } catch (const std::exception& e) {
        // `stored` is still empty at this point, so start-up goes on as if the key had no value.
        log::Logger("velmarin.overlay")
            .warning("could not read the relay override; starting without one", e.what());
    }
    std::vector<state::Override> overrides;
    // With no usable override nothing is added, and the provider keeps its own value.
    if (auto url = transcribeOverrideFrom(stored))
        overrides.push_back(transcribeBaseUrlOverrideProvider.overrideWithValue(url));
    for (auto& o : options.overrides)
        overrides.push_back(std::move(o));
    // Must come before OverlayApp is made: the panel starts its model in its constructor, and
    // options.panel, read here for the folder, is moved from below.
    ensureRecordingsDirectory(options.panel.recordingsDir.empty() ? overlayRecordingsDirectory()
                                                                  : options.panel.recordingsDir);
    auto providers = std::make_shared<state::ProviderContainer>(std::move(overrides));
    const l10n::AppLocalizations texts(options.language ? *options.language : desktopLanguage());
    // Not managed: the view host must end before its children do.
    auto app = std::make_shared<OverlayApp>(providers, texts, std::move(options.panel));
    // The container does not own the app. The shared pointer returned here keeps it alive, so
    // dropping the last one takes the overlay off the screen.
    container->add(*app);
    app->show_all();
    co_return app;
}

}  // namespace velmarin::voice_overlay
