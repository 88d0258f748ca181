/*
 * Turns the router's page stack into GTK widgets and keeps them in step with theme, language, app
 * phase and window. sync() is the centre: router changes, the shell and theme or language resets
 * lead to it, and it settles the desktop shell, hands keyed page builders to the page stack, then
 * sets back button and focus. The builders run build() and buildBody(), which pick a screen by
 * route name and give it callbacks that lead back to the router. Where leaving would destroy the
 * screen whose handler is running, as in goBack(), the step waits for an idle callback.
 */
#include "app/features/root/velmarin_chat_app.h"

#include <cstdlib>
#include <map>

#include "app/features/account/account_views.h"
#include "app/features/apps/app_detail_screen.h"
#include "app/features/apps/apps_screen.h"
#include "app/features/binding/binding_screen.h"
#include "app/features/binding/device_join_wait_screen.h"
#include "app/features/binding/root_transfer_receive_screen.h"
#include "app/features/chat/chat_screen_view.h"
#include "app/features/chat/message_info_screen.h"
#include "app/features/conversations/conversation_deletion_sync.h"
#include "app/features/diagnostics/diagnostics_screen.h"
#include "app/features/events/event_screens.h"
#include "app/features/foreign_session/foreign_session_screen.h"
#include "app/features/groups/group_info_screen.h"
#include "app/features/groups/group_thread_screen.h"
#include "app/features/groups/new_group_screen.h"
#include "app/features/homes/home_detail_screen.h"
#include "app/features/inference/inference_route_page.h"
#include "app/features/location/location_settings_view.h"
#include "app/features/location_sharing/live/live_map_view.h"
#include "app/features/location_sharing/live/live_share_store.h"
#include "app/features/location_sharing/place_map_screen.h"
#include "app/features/location_sharing/place_picker_screen.h"
#include "app/features/location_sharing/share_place_screen.h"
#include "app/features/location_sharing/sharing_now.h"
#include "app/features/location_sharing/sharing_now_view.h"
#include "app/features/map/map_providers.h"
#include "app/features/members/add_person_screen.h"
#include "app/features/message_request/message_request_screen.h"
#include "app/features/message_request/request_state_sync.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "app/features/placeholder/placeholder_page.h"
#include "app/features/recovery/recovery_banners.h"
#include "app/features/recovery/recovery_screens.h"
#include "app/features/search/search_screen.h"
#include "app/features/security/root_pin_changes.h"
#include "app/features/settings/blocked_people_screen.h"
#include "app/features/settings/devices_screen.h"
#include "app/features/settings/join_scanner_page.h"
#include "app/features/settings/notification_settings_screen.h"
#include "app/features/settings/privacy_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/share/screens/root_transfer_send_screen.h"
#include "app/features/share/screens/share_sheet_screen.h"
#include "app/features/shells/screens/shell_session_view.h"
#include "app/features/shells/screens/shells_screen_view.h"
#include "app/features/splash/brand_splash.h"
#include "app/features/surfaces/send_to_surface_screen.h"
#include "app/features/surfaces/surface_detail_screen.h"
#include "app/features/voice_overlay/voice_overlay_settings_screen.h"
#include "app/models/uri.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/keyring_status.h"
#include "app/providers/profile_switch.h"
#include "app/providers/version_providers.h"
#include "app/routing/app_router.h"
#include "app/routing/routes.h"
#include "app/theme/theme_css.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

// A function-local static, so the logger is made on the first call and does not depend on the
// order in which other statics are set up.
const log::Logger& routerLog() {
    static const log::Logger logger("velmarin.router");
    return logger;
}

// What routeName() answers for an error page, in place of the name of the route that failed.
const char* const kErrorRoute = "(error)";

// GLib owns the list and ends it with a null entry, so the names are copied out. They come in
// order of preference, and the resolver gets them in that order.
std::vector<std::string> platformLocales() {
    std::vector<std::string> out;
    for (const char* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
         ++name)
        out.emplace_back(*name);
    return out;
}

// With an override, the resolver gets it as the chosen language beside the platform's list;
// without one, only the list can decide. The string view points into localeOverride, which lives
// until the call is over.
l10n::AppLocalizations interfaceTexts(const std::optional<std::string>& localeOverride) {
    std::optional<std::string_view> chosen;
    if (localeOverride) chosen = *localeOverride;
    return l10n::AppLocalizations(l10n::resolveInterfaceLanguage(chosen, platformLocales()));
}

}  // namespace

