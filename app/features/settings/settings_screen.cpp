/*
 * Shows the settings list, from the profile header down to the developer switches, and makes all
 * of it anew whenever a watched provider changes. rebuild() reads every value afresh, treats an
 * error as a missing value and picks the rows from the result. Taps open a route through actions_,
 * open a sheet, or write to a provider, whose change then brings the next rebuild. The list is
 * deleted on each rebuild, so state that has to last is kept in the providers, the members or the
 * shared tap counter. Callbacks that use the screen later check alive_ first.
 */
#include "app/features/settings/settings_screen.h"

#include "app/features/settings/settings_rows.h"

#include "app/features/account/account_views.h"
#include "app/features/account/avatar_settings_sheet.h"
#include "app/features/account/avatar_widget.h"
#include "app/features/location_sharing/sharing_now_view.h"
#include "app/features/map/map_views.h"
#include "app/features/shells/providers/shells_providers.h"
#include "app/location/location_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/version_providers.h"
#include "app/routing/routes.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

using providers::ThemeMode;

namespace {

Gtk::Image* icon(const std::string& name, int size) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name, Gtk::ICON_SIZE_DIALOG);
    // The pixel size overrides the named icon size set above, so the caller's size is what counts.
    image->set_pixel_size(size);
    return image;
}

Gtk::Widget* sectionHeader(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::caption, name);
    label->set_xalign(0);
    label->set_margin_start(16);
    label->set_margin_top(12);
    label->set_margin_bottom(4);
    auto attrs = Pango::AttrList();
    // Letter spacing is given in Pango units: PANGO_SCALE is 1024, so this adds 2048 units between
    // letters. As with other attributes, insert() needs a named variable.
    auto spacing = Pango::Attribute::create_attr_letter_spacing(2 * PANGO_SCALE);
    attrs.insert(spacing);
    label->set_attributes(attrs);
    return label;
}

// One radio button: label is the text shown, value is what the sheet's future delivers, and name
// is the widget's name.
struct Choice {
    std::string label;
    std::string value;
    std::string name;
};

// A bottom sheet with a drag handle and one group of radio choices; the
// future gets the chosen value. `selected` none: nothing is selected.
async::Future<std::optional<std::string>> showChoiceSheet(ui::ViewHost& host,
                                                          const std::string& name,
                                                          const std::vector<Choice>& choices,
                                                          std::optional<std::size_t> selected) {
    auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    sheet->set_border_width(12);
    auto* handle = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    handle->set_name(name + "-handle");
    handle->set_size_request(32, 4);
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_bottom(8);
    sheet->pack_start(*handle, false, false);
    Gtk::RadioButton::Group group;
    // Holds the group's selection when none of the choices is current.
    auto* nothing = Gtk::make_managed<Gtk::RadioButton>(group);
    nothing->set_name(name + "-none");
    // Keeps the extra button out of sight when show_all() runs on the sheet below.
    nothing->set_no_show_all(true);
    sheet->pack_start(*nothing, false, false);
    std::vector<Gtk::RadioButton*> buttons;
    for (const Choice& c : choices) {
        auto* radio = Gtk::make_managed<Gtk::RadioButton>(group, c.label);
        radio->set_name(c.name);
        sheet->pack_start(*radio, false, false);
        buttons.push_back(radio);
    }
    // Set before any handler is connected, otherwise the preselection itself would close the
    // sheet. An index past the end falls back to the hidden button.
    if (selected && *selected < buttons.size()) {
        buttons[*selected]->set_active(true);
    } else {
        nothing->set_active(true);
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        Gtk::RadioButton* radio = buttons[i];
        radio->signal_toggled().connect([&host, radio, value = choices[i].value] {
            // A change in the group toggles two buttons. Going from the first choice to the third,
            // the first reports inactive and is ignored here, and the third reports active and
            // closes the sheet. Clicking the choice that is already active toggles nothing, so the
            // sheet stays open. The value is copied into the handler because choices ends with the
            // caller's statement.
            if (!radio->get_active()) return;
            host.closeSheet(value);
            async::drainMicrotasks();
        });
    }
    sheet->show_all();
    return host.showBottomSheet(*sheet, name);
}

