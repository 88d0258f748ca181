#include "app/features/root/velmarin_chat_app.h"

#include <cstdlib>
#include <map>

#include "app/features/placeholder/placeholder_page.h"
#include "app/features/splash/brand_splash.h"
#include "app/routing/routes.h"
#include "app/theme/theme_css.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

const log::Logger& routerLog() {
    static const log::Logger logger("velmarin.router");
    return logger;
}

constexpr int kRedirectLimit = 5;
const char* const kErrorRoute = "(error)";

std::vector<std::string> platformLocales() {
    std::vector<std::string> out;
    for (const char* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
         ++name)
        out.emplace_back(*name);
    return out;
}

l10n::AppLocalizations interfaceTexts(const std::optional<std::string>& localeOverride) {
    std::optional<std::string_view> chosen;
    if (localeOverride) chosen = *localeOverride;
    return l10n::AppLocalizations(l10n::resolveInterfaceLanguage(chosen, platformLocales()));
}

}  // namespace

std::string VelmarinChatApp::pageTitle(const std::string& routeName) {
    static const std::map<std::string, std::string> titles = {
        {"SignInRoute", "SignInScreen"},
        {"OnboardingRoute", "OnboardingRoutePage"},
        {"ConnectRoute", "BindingScreen"},
        {"ScanRoute", "ScannerScreen"},
        {"ReceiveDeviceRoute", "RootTransferReceiveScreen"},
        {"OfferScanRoute", "OfferScannerPage"},
        {"JoinDeviceRoute", "DeviceJoinWaitScreen"},
        {"ForeignSessionRoute", "ForeignSessionScreen"},
        {"DiagnosticsRoute", "DiagnosticsScreen"},
        {"HomeRoute", "ConversationListScreen"},
        {"ChatRoute", "ChatRoutePage"},
        {"MessageInfoRoute", "MessageInfoScreen"},
        {"PlacePickerRoute", "PlacePickerScreen"},
        {"PlaceMapRoute", "PlaceMapScreen"},
        {"LiveMapRoute", "LiveMapScreen"},
        {"SearchRoute", "SearchScreen"},
        {"NewGroupRoute", "NewGroupScreen"},
        {"GroupInfoRoute", "GroupInfoScreen"},
        {"ShareRoute", "ShareSheetScreen"},
        {"SharePlaceRoute", "SharePlaceScreen"},
        {"SendDeviceRoute", "RootTransferSendScreen"},
        {"EventsRoute", "EventListScreen"},
        {"EventDetailRoute", "EventDetailScreen"},
        {"InferenceRoute", "InferenceRoutePage"},
        {"AppsRoute", "AppsScreen"},
        {"AppDetailRoute", "AppDetailScreen"},
        {"ShellsRoute", "ShellsScreen"},
        {"ShellSessionRoute", "ShellSessionScreen"},
        {"SendToSurfaceRoute", "SendToSurfaceScreen"},
        {"SurfaceDetailRoute", "SurfaceDetailScreen"},
        {"HomeDetailRoute", "HomeDetailScreen"},
        {"SettingsRoute", "SettingsScreen"},
        {"DevicesRoute", "DevicesScreen"},
        {"JoinScanRoute", "JoinScannerPage"},
        {"PrivacyRoute", "PrivacyScreen"},
        {"BlockedPeopleRoute", "BlockedPeopleScreen"},
        {"DeclinedRequestsRoute", "DeclinedRequestsScreen"},
        {"NotificationSettingsRoute", "NotificationSettingsScreen"},
        {"VoiceOverlayRoute", "VoiceOverlaySettingsScreen"},
        {"LocationSettingsRoute", "LocationSettingsScreen"},
        {"SharingNowRoute", "SharingNowScreen"},
        {"AddVelmarinRoute", "BindingScreen"},
    };
    auto it = titles.find(routeName);
    return it == titles.end() ? routeName : it->second;
}

VelmarinChatApp::VelmarinChatApp(Gtk::Container& container, RootActions actions,
                                 std::optional<std::string> localeOverride, ThemeMode themeMode)
    : container_(container),
      actions_(std::move(actions)),
      texts_(interfaceTexts(localeOverride)),
      themeMode_(themeMode) {
    applyTheme();
    host_.setContent(pages_);
    pages_.set_name("page-stack");
    if (auto* box = dynamic_cast<Gtk::Box*>(&container_)) {
        box->pack_start(host_, true, true);
    } else {
        container_.add(host_);
    }
    host_.show_all();
    if (Gtk::Window* w = window()) w->set_title(texts_.appTitle());
    go("/");
}

VelmarinChatApp::~VelmarinChatApp() {
    container_.remove(host_);
}

Gtk::Window* VelmarinChatApp::window() const {
    return dynamic_cast<Gtk::Window*>(container_.get_toplevel());
}

void VelmarinChatApp::setThemeMode(ThemeMode mode) {
    themeMode_ = mode;
    applyTheme();
}