// The order of the steps matters. The theme and language callbacks can run before the router and
// the banner exist, so setLocale() checks for both and applyTheme() for the router. The clock is
// read through the member providers_, because the parameter has been moved from by then.
VelmarinChatApp::VelmarinChatApp(Gtk::Container& container,
                                 std::shared_ptr<state::ProviderContainer> providers,
                                 std::optional<std::string> fixedLocale,
                                 std::optional<ThemeMode> fixedThemeMode)
    : container_(container),
      providers_(std::move(providers)),
      texts_(interfaceTexts(fixedLocale)),
      themeMode_(fixedThemeMode.value_or(ThemeMode::system)),
      host_(providers_->read(startup::appClockProvider)) {
    ui::guardCallbacks();
    // A fixed mode takes the place of the subscription, so later changes of the setting do not
    // reach this object. The fixed locale further down works the same way.
    if (!fixedThemeMode) {
        themeSubscription_ = providers_->listen(
            providers::themeModeProvider,
            [this](const auto*, const state::AsyncValue<ThemeMode>& mode) {
                // The error is asked about first, so it wins even if a value is there too. An
                // error or a value that has not arrived both mean the system's mode.
                const ThemeMode* value = mode.hasError() ? nullptr : mode.valueOrNull();
                setThemeMode(value != nullptr ? *value : ThemeMode::system);
            },
            true);
    }
    if (!fixedLocale) {
        localeSubscription_ = providers_->listen(
            providers::localeOverrideProvider,
            [this](const auto*, const state::AsyncValue<std::optional<std::string>>& locale) {
                // The value is itself optional. A loaded value without a language, an error and a
                // value that has not arrived all end as nullopt, which leaves the choice to the
                // platform's languages.
                const auto* value = locale.hasError() ? nullptr : locale.valueOrNull();
                setLocale(value != nullptr ? *value : std::nullopt);
            },
            true);
    }
    // With a fixed mode there is no subscription to call this, and the style sheet must be
    // installed all the same.
    applyTheme();
    // Every full-width area stands on the ground, whatever the runner paints.
    frame_.get_style_context()->add_class("vm-page");
    detail_.get_style_context()->add_class("vm-page");
    detail_.set_name("desktop-detail-pane");
    detail_.pack_start(pages_, true, true);
    frame_.set_name("desktop-frame");
    frame_.pack_start(detail_, true, true);
    // The frame is not added to the host directly: the banner is given it here and is then itself
    // set as the host's content. The pages sit in the detail box, and that sits in the frame.
    reauth_ = std::make_unique<ReauthBanner>(*providers_, host_, texts_, frame_);
    host_.setContent(*reauth_);
    pages_.set_name("page-stack");
    // In a box the host has to be packed to expand and fill, or it would keep to its natural size
    // along the box. Other containers take it through plain add().
    if (auto* box = dynamic_cast<Gtk::Box*>(&container_)) {
        box->pack_start(host_, true, true);
    } else {
        container_.add(host_);
    }
    host_.show_all();
    // The container may not be in a window yet. Then window() is null and no title is set here.
    if (Gtk::Window* w = window()) w->set_title(texts_.appTitle());
    // Read once before listening, so that phase_ is already right when sync() at the end builds a
    // blocked screen.
    phase_ = providers_->read(providers::appPhaseProvider);
    phaseSubscription_ =
        providers_->listen(providers::appPhaseProvider,
                           [this](const providers::AppPhase*, const providers::AppPhase& next) {
                               phase_ = next;
                               // Blocked screens that are open are updated in place and not
                               // rebuilt. The search goes through all descendants because build()
                               // wraps each body in a scaffold, so the screen is not a direct
                               // child of the stack.
                               BlockedPhaseInfo info = blockedInfo();
                               ui::forEachDescendant(pages_, [&info](Gtk::Widget& w) {
                                   if (auto* screen = dynamic_cast<BlockedScreen*>(&w))
                                       screen->update(info);
                               });
                           });
    // The callbacks of this subscription and the next four are empty: nothing here reacts to the
    // values. What counts is the subscription itself, which is held in a member.
    sharingNowSubscription_ = providers_->listen(
        sharing::sharingNowProvider, [](const sharing::SharingNow*, const sharing::SharingNow&) {});
    liveShareRecoverySubscription_ =
        providers_->listen(sharing::liveShareRecoveryProvider, [](const bool*, const bool&) {});
    mapCacheLifecycle_ =
        providers_->listen(map::mapCacheLifecycleProvider, [](const bool*, const bool&) {});
    requestStateSync_ = providers_->listen(message_request::requestStateSyncProvider,
                                           [](const bool*, const bool&) {});
    conversationDeletionSync_ = providers_->listen(conversations::conversationDeletionSyncProvider,
                                                   [](const bool*, const bool&) {});
    // A sheet belongs to the page it was opened on.
    host_.setCurrentPage([this] { return pages_.currentPage(); });
    router_ = providers_->read(routing::appRouterProvider);
    // The id is kept for the destructor. The router is shared and may live longer than this
    // object, and a listener left behind would call sync() on freed memory.
    routerListener_ = router_->addListener([this] { sync(); });
    hookBackKeys();
    // The host can be put into a window after construction or moved to another one, so the key and
    // button hooks are laid anew on whatever toplevel there is then.
    hierarchy_ = host_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { hookBackKeys(); });
    // Builds the pages for the stack the router holds already, without waiting for a change.
    sync();
}

// What could call back into this object is cut off first: the signals, the back gesture and the
// router's listener. Then the shell goes, which was built on frame_ and detail_ and must not
// outlive them, and last the host leaves a container that this object does not own.
VelmarinChatApp::~VelmarinChatApp() {
    hierarchy_.disconnect();
    backKeys_.disconnect();
    regionKeys_.disconnect();
    backPress_.reset();
    if (router_) router_->removeListener(routerListener_);
    shell_.reset();
    container_.remove(host_);
}

// Looked up at each call and not stored, since the toplevel can change. Outside a window
// get_toplevel() returns the topmost ancestor or the container itself, the cast fails and the
// result is null.
Gtk::Window* VelmarinChatApp::window() const {
    return dynamic_cast<Gtk::Window*>(container_.get_toplevel());
}

// A new mode need not mean new colours. Going from system to dark on a desktop that is dark
// already leaves dark_ true, so applyTheme() keeps the pages.
void VelmarinChatApp::setThemeMode(ThemeMode mode) {
    themeMode_ = mode;
    applyTheme();
}

// Compares the resolved languages and not the overrides. If the platform resolves to German,
// choosing German explicitly changes nothing, and the pages with their state stay.
void VelmarinChatApp::setLocale(std::optional<std::string> languageCode) {
    l10n::AppLocalizations next = interfaceTexts(languageCode);
    if (next.language() == texts_.language()) return;
    texts_ = next;
    if (reauth_) reauth_->setTexts(texts_);
    if (Gtk::Window* w = window()) w->set_title(texts_.appTitle());
    // Without a router the constructor is still running. It ends with a sync(), which builds the
    // pages with the new texts.
    if (!router_) return;
    // The keys stay the same when the language changes, so sync() alone would keep the old
    // widgets. Emptying the stack forces new ones. The shell is dropped as well, because it got
    // its texts through listContext() when it was made.
    pages_.setPages({});
    shell_.reset();
    sync();
}

void VelmarinChatApp::applyTheme() {
    auto settings = Gtk::Settings::get_default();
    // The desktop's own preference is read once and kept. Further down the same GTK setting is
    // overwritten with this app's choice, so reading it again would give that choice back and
    // system mode could no longer find its way to the desktop's variant.
    if (!systemDark_) {
        // GTK_THEME can carry a variant after a colon, as in Adwaita:dark. Without that ending, or
        // without the variable, GTK's own prefer-dark setting decides, and with no settings object
        // the answer is light.
        const char* gtkTheme = std::getenv("GTK_THEME");
        systemDark_ =
            (gtkTheme != nullptr && std::string(gtkTheme).ends_with(":dark")) ||
            (settings && settings->property_gtk_application_prefer_dark_theme().get_value());
    }
    // In system mode the stored preference counts; otherwise dark is true only for the dark mode.
    // The comparison binds more tightly than the conditional.
    const bool dark =
        themeMode_ == ThemeMode::system ? *systemDark_ : themeMode_ == ThemeMode::dark;
    // Must be worked out before dark_ is overwritten. The first call comes from the constructor,
    // where router_ is still null, so even a change rebuilds nothing then.
    const bool changed = dark != dark_;
    dark_ = dark;
    // The toolkit's own widgets (buttons, entries, their icons and hover
    // states) take the same variant, or they stay light under light text.
    // Only when it changes: each set, even to the same value, makes GTK
    // load and parse its whole theme again.
    if (settings && settings->property_gtk_application_prefer_dark_theme().get_value() != dark)
        settings->property_gtk_application_prefer_dark_theme() = dark;
    ui::installScreenCss(theme::velmarinTheme(
        dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light(), true));
    // Colours the pages painted from the tokens when they were built follow
    // only a rebuild, as a change of language does.
    if (changed && router_) {
        pages_.setPages({});
        shell_.reset();
        sync();
    }
}