// openAppearanceSheet() sends these names through the sheet and turns them back into a mode, so a
// name changed here must be changed there as well.
std::string themeName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return "light";
        case ThemeMode::dark:
            return "dark";
        case ThemeMode::system:
            break;
    }
    return "system";
}

}  // namespace

std::string languageSubtitle(const l10n::AppLocalizations& texts,
                             const std::optional<std::string>& code) {
    // An empty optional compares unequal to any string, so both no override and a code other than
    // these two, such as "fr", read as the system default.
    if (code == "en") return texts.settingsEnglish();
    if (code == "de") return texts.settingsGerman();
    return texts.settingsSystemDefault();
}

std::string themeSubtitle(const l10n::AppLocalizations& texts, ThemeMode mode) {
    switch (mode) {
        case ThemeMode::light:
            return texts.settingsLight();
        case ThemeMode::dark:
            return texts.settingsDark();
        case ThemeMode::system:
            break;
    }
    return texts.settingsSystemDefault();
}

CacheRow messageCacheRow(const l10n::AppLocalizations& texts, bool checked, bool open,
                         std::optional<std::string_view> failure,
                         const std::optional<std::string>& cipher, bool reset) {
    // The order decides. Before the first open attempt has ended, the row says it is checking,
    // whatever else is passed. After that a failure wins over open, and a store that is not open
    // without a stated failure gets "unknown" as its reason. Only the last return sets locked,
    // which picks the closed lock icon in rebuild().
    if (!checked) return {texts.settingsCacheChecking(), false};
    if (!open || failure)
        return {texts.settingsCacheUnavailable(failure ? *failure : "unknown"), false};
    const std::string name = cipher.value_or("?");
    return {reset ? texts.settingsCacheOpenReset(name) : texts.settingsCacheOpen(name), true};
}

std::string versionSubtitle(const l10n::AppLocalizations& texts,
                            const state::AsyncValue<std::string>& value) {
    // Only a first load shows the dots; during a reload the known version stays. An error shows
    // the unknown text even if an earlier value is held, and so does an empty version.
    if (value.isLoading() && !value.hasValue()) return "…";
    const std::string* text = value.hasError() ? nullptr : value.valueOrNull();
    if (text == nullptr || text->empty()) return texts.settingsUnknown();
    return *text;
}

providers::DevModeTapCounter& SettingsScreen::tapCounter() {
    // One counter for the whole process, made on first use. The taps are therefore not lost when
    // the list is rebuilt or the screen is closed and opened again.
    static providers::DevModeTapCounter counter;
    return counter;
}

