/*
 * Draws the overlay settings as one list that is thrown away and built anew from the providers'
 * current values. A change in a listened provider queues a rebuild on the GTK idle loop, and
 * `rebuild` reads everything again, so no row is updated in place. The switch goes through
 * `runToggle`, which lets one run of `toggle` happen at a time and queues a rebuild when it ends,
 * whatever the outcome. Coroutines may outlive the screen, so they hold the provider container
 * themselves and test a weak flag before touching the screen.
 */
#include "app/features/voice_overlay/voice_overlay_settings_screen.h"

#include "app/features/settings/settings_rows.h"
#include "app/features/voice_overlay/overlay_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::voice_overlay {

namespace {

// A title, a subtitle and an optional mark at the end; a button when it
// can be tapped.
Gtk::Widget* makeRow(const std::string& name, const std::string& title, const std::string& subtitle,
                     Gtk::Widget* end, std::function<void()> tapped = {}) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
    row->set_border_width(12);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* t = ui::makeLabel(title, ui::TextStyle::body, name + "-title");
    t->set_xalign(0);
    text->pack_start(*t, false, false);
    // An empty subtitle makes no label at all, so a lookup of the "-subtitle" name finds nothing
    // in such a row.
    if (!subtitle.empty()) {
        auto* s = ui::makeLabel(subtitle, ui::TextStyle::bodyMuted, name + "-subtitle");
        s->set_xalign(0);
        s->set_line_wrap(true);
        s->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        text->pack_start(*s, false, false);
    }
    row->pack_start(*text, true, true);
    if (end != nullptr) {
        end->set_valign(Gtk::ALIGN_CENTER);
        row->pack_end(*end, false, false);
    }
    // The row's name goes on the outermost widget: the box here, or the button below when there is
    // something to tap. Giving it to both would make a lookup by name ambiguous.
    if (!tapped) {
        row->set_name(name);
        return row;
    }
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    // Its text lines up with the plain rows.
    ui::styleOnly(*button, "button { padding: 0; border-radius: 0; }");
    button->add(*row);
    button->signal_clicked().connect([tapped] {
        tapped();
        async::drainMicrotasks();
    });
    return button;
}

Gtk::Label* mark(const std::string& glyph, const std::string& name, const char* cssClass) {
    auto* l = Gtk::make_managed<Gtk::Label>(glyph);
    l->set_name(name);
    l->get_style_context()->add_class(cssClass);
    return l;
}

}  // namespace