// Screens that need this context get a callback to this method and not its result, so a copy made
// later is confirmed in the language of that moment.
services::ClipboardContext VelmarinChatApp::clipboardContext() {
    services::ClipboardContext context;
    context.l10n = texts_;
    context.confirm = [this](const std::string& text) {
        ui::SnackBarSpec spec;
        // A copy, because the spec is moved away below while the announcement still needs the
        // text.
        spec.text = text;
        async::detach(host_.showSnackBar(std::move(spec)), "copy confirmation");
        // The bar is not focused, so a screen reader would not speak it.
        if (Gtk::Widget* bar = host_.snackBar()) ui::announce(*bar, text);
    };
    return context;
}

// Only the blocked phase fills the fields; in any other phase the defaults stand. That case does
// occur, because a blocked screen also takes the place of a page that could not be built while the
// phase itself is fine.
BlockedPhaseInfo VelmarinChatApp::blockedInfo() const {
    BlockedPhaseInfo info;
    if (const auto* blocked = std::get_if<providers::PhaseBlocked>(&phase_)) {
        info.blocked = true;
        info.keyringCause = blocked->cause == providers::BlockedCause::keyringUnavailable;
        info.message = blocked->message;
    }
    return info;
}

// Used for the blocked route, for error pages and for pages whose building threw. Three of the
// actions hold the provider container weakly and do nothing once it is gone, while checkConnection
// goes through this object to the router.
std::unique_ptr<Gtk::Widget> VelmarinChatApp::blockedScreen() {
    std::weak_ptr<state::ProviderContainer> weak = providers_;
    BlockedScreenActions actions;
    actions.retryKeyring = [weak] {
        if (auto p = weak.lock())
            async::detach(p->read(startup::keyringStatusProvider.notifier())->retry(),
                          "keyring retry");
    };
    actions.tryAgain = [weak] {
        if (auto p = weak.lock()) p->invalidate(providers::accountProvider);
    };
    actions.checkConnection = [this] {
        async::detach(router_->pushAny(routing::DiagnosticsRoute{}.location()), "diagnostics");
    };
    actions.signOut = [weak] {
        if (auto p = weak.lock())
            async::detach(p->read(providers::chatPairingProvider.notifier())->signOut(),
                          "sign out");
    };
    auto screen = std::make_unique<BlockedScreen>(texts_, std::move(actions));
    // The phase subscription reports only to screens that are already among the pages, so a new
    // one has to be given the current state here.
    screen->update(blockedInfo());
    return screen;
}

// Serves both connecting and adding a profile. Only when adding is a paired callback set, as the
// way back to the list; otherwise the field is left as it is.
std::unique_ptr<Gtk::Widget> VelmarinChatApp::bindingScreen(bool adding) {
    BindingNavigation navigation;
    if (adding) {
        // The phase stays ready: nothing else leaves this page. The new
        // profile is the active one now; its list is rebuilt and shown.
        std::weak_ptr<router::Router> weak = router_;
        navigation.paired = [this, weak] {
            // Put off until idle, because going to "/" can destroy the binding page that is just
            // reporting the pairing.
            Glib::signal_idle().connect_once([this, weak] {
                auto r = weak.lock();
                if (!r) return;
                // The profile's state is invalidated before the navigation, so that the home page
                // is built from the new profile's data and not from what the previous one left.
                for (const auto& entry : profiles::profileScopedState())
                    entry.invalidate(*providers_);
                r->go("/");
            });
        };
    }
    navigation.push = [this](const std::string& location) {
        async::detach(router_->pushAny(location), "connect navigation");
    };
    navigation.scan = [this] {
        // The future ends with the credential that the scanner page pops. The type named here has
        // to match the one popped in the ScanRoute branch of buildBody().
        return router_->push<models::PairingCredential>(routing::ScanRoute{}.location());
    };
    navigation.recoveryOptions = [this](const std::string& velmarin, const std::string& op) {
        async::detach(
            recovery::openRecoveryOptions(recoveryContext(), velmarin, net::Url::parse(op)),
            "recovery options");
    };
    return std::make_unique<BindingScreen>(*providers_, host_, texts_, std::move(navigation),
                                           providers_->read(startup::appClockProvider));
}

// A factory that throws is logged and becomes a null scanner. Without the catch here the exception
// would reach buildBody(), and the whole scan page would give way to the blocked screen.
std::unique_ptr<binding::QrScanner> VelmarinChatApp::qrScanner() {
    try {
        return providers_->read(binding::qrScannerFactoryProvider)();
    } catch (const std::exception& e) {
        routerLog().warning("no QR scanner", e.what());
        return nullptr;
    }
}