SettingsScreen::SettingsScreen(std::shared_ptr<state::ProviderContainer> providers,
                               ui::ViewHost& host, l10n::AppLocalizations texts,
                               SettingsActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(texts),
      actions_(std::move(actions)) {
    set_name("settings-screen");
    auto* bar = Gtk::make_managed<ui::AppBar>(texts_.settingsTitle());
    pack_start(*bar, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    auto& c = *providers_;
    // Shared by all the subscriptions below. rebuild() reads every provider itself, so it doesn't
    // matter which one changed.
    auto again = [this](const auto*, const auto&) { scheduleRebuild(); };
    watching_.push_back(c.listen(providers::accountProvider, again));
    watching_.push_back(c.listen(providers::ownPublicationProvider, again));
    watching_.push_back(c.listen(providers::devModeProvider, again));
    watching_.push_back(c.listen(providers::technicalDetailsProvider, again));
    watching_.push_back(c.listen(providers::themeModeProvider, again));
    watching_.push_back(c.listen(providers::localeOverrideProvider, again));
    watching_.push_back(c.listen(startup::operatorVersionProvider, again));
    watching_.push_back(c.listen(location::locationSettingsOfferedProvider, again));
    // The first open attempt of the store, whatever its outcome.
    std::weak_ptr<bool> alive = alive_;
    auto opening = c.read(providers::messageDbProvider)->ensureOpen();
    opening.onComplete([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        // Set after success and failure alike. From here on messageCacheRow() reports what the
        // store says instead of the checking text.
        cacheChecked_ = true;
        scheduleRebuild();
    });
    rebuild();
    show_all();
}

SettingsScreen::~SettingsScreen() {
    *alive_ = false;
    // A rebuild still waiting for idle must not run on a destroyed screen.
    pending_.disconnect();
}

void SettingsScreen::scheduleRebuild() {
    // Several changes before the next idle lead to one rebuild. Handlers of widgets in the list
    // have to come through here and not call rebuild() directly, because that would delete the
    // widget whose signal is still running.
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &SettingsScreen::rebuild));
}

void SettingsScreen::snack(const std::string& text) {
    // The former notice is taken down first, so that during quick taps on the version row each
    // countdown text replaces the last instead of following it.
    host_.dismissSnackBar();
    ui::SnackBarSpec spec;
    spec.text = text;
    spec.duration = std::chrono::seconds(1);
    async::detach(host_.showSnackBar(std::move(spec)), "settings notice");
}

Gtk::Widget* SettingsScreen::profileHeader(const models::AccountProfile& profile, bool published,
                                           const std::optional<std::string>& photoUrl) {
    // Names the avatar: the display name, or the email when the name is missing or empty.
    const std::string label =
        profile.displayName && !profile.displayName->empty() ? *profile.displayName : profile.email;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    column->set_name("settings-profile-header");
    column->set_border_width(16);
    auto* picture = Gtk::make_managed<Gtk::Overlay>();
    picture->set_size_request(96, 96);
    picture->add(*Gtk::make_managed<features::AvatarWidget>(profile.avatarId, label, 96));
    if (photoUrl && !photoUrl->empty()) {
        // The published photo over the account avatar, once it loaded.
        auto* photo = Gtk::make_managed<Gtk::DrawingArea>();
        photo->set_name("settings-profile-published-photo");
        photo->set_size_request(96, 96);
        // rebuild() ends with show_all(), which would otherwise show this area before there is a
        // picture. It is shown explicitly once the load has succeeded; until then the account
        // avatar below stays visible.
        photo->set_no_show_all(true);
        // Shared by the draw handler and the load callback, and empty until the photo arrives. The
        // callback fills it, and the draw handler keeps it alive as long as the area exists.
        auto surface = std::make_shared<Cairo::RefPtr<Cairo::ImageSurface>>();
        photo->signal_draw().connect([surface](const Cairo::RefPtr<Cairo::Context>& cr) {
            if (!*surface) return false;
            const double w = (*surface)->get_width(), h = (*surface)->get_height();
            // The largest centred square of the photo fills the 96 pixel circle. For 200 by 100
            // pixels side is 100 and the scale 0.96; the source is moved by -50 across and 0 down,
            // so the middle 100 by 100 pixels are seen. The offsets are in photo pixels because
            // scale() comes before set_source().
            const double side = std::min(w, h);
            cr->arc(48, 48, 48, 0, 2 * G_PI);
            cr->clip();
            cr->scale(96 / side, 96 / side);
            cr->set_source(*surface, -(w - side) / 2, -(h - side) / 2);
            cr->paint();
            return true;
        });
        picture->add_overlay(*photo);
        // A rebuild destroys this header, usually before the photo arrives.
        ui::WeakWidget<Gtk::DrawingArea> weak(*photo);
        auto loading = features::AvatarImages::shared()->load(*photoUrl);
        loading.onComplete([weak, loading, surface] {
            Gtk::DrawingArea* shown = weak.get();
            // The weak reference comes first: if the header was destroyed while loading there is
            // nothing left to draw on. A failed load or an empty result leaves the account avatar
            // in view.
            if (shown == nullptr || loading.hasError() || !*loading.peek()) return;
            *surface = *loading.peek();
            shown->show();
            shown->queue_draw();
        });
    }
    auto* badge = icon("camera-photo-symbolic", 20);
    badge->set_name("settings-profile-badge");
    badge->set_halign(Gtk::ALIGN_END);
    badge->set_valign(Gtk::ALIGN_END);
    badge->get_style_context()->add_class("vm-card");
    picture->add_overlay(*badge);
    Gtk::Widget* top = picture;
    // Only a known publication makes the picture a button for the avatar sheet. Otherwise the same
    // picture is packed bare under another widget name.
    if (published) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name("settings-profile-photo");
        button->set_relief(Gtk::RELIEF_NONE);
        button->add(*picture);
        button->get_accessible()->set_name(texts_.settingsChangePhoto());
        button->signal_clicked().connect([this] { openAvatarSheet(); });
        top = button;
    } else {
        picture->set_name("settings-profile-photo-fixed");
        picture->get_accessible()->set_name(texts_.settingsChangePhoto());
    }
    top->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*top, false, false);
    if (profile.displayName && !profile.displayName->empty()) {
        auto* name =
            ui::makeLabel(*profile.displayName, ui::TextStyle::title, "settings-profile-name");
        name->set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(*name, false, false);
    }
    auto* email = ui::makeLabel(profile.email, ui::TextStyle::bodyMuted, "settings-profile-email");
    email->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*email, false, false);
    return column;
}