VoiceOverlaySettingsScreen::VoiceOverlaySettingsScreen(
    std::shared_ptr<state::ProviderContainer> providers, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), providers_(std::move(providers)), texts_(texts) {
    set_name("voice-overlay-settings-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.voiceOverlayTitle()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // Generic, because the five providers hold different types. The values passed in are ignored,
    // as `rebuild` reads the current ones itself.
    auto again = [this](const auto*, const auto&) { scheduleRebuild(); };
    running_ = providers_->listen(overlayRunningProvider, again);
    mode_ = providers_->listen(overlayModeProvider, again);
    relay_ = providers_->listen(relayAvailableProvider, again);
    url_ = providers_->listen(transcribeBaseUrlProvider, again);
    permissions_ = providers_->listen(overlayPermissionsProvider, again);
    rebuild();
    show_all();
}

VoiceOverlaySettingsScreen::~VoiceOverlaySettingsScreen() {
    // A rebuild still waiting in the idle queue must not run on a destroyed screen.
    pending_.disconnect();
}

// Several changes before the loop is idle end in one rebuild. The delay also matters for safety of
// the widgets: a tap handler may call this, and rebuilding at once would destroy the button or
// switch whose signal is still being emitted.
void VoiceOverlaySettingsScreen::scheduleRebuild() {
    if (pending_.connected()) return;
    pending_ =
        Glib::signal_idle().connect(sigc::mem_fun(*this, &VoiceOverlaySettingsScreen::rebuild));
}

// Static and with its own share of the container, so a run can finish after the screen has closed.
// The running flag changes after the service call has returned; a refusal or an exception on the
// way leaves it as it was.
async::Future<void> VoiceOverlaySettingsScreen::toggle(
    std::shared_ptr<state::ProviderContainer> providers, bool on) {
    auto channel = providers->read(voiceOverlayChannelProvider);
    if (on) {
        auto overlay = channel->hasOverlayPermission();
        if (!co_await overlay) {
            // Switched again once the permission is granted.
            auto request = channel->requestOverlayPermission();
            co_await request;
            co_return;
        }
        auto microphone = channel->hasMicrophonePermission();
        if (!co_await microphone) {
            // Unlike the overlay request, which reports no result and so ends the run, this one
            // answers whether access was granted, and the start can go on in the same run.
            auto request = channel->requestMicrophonePermission();
            if (!co_await request) co_return;
        }
        auto start = channel->startService();
        co_await start;
        providers->read(overlayRunningProvider.notifier())->setState(true);
    } else {
        auto stop = channel->stopService();
        co_await stop;
        providers->read(overlayRunningProvider.notifier())->setState(false);
    }
}

namespace {

async::Future<void> runGuarded(std::shared_ptr<state::ProviderContainer> providers, bool on,
                               std::weak_ptr<bool> alive, std::function<void()> done) {
    try {
        auto running = VoiceOverlaySettingsScreen::toggle(providers, on);
        co_await running;
    } catch (...) {
        // Not caught for a message: the switch shows the running flag again.
    }
    // `done` captures the screen, so it may run only while the screen's `alive_` still exists.
    // This is reached after a failure too, or the switch would stay locked by `busy_`.
    if (!alive.expired()) done();
}

}  // namespace

// The rebuild queued at the end is what puts a refused switch back. If it is turned on without the
// overlay permission, `toggle` returns with the flag still false, no provider reports a change,
// and this rebuild draws it off again.
void VoiceOverlaySettingsScreen::runToggle(bool on) {
    if (busy_) return;
    busy_ = true;
    async::detach(runGuarded(providers_, on, alive_,
                             [this] {
                                 busy_ = false;
                                 scheduleRebuild();
                             }),
                  "voice overlay switch");
}

bool VoiceOverlaySettingsScreen::rebuild() {
    // Forgetting the waiting run first lets a change that arrives during the build queue another.
    // Were `pending_` still connected, `scheduleRebuild` would return early and that change would
    // not be drawn.
    pending_.disconnect();
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("voice-overlay-settings-list");

    const bool running = providers_->read(overlayRunningProvider);
    auto* enabled = settings::makeSwitchRow(
        "voice-overlay-enabled", texts_.voiceOverlayEnabled(),
        running ? texts_.voiceOverlayBubbleActive() : texts_.voiceOverlayTapToStart(), running,
        [this](Gtk::Switch& s) { runToggle(s.get_active()); });
    // Another provider may cause a rebuild in the middle of a run; the new switch then shows the
    // old flag and stays locked until the run ends.
    enabled->set_sensitive(!busy_);
    list->pack_start(*enabled, false, false);
    list->pack_start(*settings::makeDivider(), false, false);

    const OverlayMode mode = providers_->read(overlayModeProvider);
    auto* segments = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    segments->get_style_context()->add_class("linked");
    Gtk::RadioButton::Group group;
    for (auto [segmentMode, label, name] :
         {std::tuple{OverlayMode::transcribe, texts_.overlayModeTranscribe(),
                     "voice-overlay-mode-transcribe"},
          std::tuple{OverlayMode::agent, texts_.overlayModeAgent(), "voice-overlay-mode-agent"}}) {
        auto* segment = Gtk::make_managed<Gtk::RadioButton>(group, label);
        segment->set_name(name);
        // A plain segment, no check mark.
        segment->set_mode(false);
        // Set before the handler is connected, so drawing the stored mode does not write it back.
        // With agent stored, activating the second segment turns off the first, whose handler is
        // already connected; it finds itself inactive and returns.
        segment->set_active(segmentMode == mode);
        segment->signal_toggled().connect([this, segment, m = segmentMode] {
            if (!segment->get_active()) return;
            providers_->read(overlayModeProvider.notifier())->setState(m);
            async::drainMicrotasks();
        });
        segments->pack_start(*segment, false, false);
    }
    list->pack_start(*makeRow("voice-overlay-mode", texts_.voiceOverlayMode(),
                              mode == OverlayMode::agent ? texts_.voiceOverlayAgentChat()
                                                         : texts_.voiceOverlayTranscribeOnly(),
                              segments),
                     false, false);
    list->pack_start(*settings::makeDivider(), false, false);

    const auto& relay = providers_->read(relayAvailableProvider);
    std::string relayText;
    Gtk::Widget* relayMark = nullptr;
    // The order decides what shows: an error wins over loading, and loading wins over an earlier
    // value, so a new check shows the ring and not the last mark. Past the first two branches a
    // value is present and the dereference holds.
    if (relay.hasError()) {
        relayText = texts_.voiceOverlayRelayError();
        relayMark = mark("●", "voice-overlay-relay-mark", "vm-danger");
    } else if (relay.isLoading() || !relay.hasValue()) {
        relayText = texts_.voiceOverlayChecking();
        auto* ring = Gtk::make_managed<Gtk::Spinner>();
        ring->set_name("voice-overlay-relay-mark");
        ring->start();
        relayMark = ring;
    } else if (*relay.valueOrNull()) {
        relayText = texts_.voiceOverlayConnected();
        relayMark = mark("●", "voice-overlay-relay-mark", "vm-success");
    } else {
        relayText = texts_.voiceOverlayUnreachable();
        relayMark = mark("●", "voice-overlay-relay-mark", "vm-danger");
    }
    list->pack_start(
        *makeRow("voice-overlay-relay", texts_.voiceOverlayRelayStatus(), relayText, relayMark,
                 [this] {
                     // Tapping the row checks again: the provider is invalidated, and the queued
                     // rebuild reads it anew.
                     providers_->invalidate(relayAvailableProvider);
                     scheduleRebuild();
                 }),
        false, false);
    list->pack_start(*settings::makeDivider(), false, false);

    const auto url = providers_->read(transcribeBaseUrlProvider);
    auto* urlRow = makeRow("voice-overlay-url", texts_.voiceOverlayRelayUrl(),
                           url ? url->toString() : texts_.voiceOverlayNotConfigured(), nullptr);
    // `makeRow` styles subtitles as muted body text; the address gets the caption style, found by
    // the name `makeRow` derived from the row's.
    if (auto* subtitle =
            dynamic_cast<Gtk::Label*>(ui::findByName(*urlRow, "voice-overlay-url-subtitle")))
        ui::applyTextStyle(*subtitle, ui::TextStyle::caption);
    list->pack_start(*urlRow, false, false);
    list->pack_start(*settings::makeDivider(), false, false);

    const auto& permissions = providers_->read(overlayPermissionsProvider);
    if (permissions.hasError()) {
        list->pack_start(*makeRow("voice-overlay-permissions",
                                  texts_.voiceOverlayPermissionsFailed(), "", nullptr),
                         false, false);
    } else if (const auto* known = permissions.valueOrNull(); known && !permissions.isLoading()) {
        auto channel = providers_->read(voiceOverlayChannelProvider);
        const std::tuple<const char*, std::string, bool, bool> rows[] = {
            {"voice-overlay-permission-overlay", texts_.voiceOverlayOverlayPermission(),
             known->overlay, true},
            {"voice-overlay-permission-microphone", texts_.voiceOverlayMicrophonePermission(),
             known->microphone, false},
        };
        // The last field picks which permission a tap asks for. A granted row leaves `request`
        // empty, which makes `makeRow` return a plain row instead of a button.
        for (const auto& [name, title, granted, overlay] : rows) {
            auto* end = granted ? mark("✓", std::string(name) + "-mark", "vm-success")
                                : mark("⚠", std::string(name) + "-mark", "vm-warning");
            std::function<void()> request;
            if (!granted) {
                // Captured by value, since `rows` and the local `channel` are gone when the click
                // comes.
                request = [channel, overlay = overlay] {
                    if (overlay) {
                        async::detach(channel->requestOverlayPermission(), "overlay permission");
                    } else {
                        async::detach(channel->requestMicrophonePermission(),
                                      "microphone permission");
                    }
                };
            }
            list->pack_start(*makeRow(name, title, "", end, request), false, false);
        }
    } else {
        list->pack_start(*makeRow("voice-overlay-permissions",
                                  texts_.voiceOverlayCheckingPermissions(), "", nullptr),
                         false, false);
    }

    scroller_.add(*list);
    // GTK 3 widgets start hidden, and the constructor's `show_all` reached just the first list.
    scroller_.show_all();
    // False removes the idle source, so each queued rebuild runs once.
    return false;
}

}  // namespace velmarin::voice_overlay