std::unique_ptr<Gtk::Widget> VelmarinChatApp::joinWaitScreen(const std::string& velmarin,
                                                             const std::string& op) {
    // Parsed once and copied into the callbacks that open recovery pages. The screen itself is
    // given the text of op as it came.
    auto parsed = net::Url::parse(op);
    std::weak_ptr<router::Router> weak = router_;
    // Each runs after the state change that led here: closing destroys the screen.
    auto later = [weak](std::function<void(router::Router&)> fn) {
        // The router is looked up when the idle callback runs and not when it is queued. If it is
        // gone by then, the step is dropped.
        Glib::signal_idle().connect_once([weak, fn = std::move(fn)] {
            if (auto r = weak.lock()) fn(*r);
        });
    };
    DeviceJoinWaitNavigation navigation;
    navigation.toFirstPage = [later] {
        later([](router::Router& r) {
            // Takes pages off until the router allows no more, so the first page stays, however
            // deep the waiting page was.
            while (r.canPop())
                r.pop();
        });
    };
    // Pop and push run in the same idle callback, so their order is fixed. With closeThis the
    // waiting page is gone before the confirmation opens, and going back from there does not lead
    // to it; without it the waiting page stays underneath.
    navigation.resetConfirm = [this, later, velmarin, parsed](bool closeThis, bool noOtherDevice) {
        later([this, velmarin, parsed, closeThis, noOtherDevice](router::Router& r) {
            if (closeThis && r.canPop()) r.pop();
            async::detach(recovery::openRecoveryResetConfirm(recoveryContext(), velmarin,
                                                             noOtherDevice, parsed),
                          "reset confirm");
        });
    };
    // Here the waiting page is closed whenever it can be popped; there is no flag to keep it.
    navigation.recoveryOptions = [this, later, velmarin, parsed] {
        later([this, velmarin, parsed](router::Router& r) {
            if (r.canPop()) r.pop();
            async::detach(recovery::openRecoveryOptions(recoveryContext(), velmarin, parsed),
                          "recovery options");
        });
    };
    // This only pushes a page on top. The waiting screen is not closed, so the step need not be
    // put off.
    navigation.receiveDevice = [this] {
        async::detach(router_->pushAny(routing::ReceiveDeviceRoute{}.location()), "receive device");
    };
    return std::make_unique<DeviceJoinWaitScreen>(*providers_, texts_, velmarin, op,
                                                  std::chrono::seconds(60), std::move(navigation));
}

// Runs at construction and at each change of the hierarchy. The old hooks are dropped first;
// otherwise a second run on the same window would handle one key twice, and a window the host has
// left would still steer this app.
void VelmarinChatApp::hookBackKeys() {
    backKeys_.disconnect();
    regionKeys_.disconnect();
    backPress_.reset();
    if (Gtk::Window* w = window()) {
        // F6 and Shift+F6: between the list, the thread and the composer,
        // before any widget binds the key for itself.
        regionKeys_ = w->signal_key_press_event().connect(
            [w](GdkEventKey* event) {
                // The mask takes out lock states such as Caps Lock and Num Lock, so the comparison
                // still holds while they are on.
                const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
                // Shift is removed before the test for zero, so F6 and Shift+F6 pass. Ctrl+F6 and
                // Ctrl+Shift+F6 leave the Control bit standing, and the key goes on to the
                // widgets.
                if (event->keyval != GDK_KEY_F6 || (mods & ~GDK_SHIFT_MASK) != 0) return false;
                ui::cycleFocusRegions(*w, mods == GDK_SHIFT_MASK);
                return true;
            },
            false);
        // On the window, in the capture phase: the widget under the pointer
        // often has no window of its own, so only the toplevel gets the press.
        backPress_ = Gtk::GestureMultiPress::create(*w);
        backPress_->set_button(8);
        backPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
        backPress_->signal_pressed().connect([this](int, double, double) {
            // The press is claimed only if there is a page to leave. Otherwise it travels on to
            // the widgets as usual.
            if (goBack()) backPress_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
        });
        // After the window's own handling: the focused widget and its
        // ancestors (menu, selection, reply, sheet, palette) see the key first.
        backKeys_ = w->signal_key_press_event().connect(
            sigc::mem_fun(*this, &VelmarinChatApp::onBackKey), true);
    }
}

// Returns true when the key is used up. Alt+Left goes back at once, while plain Escape takes one
// step for each press: first something the page holds open, then a sheet, then the page itself.
// With a selection and a sheet open, for example, the first press ends the selection and the
// second closes the sheet.
bool VelmarinChatApp::onBackKey(GdkEventKey* event) {
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Left && mods == GDK_MOD1_MASK) return goBack();
    // Escape together with a modifier is left alone, so Shift+Escape neither closes nor leaves
    // anything here.
    if (event->keyval != GDK_KEY_Escape || mods != 0) return false;
    Gtk::Window* w = window();
    // What the page holds open (a selection, a reply) closes first, wherever
    // the focus is: a field or button there has passed the key on.
    if (w != nullptr && ui::dismissOnEscape(*w)) return true;
    // Must come before the sheet and the page: while a text field has the focus, Escape goes no
    // further here, and the form around the field stays open.
    if (w != nullptr && focusIsInTextField(*w)) return false;
    if (host_.sheet() != nullptr) {
        host_.closeSheet();
        async::runUntilIdle();
        return true;
    }
    return goBack();
}

// Works out how a page may be left, from its name, its place in the stack and the pane layout.
// Both applyBack() and goBack() rest on this answer, so the button and the keys follow one rule.
routing::PageBack VelmarinChatApp::backOf(const router::Page& page) const {
    const auto& stack = router_->pages();
    // Compares with the bottom page. With keys 1, 2 and 3 in the stack it is false for page 1 and
    // true for 2 and 3.
    const bool overAnother = !stack.empty() && stack.front().key != page.key;
    const bool twoPane = shell_ && shell_->scope().twoPane;
    // An error page goes in with an empty name, so the rules of the route that failed are not
    // applied to it.
    return routing::pageBackFor(page.isError ? std::string_view() : std::string_view(page.name),
                                overAnother, twoPane);
}

// Also answers none before the router is set and while the stack is empty. A caller that gets
// anything else can count on router_->top() not being null, and goBack() does.
routing::PageBack VelmarinChatApp::topBack() const {
    const router::Page* top = router_ ? router_->top() : nullptr;
    return top == nullptr ? routing::PageBack::none : backOf(*top);
}

// Removes the button as well as setting it, since a page that is kept can change its case when the
// panes change. Only the button case shows one, whereas goBack() refuses only none.
void VelmarinChatApp::applyBack(ui::Scaffold& scaffold, const router::Page& page) {
    if (backOf(page) == routing::PageBack::button) {
        scaffold.setBack(texts_.navigateBack(), [this] { goBack(); });
    } else {
        scaffold.setBack(std::nullopt);
    }
}

// True means that leaving has been arranged, not that it has happened: the page is still there
// when this returns and goes in the next idle callback.
bool VelmarinChatApp::goBack() {
    if (topBack() == routing::PageBack::none) return false;
    // Leaving destroys the page whose button or key handler is running.
    Glib::signal_idle().connect_once(
        [weak = std::weak_ptr<router::Router>(router_), key = router_->top()->key] {
            if (auto r = weak.lock()) r->popPage(key);
        });
    return true;
}