bool SettingsScreen::rebuild() {
    // Makes room for a new request: a change from here on can schedule another run, and one left
    // waiting when this is called directly is dropped.
    pending_.disconnect();
    // Removing the scroller's child only drops the viewport around the old
    // list: the list itself goes here, with everything in it.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    // On the first run list_ is null and the delete does nothing. The pointer is cleared at once
    // so that it never refers to a deleted list.
    delete list_;
    list_ = nullptr;
    auto& c = *providers_;
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("settings-list");
    auto add = [list](Gtk::Widget* w) { list->pack_start(*w, false, false); };
    auto tile = [this, &add](const std::string& name, const std::string& iconName,
                             const std::string& title, const std::string& subtitle,
                             std::function<void()> tap) {
        auto* b = features::makeTileButton(iconName, title, subtitle, "", name);
        // A row made with an empty function, such as the message cache, gets no click handler and
        // only displays its text.
        if (tap) {
            b->signal_clicked().connect([tap] {
                tap();
                async::drainMicrotasks();
            });
        }
        add(b);
        return b;
    };
    // Returns a closure with its own copy of the location, to be run on a later tap. With no push
    // action set, the tap does nothing.
    auto push = [this](std::string location) {
        return [this, location] {
            if (actions_.push) actions_.push(location);
        };
    };

    const auto& accountValue = c.read(providers::accountProvider);
    const auto* account = accountValue.hasError() ? nullptr : accountValue.valueOrNull();
    // False also while the account is loading for the first time or has failed to load, not only
    // after signing out. The sign-in row shows in all of these cases.
    const bool signedIn = account != nullptr && account->has_value();
    const auto& publicationValue = c.read(providers::ownPublicationProvider);
    const auto* publication =
        publicationValue.hasError() ? nullptr : publicationValue.valueOrNull();
    // True as soon as there is a publication record. The record's own published flag, which the
    // privacy screen's switch shows, is not looked at here.
    const bool published = publication != nullptr && publication->has_value();
    std::optional<std::string> photoUrl;
    if (published) photoUrl = (*publication)->avatarUrl;
    const auto& devValue = c.read(providers::devModeProvider);
    const bool devMode = !devValue.hasError() && devValue.valueOrNull() && *devValue.valueOrNull();

    // 1, 2: the header and a divider
    if (signedIn) add(profileHeader(**account, published, photoUrl));
    add(makeDivider());
    // 3: the avatar of the own Velmarin
    if (published)
        tile("settings-change-avatar", "camera-photo-symbolic", texts_.settingsChangeAvatar(), "",
             [this] { openAvatarSheet(); });
    // 4, 5: language and appearance
    const auto& locale = c.read(providers::localeOverrideProvider);
    // Null when nothing is known; otherwise it points to an optional that can itself be empty,
    // meaning no override. Both cases end as none in languageSubtitle().
    const auto* code = locale.hasError() ? nullptr : locale.valueOrNull();
    tile("settings-language", "preferences-desktop-locale-symbolic", texts_.settingsLanguage(),
         languageSubtitle(texts_, code ? *code : std::nullopt), [this] { openLanguageSheet(); });
    const auto& theme = c.read(providers::themeModeProvider);
    const ThemeMode mode =
        !theme.hasError() && theme.valueOrNull() ? *theme.valueOrNull() : ThemeMode::system;
    tile("settings-appearance", "preferences-desktop-appearance-symbolic",
         texts_.settingsAppearance(), themeSubtitle(texts_, mode),
         [this] { openAppearanceSheet(); });
    // 6 to 14: the other screens
    tile("settings-notifications", "preferences-system-notifications-symbolic",
         texts_.settingsNotifications(), texts_.settingsNotificationsSubtitle(),
         push(routing::NotificationSettingsRoute{}.location()));
    if (c.read(shells::shellsAvailableProvider))
        tile("settings-shells", "utilities-terminal-symbolic", texts_.settingsShells(),
             texts_.settingsShellsSubtitle(), push(routing::ShellsRoute{}.location()));
    const auto& offered = c.read(location::locationSettingsOfferedProvider);
    // All three have to hold: no error, a known value, and that value true. While the answer is
    // still unknown the row is left out, and the subscription brings it in later.
    if (!offered.hasError() && offered.valueOrNull() && *offered.valueOrNull())
        tile("settings-location", "find-location-symbolic", texts_.settingsLocation(),
             texts_.settingsLocationSubtitle(), push(routing::LocationSettingsRoute{}.location()));
    add(Gtk::make_managed<map::MapStorageTile>(c, texts_));
    add(Gtk::make_managed<sharing::SharingNowTile>(providers_, texts_,
                                                   push(routing::SharingNowRoute{}.location())));
    tile("settings-connection-check", "network-wired-symbolic", texts_.settingsConnectionCheck(),
         texts_.settingsConnectionCheckSubtitle(), push(routing::DiagnosticsRoute{}.location()));
    tile("settings-add-velmarin", "list-add-symbolic", texts_.settingsAddVelmarin(),
         texts_.settingsAddVelmarinSubtitle(), push(routing::AddVelmarinRoute{}.location()));
    tile("settings-blocked", "action-unavailable-symbolic", texts_.settingsBlocked(),
         texts_.settingsBlockedSubtitle(), push(routing::BlockedPeopleRoute{}.location()));
    tile("settings-declined", "mail-mark-junk-symbolic", texts_.settingsDeclined(),
         texts_.settingsDeclinedSubtitle(), push(routing::DeclinedRequestsRoute{}.location()));
    // 15 to 18: about
    add(makeDivider());
    add(sectionHeader(texts_.settingsAbout(), "settings-about"));
    const auto db = c.read(providers::messageDbProvider);
    std::optional<std::string_view> failure;
    if (db->openFailure()) failure = data::nameOf(*db->openFailure());
    // The store is asked on every rebuild, but messageCacheRow() uses these values only once
    // cacheChecked_ is set.
    const CacheRow cache = messageCacheRow(texts_, cacheChecked_, db->isOpen(), failure,
                                           db->cipherName(), db->cacheWasReset());
    tile("settings-message-cache",
         cache.locked ? "changes-prevent-symbolic" : "changes-allow-symbolic",
         texts_.settingsMessageCache(), cache.subtitle, {});
    std::string appVersion = c.read(providers::appVersionProvider);
    // The provider's "unknown" is turned into an empty string, so that the row shows the
    // translated text instead of the English word.
    if (appVersion == "unknown") appVersion.clear();
    tile("settings-app-version", "help-about-symbolic", texts_.settingsAppVersion(),
         appVersion.empty() ? texts_.settingsUnknown() : appVersion, [this] { onVersionTap(); });
    tile("settings-operator-version", "network-server-symbolic", texts_.settingsOperatorVersion(),
         versionSubtitle(texts_, c.read(startup::operatorVersionProvider)), {});
    // 19 to 21: the account
    add(makeDivider());
    add(sectionHeader(texts_.settingsAccount(), "settings-account"));
    // Made anew for each rebuild and handed to the account tiles. It carries plain pointers to the
    // container and the host, so the tiles must not outlive this screen.
    AccountTileContext context;
    context.providers = providers_.get();
    context.host = &host_;
    context.texts = texts_;
    context.window = actions_.window;
    context.back = actions_.back;
    context.unwind = actions_.unwind;
    if (!signedIn) {
        add(Gtk::make_managed<SignInTile>(context));
    } else {
        add(Gtk::make_managed<features::ManageAccountTile>(c, host_, texts_));
        add(Gtk::make_managed<SignOutTile>(context));
        add(Gtk::make_managed<DeleteAccountTile>(context));
    }
    // 22: the developer switches
    if (devMode) {
        add(makeDivider());
        add(sectionHeader(texts_.settingsDeveloper(), "settings-developer"));
        // The row exists only while developer mode is on, so its switch starts as true and any
        // change means off. That is why the handler doesn't look at the switch.
        add(makeSwitchRow("settings-dev-mode", texts_.settingsDevMode(),
                          texts_.settingsDevModeSubtitle(), true, [this](Gtk::Switch&) {
                              auto off = providers_->read(providers::devModeProvider.notifier());
                              async::detach(off->setEnabled(false), "developer mode off");
                          }));
        const auto& details = c.read(providers::technicalDetailsProvider);
        const bool on = !details.hasError() && details.valueOrNull() && *details.valueOrNull();
        add(makeSwitchRow("settings-technical-details", texts_.settingsTechnicalDetails(),
                          texts_.settingsTechnicalDetailsSubtitle(), on, [this](Gtk::Switch& s) {
                              auto n =
                                  providers_->read(providers::technicalDetailsProvider.notifier());
                              // The switch already shows the new state when this is written. The
                              // provider's change then rebuilds the row from the stored value.
                              async::detach(n->setEnabled(s.get_active()), "technical details");
                          }));
    }
    scroller_.add(*list);
    // Kept for the next rebuild, which deletes the list through this pointer.
    list_ = list;
    scroller_.show_all();
    return false;
}