void VelmarinChatApp::applyTheme() {
    bool dark = themeMode_ == ThemeMode::dark;
    if (themeMode_ == ThemeMode::system) {
        const char* gtkTheme = std::getenv("GTK_THEME");
        auto settings = Gtk::Settings::get_default();
        dark = (gtkTheme != nullptr && std::string(gtkTheme).ends_with(":dark")) ||
               (settings && settings->property_gtk_application_prefer_dark_theme().get_value());
    }
    dark_ = dark;
    ui::installScreenCss(theme::velmarinTheme(
        dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light(), true));
}

VelmarinChatApp::Entry VelmarinChatApp::resolve(const std::string& location) const {
    std::string current = location;
    for (int round = 0; round <= kRedirectLimit; ++round) {
        router::Location parsed = router::Location::parse(current);
        std::optional<std::string> target = routing::redirectFor(phase_.kind, parsed.path);
        if (!target) {
            auto match = routing::appRouteTable().match(current);
            if (!match) return {current, kErrorRoute};
            return {current, match->name};
        }
        routerLog().info("redirect: " + current + " → " + *target);
        current = *target;
    }
    return {current, kErrorRoute};
}

std::unique_ptr<Gtk::Widget> VelmarinChatApp::build(const Entry& entry) {
    auto blockedScreen = [this] {
        auto screen = std::make_unique<BlockedScreen>(
            texts_, BlockedScreenActions{actions_.retryKeyring, actions_.reloadAccount,
                                         [this] { push(routing::DiagnosticsRoute{}.location()); },
                                         actions_.signOut});
        screen->update(phase_.blocked);
        return screen;
    };
    if (entry.routeName == kErrorRoute) return blockedScreen();
    try {
        router::Location parsed = router::Location::parse(entry.location);
        if (entry.routeName == "SplashRoute") return std::make_unique<BrandSplash>();
        if (entry.routeName == "BlockedRoute") return blockedScreen();
        if (entry.routeName == "ChatRoute") {
            routing::parseBoolParameter(parsed.queryValue("write"));
        } else if (entry.routeName == "JoinDeviceRoute") {
            routing::requiredQuery(parsed, "velmarin");
            const std::string& op = routing::requiredQuery(parsed, "operator");
            if (!g_uri_is_valid(op.c_str(), G_URI_FLAGS_NONE, nullptr)) {
                throw routing::RouteParameterError("the operator is not a URI");
            }
        } else if (entry.routeName == "ShellSessionRoute") {
            routing::requiredQuery(parsed, "profile");
        }
        return std::make_unique<PlaceholderPage>(texts_, entry.routeName,
                                                 pageTitle(entry.routeName), entry.location);
    } catch (const std::exception& e) {
        routerLog().warning("page failed to build: " + entry.routeName, e.what());
        return blockedScreen();
    }
}

void VelmarinChatApp::go(const std::string& location) {
    entries_ = {resolve(location)};
    refreshStack();
}

void VelmarinChatApp::push(const std::string& location) {
    entries_.push_back(resolve(location));
    routerLog().info("push: " + entries_.back().routeName);
    refreshStack();
}

bool VelmarinChatApp::pop() {
    if (entries_.size() <= 1) return false;
    std::string popped = entries_.back().routeName;
    entries_.pop_back();
    routerLog().info("pop: " + popped + " → " + entries_.back().routeName);
    refreshStack();
    return true;
}

void VelmarinChatApp::refreshStack() {
    std::vector<ui::PageStack::Page> pages;
    for (const Entry& entry : entries_) {
        // The error page for one location is not the page of another.
        std::string key =
            entry.routeName == kErrorRoute ? "(error)" + entry.location : entry.location;
        pages.push_back({key, [this, entry] { return build(entry); }});
    }
    std::string before = pages_.topKey();
    pages_.setPages(pages);
    if (pages_.topKey() != before) pageShown_.emit(routeName());
}

std::string VelmarinChatApp::location() const {
    return entries_.empty() ? std::string() : entries_.back().location;
}

std::string VelmarinChatApp::routeName() const {
    return entries_.empty() ? std::string() : entries_.back().routeName;
}

void VelmarinChatApp::setPhase(RootPhase phase) {
    if (phase == phase_) return;
    std::string previous = phase_.kind;
    phase_ = std::move(phase);
    ui::forEachDescendant(pages_, [this](Gtk::Widget& w) {
        if (auto* screen = dynamic_cast<BlockedScreen*>(&w)) screen->update(phase_.blocked);
    });
    if (previous == phase_.kind) return;
    std::string line = "phase: " + previous + " → " + phase_.kind;
    if (phase_.kind == "blocked") line += " (" + phase_.blocked.message + ")";
    routerLog().info(line);
    if (entries_.empty()) return;
    std::string top = entries_.back().location;
    Entry again = resolve(top);
    if (again.location != top || again.routeName != entries_.back().routeName) go(top);
}

}  // namespace velmarin::features