// Null while the stack is empty. Otherwise build() has wrapped the page, and the cast finds the
// scaffold.
ui::Scaffold* VelmarinChatApp::topScaffold() const {
    return dynamic_cast<ui::Scaffold*>(pages_.top());
}

// Called by the page stack through the builders that sync() makes. The scaffold carries the back
// button, so buildBody() has to deal only with what is inside it.
std::unique_ptr<Gtk::Widget> VelmarinChatApp::build(const router::Page& page) {
    auto scaffold = std::make_unique<ui::Scaffold>(buildBody(page));
    // Before the stack shows it: the stack hands the focus to its first widget.
    applyBack(*scaffold, page);
    return scaffold;
}

// An error page comes first, then a builder the page brings along, and only then the route names;
// a name without a branch ends at the placeholder. Exceptions thrown while a screen is made are
// logged and turned into the blocked screen, so one page that cannot be built does not stop sync()
// for the rest of the stack.
std::unique_ptr<Gtk::Widget> VelmarinChatApp::buildBody(const router::Page& page) {
    if (page.isError) return blockedScreen();
    try {
        // The pointer form of any_cast returns null when the page carries no such builder, instead
        // of throwing, and the names below decide.
        if (const auto* builder = std::any_cast<ui::PageBuilder>(&page.builder))
            return (*builder)();
        // A reference into the page, valid only during this call. Query values found through it
        // are copied before a callback or a screen keeps them.
        const router::Location& parsed = page.match.location;
        if (page.name == "SplashRoute") return std::make_unique<BrandSplash>();
        if (page.name == "SearchRoute")
            return std::make_unique<search::SearchScreen>(providers_, texts_, [this] { goBack(); });
        if (page.name == "HomeRoute")
            return std::make_unique<conversations::ConversationListScreen>(listContext());
        if (page.name == "SignInRoute") {
            const std::string* notice = parsed.queryValue("notice");
            return std::make_unique<SignInScreen>(
                *providers_, host_, texts_,
                notice ? std::optional<std::string>(*notice) : std::nullopt);
        }
        if (page.name == "OnboardingRoute") return makeOnboardingRoutePage(*providers_, texts_);
        if (page.name == "ConnectRoute") return bindingScreen();
        if (page.name == "AddVelmarinRoute") return bindingScreen(true);
        if (page.name == "ScanRoute") {
            std::weak_ptr<router::Router> weak = router_;
            return std::make_unique<ScannerScreen>(
                texts_, qrScanner(), providers_->read(startup::appClockProvider),
                [weak](models::PairingCredential credential) {
                    // Closed after the detection returns: closing destroys the screen.
                    Glib::signal_idle().connect_once([weak, credential] {
                        // The credential completes the push that the binding page started.
                        // canPop() is asked only now, because the stack may have changed between
                        // the detection and the idle callback.
                        if (auto r = weak.lock(); r && r->canPop()) r->pop(credential);
                    });
                });
        }
        // The two transfer screens share their wiring but leave differently. Sending takes off one
        // page and returns to where it was opened; receiving takes pages off until canPop() is
        // false. On a stack of three, sending leaves two pages and receiving goes down to the
        // first.
        if (page.name == "SendDeviceRoute" || page.name == "ReceiveDeviceRoute") {
            std::weak_ptr<router::Router> weak = router_;
            // Kept as a bool, because the idle callback in leave may run when the page is no
            // longer there to be asked for its name.
            const bool send = page.name == "SendDeviceRoute";
            RootTransferActions actions;
            actions.clipboard = services::AppClipboard::instance().shared_from_this();
            actions.clipboardContext = [this] { return clipboardContext(); };
            // After the change that led here: leaving destroys the screen.
            actions.leave = [weak, send] {
                Glib::signal_idle().connect_once([weak, send] {
                    auto r = weak.lock();
                    if (!r) return;
                    if (send) {
                        if (r->canPop()) r->pop();
                        return;
                    }
                    while (r->canPop())
                        r->pop();
                });
            };
            if (send)
                return std::make_unique<RootTransferSendScreen>(*providers_, texts_,
                                                                std::move(actions));
            return std::make_unique<RootTransferReceiveScreen>(*providers_, texts_,
                                                               std::move(actions));
        }
        if (page.name == "OfferScanRoute") {
            std::weak_ptr<router::Router> weak = router_;
            return std::make_unique<OfferScannerPage>(
                texts_, qrScanner(), providers_->read(startup::appClockProvider),
                [weak](std::string offer) {
                    Glib::signal_idle().connect_once([weak, offer] {
                        // The text read by the scanner is handed to whoever pushed this route, who
                        // has to expect a std::string.
                        if (auto r = weak.lock(); r && r->canPop()) r->pop(offer);
                    });
                });
        }
        if (page.name == "DevicesRoute") {
            settings::DevicesActions actions;
            actions.push = [this](const std::string& location) {
                async::detach(router_->pushAny(location), "devices navigation");
            };
            // The devices page waits for the string that the JoinScanRoute page pops, so both
            // sides must keep to std::string.
            actions.scanJoin = [this] {
                return router_->push<std::string>(routing::JoinScanRoute{}.location());
            };
            actions.addPerson = [this] {
                return members::pushAddPersonScreen(providers_, host_, texts_);
            };
            actions.clipboard = services::AppClipboard::instance().shared_from_this();
            actions.clipboardContext = [this] { return clipboardContext(); };
            return std::make_unique<settings::DevicesScreen>(*providers_, host_, texts_,
                                                             std::move(actions));
        }
        if (page.name == "JoinScanRoute") {
            std::weak_ptr<router::Router> weak = router_;
            return std::make_unique<settings::JoinScannerPage>(
                texts_, qrScanner(), providers_->read(startup::appClockProvider),
                [weak](std::string code) {
                    // Closed after the detection returns: closing destroys the page.
                    Glib::signal_idle().connect_once([weak, code] {
                        // Ends the push from scanJoin above with the code. If the page has
                        // meanwhile been left and nothing can be popped, the code is dropped.
                        if (auto r = weak.lock(); r && r->canPop()) r->pop(code);
                    });
                });
        }
        if (page.name == "ForeignSessionRoute")
            return std::make_unique<foreign_session::ForeignSessionScreen>(*providers_, host_,
                                                                           texts_);
        if (page.name == "BlockedRoute") return blockedScreen();
        if (page.name == "DiagnosticsRoute") {
            DiagnosticsScreenHooks hooks;
            hooks.launcher = [this](const std::string& url) {
                // A launcher that has been set takes the place of GTK's own way of opening
                // addresses, including its error handling.
                if (launcher_) return launcher_(url);
                GError* error = nullptr;
                // The window is looked up at the click, and opening works without a parent too.
                // GTK reports a failure through error, which then belongs to this code and has to
                // be freed after logging. The caller sees a finished future holding false, not a
                // failed one.
                const bool opened = gtk_show_uri_on_window(window() ? window()->gobj() : nullptr,
                                                           url.c_str(), GDK_CURRENT_TIME, &error);
                if (error != nullptr) {
                    routerLog().warning("status page did not open", error->message);
                    g_error_free(error);
                }
                return async::Future<bool>::ready(opened);
            };
            hooks.clipboard = [this] { return clipboardContext(); };
            hooks.message = [this](const std::string& text) {
                ui::SnackBarSpec spec;
                spec.text = text;
                async::detach(host_.showSnackBar(std::move(spec)), "status page notice");
            };
            // The host is optional in the query; without it the diagnostics screen is told
            // nullopt.
            std::optional<std::string> host;
            if (const std::string* given = parsed.queryValue("velmarin")) host = *given;
            return std::make_unique<DiagnosticsScreen>(*providers_, host, std::move(hooks));
        }
        if (page.name == "EventsRoute") {
            return std::make_unique<EventListScreen>(
                *providers_, providers_->read(startup::appClockProvider), texts_,
                [this](const std::string& id) {
                    async::detach(router_->pushAny(routing::EventDetailRoute{id}.location()),
                                  "event detail");
                });
        }
        if (page.name == "EventDetailRoute") {
            return std::make_unique<EventDetailScreen>(*providers_, page.match.params.at("eventId"),
                                                       texts_,
                                                       [this] { return clipboardContext(); });
        }
        if (page.name == "ShareRoute") {
            ShareSheetActions actions;
            actions.clipboard = services::AppClipboard::instance().shared_from_this();
            actions.clipboardContext = [this] { return clipboardContext(); };
            actions.push = [this](const std::string& location) {
                async::detach(router_->pushAny(location), "share sheet navigation");
            };
            return std::make_unique<ShareSheetScreen>(texts_, *providers_, std::move(actions));
        }
        if (page.name == "SharingNowRoute") {
            return std::make_unique<sharing::SharingNowScreen>(providers_, texts_);
        }
        if (page.name == "PlaceMapRoute") {
            return std::make_unique<sharing::PlaceMapScreen>(providers_, host_, texts_,
                                                             page.match.params.at("conversationId"),
                                                             page.match.params.at("messageId"));
        }
        // The tokens match dark_ at the time of building. They do not follow a later change by
        // themselves, which is why applyTheme() empties the stack when the variant changes.
        if (page.name == "PlacePickerRoute") {
            return std::make_unique<sharing::PlacePickerScreen>(
                providers_, host_, texts_,
                dark_ ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light(),
                page.match.params.at("conversationId"), [this] {
                    if (router_->canPop()) router_->pop();
                });
        }
        if (page.name == "LiveMapRoute") {
            return std::make_unique<sharing::LiveMapScreen>(
                providers_, host_, texts_,
                dark_ ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light(),
                page.match.params.at("conversationId"));
        }
        if (page.name == "SharePlaceRoute") {
            return std::make_unique<sharing::SharePlaceScreen>(
                providers_, host_, texts_,
                dark_ ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light(), [this] {
                    if (router_->canPop()) router_->pop();
                });
        }
        if (page.name == "LocationSettingsRoute") {
            return std::make_unique<location::LocationSettingsScreen>(providers_, host_, texts_);
        }
        if (page.name == "AppsRoute") {
            return std::make_unique<apps::AppsScreen>(
                providers_, texts_, [this](const std::string& name) {
                    async::detach(router_->pushAny(routing::AppDetailRoute{name}.location()),
                                  "app detail");
                });
        }
        if (page.name == "AppDetailRoute") {
            return std::make_unique<apps::AppDetailScreen>(providers_, texts_,
                                                           page.match.params.at("unit"));
        }
        if (page.name == "SurfaceDetailRoute") {
            return std::make_unique<surfaces::SurfaceDetailScreen>(providers_, host_, texts_,
                                                                   page.match.params.at("surface"));
        }
        if (page.name == "SendToSurfaceRoute") {
            // A missing parameter and an empty one stay distinct: the first becomes nullopt, the
            // second an empty string.
            const std::string* surface = parsed.queryValue("surface");
            return std::make_unique<surfaces::SendToSurfaceScreen>(
                providers_, texts_, surface ? std::optional<std::string>(*surface) : std::nullopt,
                surfaces::SendToSurfaceHooks{}, [this](const std::string& name) {
                    async::detach(router_->pushAny(routing::SurfaceDetailRoute{name}.location()),
                                  "surface detail");
                });
        }
        if (page.name == "HomeDetailRoute") {
            return std::make_unique<homes::HomeDetailScreen>(providers_, host_, texts_,
                                                             page.match.params.at("name"));
        }
        if (page.name == "NewGroupRoute") {
            return std::make_unique<groups::NewGroupScreen>(
                providers_, host_, texts_,
                [this](const std::string& location) { router_->go(location); });
        }
        if (page.name == "GroupInfoRoute") {
            groups::GroupInfoNavigation navigation;
            navigation.home = [this] { router_->go("/"); };
            return std::make_unique<groups::GroupInfoScreen>(
                providers_, host_, texts_, page.match.params.at("groupRef"), std::move(navigation));
        }
        if (page.name == "MessageInfoRoute") {
            return std::make_unique<chat::MessageInfoScreen>(
                providers_, texts_, page.match.params.at("conversationId"),
                page.match.params.at("messageId"), [this] { return clipboardContext(); });
        }
        if (page.name == "SettingsRoute") {
            // The two ways out of the settings hold the router weakly, since their idle callbacks
            // may run after it has gone.
            std::weak_ptr<router::Router> weak = router_;
            settings::SettingsActions actions;
            actions.push = [this](const std::string& location) {
                async::detach(router_->pushAny(location), "settings navigation");
            };
            // After the change that led here: going back destroys the screen.
            actions.back = [weak] {
                Glib::signal_idle().connect_once([weak] {
                    if (auto r = weak.lock(); r && r->canPop()) r->pop();
                });
            };
            // Where back takes off one page, unwind goes on until canPop() is false. From a stack
            // of home, settings and devices it ends at home.
            actions.unwind = [weak] {
                Glib::signal_idle().connect_once([weak] {
                    auto r = weak.lock();
                    while (r && r->canPop())
                        r->pop();
                });
            };
            // A callback and not a pointer, because the window can change while the settings are
            // open and can also be null.
            actions.window = [this] { return window(); };
            return std::make_unique<settings::SettingsScreen>(providers_, host_, texts_,
                                                              std::move(actions));
        }
        if (page.name == "BlockedPeopleRoute")
            return std::make_unique<settings::BlockedPeopleScreen>(providers_, host_, texts_);
        if (page.name == "DeclinedRequestsRoute")
            return std::make_unique<settings::DeclinedRequestsScreen>(providers_, host_, texts_);
        if (page.name == "PrivacyRoute") {
            return std::make_unique<settings::PrivacyScreen>(providers_, host_, texts_,
                                                             [this] { return window(); });
        }
        if (page.name == "NotificationSettingsRoute")
            return std::make_unique<settings::NotificationSettingsScreen>(providers_, texts_);
        if (page.name == "VoiceOverlayRoute")
            return std::make_unique<voice_overlay::VoiceOverlaySettingsScreen>(providers_, texts_);
        if (page.name == "ChatRoute") {
            // The parser is called even when the parameter is absent; it then gets the null
            // pointer and decides what that means.
            const bool write = routing::parseBoolParameter(parsed.queryValue("write"));
            chat::ChatScreenDeps deps;
            deps.providers = providers_;
            // The page borrows the host by pointer, so the host has to live as long as the page
            // does.
            deps.host = &host_;
            deps.texts = texts_;
            deps.tokens = dark_ ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
            deps.pop = [this] {
                if (router_->canPop()) router_->pop();
            };
            deps.push = [weak = std::weak_ptr<router::Router>(router_)](const std::string& l) {
                if (auto r = weak.lock()) async::detach(r->pushAny(l), "chat navigation");
            };
            deps.clipboardContext = [this] { return clipboardContext(); };
            // After the handler that chose it: the replacement destroys the screen.
            deps.replace = [weak = std::weak_ptr<router::Router>(router_)](const std::string& l) {
                // The location is copied into the idle callback, because the reference is valid
                // only during the call that brought it.
                Glib::signal_idle().connect_once([weak, l] {
                    if (auto r = weak.lock()) r->pushReplacement(l);
                });
            };
            // The chat page gets factories and not finished screens. A group or request screen is
            // made only when the page asks for it, with the conversation it passes in.
            chat::ChatRouteScreens screens;
            screens.groupScreen =
                [this](const std::string& conversationId) -> std::unique_ptr<Gtk::Widget> {
                std::weak_ptr<router::Router> weak = router_;
                groups::GroupThreadNavigation navigation;
                navigation.push = [weak](const std::string& location) {
                    if (auto r = weak.lock()) async::detach(r->pushAny(location), "group info");
                };
                navigation.home = [weak] {
                    if (auto r = weak.lock()) r->go("/");
                };
                return std::make_unique<groups::GroupThreadScreen>(
                    providers_, host_, texts_, conversationId, std::move(navigation));
            };
            screens.requestScreen =
                [this](const models::Conversation& request) -> std::unique_ptr<Gtk::Widget> {
                std::weak_ptr<router::Router> weak = router_;
                message_request::MessageRequestNavigation navigation;
                navigation.push = [weak](const std::string& location) {
                    if (auto r = weak.lock()) async::detach(r->pushAny(location), "declined");
                };
                // After the handler that led here: leaving destroys the screen.
                navigation.leave = [weak] {
                    Glib::signal_idle().connect_once([weak] {
                        // A request opened from another page returns there. If it is the only page
                        // there is nothing to pop, and going to "/" gives the user a page to stand
                        // on.
                        if (auto r = weak.lock()) r->canPop() ? r->pop() : r->go("/");
                    });
                };
                return std::make_unique<message_request::MessageRequestScreen>(
                    providers_, host_, texts_, request, std::move(navigation));
            };
            return std::make_unique<chat::ChatRoutePage>(
                std::move(deps), page.match.params.at("conversationId"), write, std::move(screens));
        } else if (page.name == "JoinDeviceRoute") {
            const std::string& velmarin = routing::requiredQuery(parsed, "velmarin");
            const std::string& op = routing::requiredQuery(parsed, "operator");
            // The address has to pass both checks, GLib's general syntax and the app's own link
            // parser. Failing either one ends the branch before the waiting screen is made.
            if (!g_uri_is_valid(op.c_str(), G_URI_FLAGS_NONE, nullptr) ||
                !models::LinkUri::parse(op)) {
                throw routing::RouteParameterError("the operator is not a URI");
            }
            return joinWaitScreen(velmarin, op);
        } else if (page.name == "ShellsRoute") {
            // Copies the value out of the page's location, so the screen holds no pointer into it.
            // An absent key becomes nullopt.
            auto value = [&](std::string_view key) -> std::optional<std::string> {
                const std::string* v = parsed.queryValue(key);
                return v ? std::optional<std::string>(*v) : std::nullopt;
            };
            return std::make_unique<shells::ShellsScreen>(
                providers_, host_, texts_,
                [this](std::string host, std::string profile, std::optional<std::string> session) {
                    async::detach(router_->pushAny(routing::ShellSessionRoute{
                                      std::move(host), std::move(profile), std::move(session)}
                                                       .location()),
                                  "shell session");
                },
                value("attention-host"), value("attention-profile"));
        } else if (page.name == "ShellSessionRoute") {
            // The host comes from the path, while profile and session come from the query. The
            // profile is required; without a session the screen gets nullopt.
            const std::string& profile = routing::requiredQuery(parsed, "profile");
            const std::string* session = parsed.queryValue("session");
            shells::ShellSessionArgs args{
                page.match.params.at("host"), profile,
                session ? std::optional<std::string>(*session) : std::nullopt};
            return std::make_unique<shells::ShellSessionScreen>(
                providers_, host_, texts_, std::move(args), shells::defaultShellConnection, [this] {
                    if (router_->canPop()) router_->pop();
                });
        }
        if (page.name == "InferenceRoute") {
            inference::InferenceChatDeps deps;
            deps.providers = providers_;
            deps.host = &host_;
            deps.texts = texts_;
            deps.tokens = dark_ ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
            // Goes through the process's AppClipboard, the same object that is asked to clear the
            // clipboard at shutdown.
            deps.copy = [](std::string text) {
                return services::AppClipboard::instance().copy(std::move(text));
            };
            return std::make_unique<inference::InferenceRoutePage>(
                std::move(deps), page.match.params.at("memberName"), page.match.params.at("model"));
        }
        // Reached when no branch knows the name. The route still opens and is given its name and
        // location to show.
        return std::make_unique<PlaceholderPage>(texts_, page.name, page.location);
    } catch (const Glib::Error& e) {
        // GTK's own errors (a style sheet it refuses) are no std::exception.
        routerLog().warning("page failed to build: " + page.name, e.what());
        return blockedScreen();
    } catch (const std::exception& e) {
        routerLog().warning("page failed to build: " + page.name, e.what());
        return blockedScreen();
    }
}