void SettingsScreen::onVersionTap() {
    const auto& dev = providers_->read(providers::devModeProvider);
    const bool on = !dev.hasError() && dev.valueOrNull() && *dev.valueOrNull();
    // The counter is told whether the mode is already on and decides alone what the tap means;
    // this method only shows the outcome. Every case but unlocked returns from the switch, so the
    // code after it runs for the unlocking tap alone.
    const providers::DevModeTapResult result = tapCounter().tap(on);
    switch (result.outcome) {
        case providers::DevModeTapOutcome::silent:
            return;
        case providers::DevModeTapOutcome::countdown:
            snack(texts_.devModeTapsRemaining(result.remaining));
            return;
        case providers::DevModeTapOutcome::alreadyOn:
            snack(texts_.devModeAlreadyEnabled());
            return;
        case providers::DevModeTapOutcome::unlocked:
            break;
    }
    auto enabling = providers_->read(providers::devModeProvider.notifier())->setEnabled(true);
    std::weak_ptr<bool> alive = alive_;
    enabling.onComplete([this, alive, enabling] {
        auto live = alive.lock();
        // The notice waits for the write to end, so it is not shown when enabling failed or the
        // screen has closed.
        if (!live || !*live || enabling.hasError()) return;
        snack(texts_.devModeEnabled());
    });
}

void SettingsScreen::openLanguageSheet() {
    const auto& locale = providers_->read(providers::localeOverrideProvider);
    const auto* code = locale.hasError() ? nullptr : locale.valueOrNull();
    std::optional<std::size_t> selected;
    // The numbers are positions in the choice list below and have to follow its order. A code that
    // is not offered, such as "fr", leaves selected empty, so no choice is marked and each of them
    // can still be picked.
    if (code == nullptr || !code->has_value()) {
        selected = 0;
    } else if (**code == "en") {
        selected = 1;
    } else if (**code == "de") {
        selected = 2;
    }
    auto chosen = showChoiceSheet(host_, "settings-language-sheet",
                                  {{texts_.settingsSystemDefault(), "", "language-system"},
                                   {texts_.settingsEnglish(), "en", "language-en"},
                                   {texts_.settingsGerman(), "de", "language-de"}},
                                  selected);
    // The callback holds the container and not the screen, so a choice is stored even if the
    // screen is gone by the time the sheet answers.
    auto providers = providers_;
    chosen.onComplete([providers, chosen] {
        // A sheet closed without a choice gives an empty optional, and the language stays as it
        // was. The error test comes first because a failed future has no result to read.
        if (chosen.hasError() || !*chosen.peek()) return;
        const std::string value = **chosen.peek();
        auto notifier = providers->read(providers::localeOverrideProvider.notifier());
        // An empty value is stored as no override, so the setting holds either a code or nothing.
        async::detach(
            notifier->setLocale(value.empty() ? std::nullopt : std::optional<std::string>(value)),
            "language choice");
    });
}