// Holds bare pointers into this object and the router, so it must not outlive them. Callers take a
// new one for each use. The texts are pointed at and not copied, and setLocale() assigns to the
// same member.
recovery::RecoveryScreensContext VelmarinChatApp::recoveryContext() {
    return {providers_.get(), &host_, &texts_, router_.get()};
}

// Serves both the home page and the desktop shell. The dark flag, like the texts, is set when the
// context is made, so a change of theme or language has to drop the shell as well as the pages.
// The recovery context, the scope and the window are asked for when needed.
conversations::ListContext VelmarinChatApp::listContext() {
    conversations::ListContext context;
    context.recovery = [this] { return recoveryContext(); };
    context.providers = providers_;
    context.host = &host_;
    context.texts = texts_;
    context.dark = dark_;
    context.clock = providers_->read(startup::appClockProvider);
    context.push = [this](const std::string& location) {
        async::detach(router_->pushAny(location), "list navigation");
    };
    context.openChat = [this](const std::string& id) {
        // The layout is read at the click, because the panes may have changed since the list was
        // built. Without a shell it counts as one pane.
        const bool twoPane = shell_ && shell_->scope().twoPane;
        async::detach(openChatRoute(*router_, twoPane, routing::ChatRoute{id}), "open chat");
    };
    context.openRoute = [this](const routing::ChatRoute& route) {
        const bool twoPane = shell_ && shell_->scope().twoPane;
        async::detach(openChatRoute(*router_, twoPane, route), "open chat");
    };
    // Without a shell a default scope is returned, so a caller need not check for one.
    context.scope = [this] { return shell_ ? shell_->scope() : conversations::DesktopPaneScope{}; };
    context.window = [this] { return window(); };
    return context;
}

// Brings the widgets in step with the router in a fixed order. The shell comes first, because page
// keys and back buttons depend on its two-pane flag; then the pages, the banner, the back button
// and the focus. The signal comes last, so its listeners find the new page in place.
void VelmarinChatApp::sync() {
    // Who has the focus before anything moves: the list's rows are built
    // anew when the location changes.
    ui::FocusReturn opener(host_);
    // One shell from the first signed-in page until the stack leaves them.
    const router::Page* top = router_->top();
    // Empty stacks and error pages count as outside, whatever route the error belongs to, so an
    // error on top takes the shell down.
    const bool inShell = top != nullptr && !top->isError && routing::isReadyShellRoute(top->name);
    if (inShell && !shell_) {
        // The shell gets sync() as its callback, so a change on its side takes the same path as
        // one in the router.
        shell_ = std::make_unique<DesktopShell>(frame_, detail_, listContext(), [this] { sync(); });
        // The notice about dropped group changes begins with the shell and is cancelled when the
        // stack leaves it. It fetches the texts through a callback, so it uses the language of the
        // moment.
        groupChangesDropped_ =
            groups::showDroppedGroupChanges(providers_, host_, [this] { return texts_; });
    } else if (!inShell && shell_) {
        shell_.reset();
        groupChangesDropped_.cancel();
    }
    // The top page cannot be null here: a shell left standing at this point means inShell held,
    // and that includes a page on top.
    if (shell_) shell_->setLocation(top->match.location.path);
    const bool twoPane = shell_ && shell_->scope().twoPane;
    std::vector<ui::PageStack::Page> pages;
    for (const router::Page& page : router_->pages()) {
        // The page of "/" reads the two-pane flag: another key rebuilds it.
        std::string key = std::to_string(page.key);
        // Home with the key 7 is "7" in one pane and "7:two-pane" in two. Crossing between the
        // layouts therefore rebuilds this page, while the others keep their keys and their state.
        if (page.name == "HomeRoute" && twoPane) key += ":two-pane";
        // The page is copied into the builder, because the stack runs it after this loop, when the
        // loop's reference is gone.
        pages.push_back({key, [this, page] { return build(page); }});
    }
    // Taken before the pages are set, to tell afterwards whether another page is on top. Both the
    // focus and the signal depend on that comparison.
    std::string before = pages_.topKey();
    pages_.setPages(pages, std::move(opener));
    // Every page of the signed-in shell sits under the re-authentication banner.
    reauth_->setApplies(routing::isReadyShellRoute(routeName()));
    // A new page got its back button in build(). This also reaches a page that was kept, whose
    // case may have changed with the panes or with the pages beneath it.
    if (ui::Scaffold* scaffold = topScaffold(); scaffold != nullptr && router_->top()) {
        applyBack(*scaffold, *router_->top());
        // A page that came back gave the focus to its opener already.
        if (pages_.topKey() != before && !pages_.focusReturned()) scaffold->focusPage();
    }
    // The host is told at each sync, even if the page is the same. The signal below waits for
    // another key on top; a home page rebuilt for two panes has one and so counts as newly shown.
    host_.pageShown(pages_.currentPage());
    if (pages_.topKey() != before) pageShown_.emit(routeName());
}

// Empty both before the router is set and while the stack has no pages; a caller cannot tell the
// two apart.
std::string VelmarinChatApp::location() const {
    const router::Page* top = router_ ? router_->top() : nullptr;
    return top == nullptr ? std::string() : top->location;
}

// Empty without a page, the error marker for an error page, otherwise the route's name. sync()
// judges the banner by this result, so an error page is not taken for the route it failed to show.
std::string VelmarinChatApp::routeName() const {
    const router::Page* top = router_ ? router_->top() : nullptr;
    if (top == nullptr) return {};
    return top->isError ? kErrorRoute : top->name;
}

}  // namespace velmarin::features