void SettingsScreen::openAppearanceSheet() {
    const auto& theme = providers_->read(providers::themeModeProvider);
    const ThemeMode mode =
        !theme.hasError() && theme.valueOrNull() ? *theme.valueOrNull() : ThemeMode::system;
    // The mode's number serves as the position of the marked choice, so the choices must stand in
    // the order of ThemeMode's values. Reordering either one alone would mark the wrong entry.
    auto chosen = showChoiceSheet(
        host_, "settings-appearance-sheet",
        {{texts_.settingsSystemDefault(), themeName(ThemeMode::system), "appearance-system"},
         {texts_.settingsLight(), themeName(ThemeMode::light), "appearance-light"},
         {texts_.settingsDark(), themeName(ThemeMode::dark), "appearance-dark"}},
        static_cast<std::size_t>(mode));
    auto providers = providers_;
    chosen.onComplete([providers, chosen] {
        if (chosen.hasError() || !*chosen.peek()) return;
        const std::string value = **chosen.peek();
        // Reverses themeName(). Any name other than the two tested here becomes the system mode.
        const ThemeMode next = value == "light"  ? ThemeMode::light
                               : value == "dark" ? ThemeMode::dark
                                                 : ThemeMode::system;
        auto notifier = providers->read(providers::themeModeProvider.notifier());
        async::detach(notifier->setThemeMode(next), "appearance choice");
    });
}

// Reached from both the header's photo button and the avatar row, and both exist only while a
// publication is known.
void SettingsScreen::openAvatarSheet() {
    features::showAvatarSettingsSheet(
        *providers_, host_, texts_, features::defaultAvatarSheetHooks(*providers_, host_, texts_));
}

}  // namespace velmarin::settings
