/*
 * Builds the location settings page from what the provider container holds. The constructor
 * subscribes to the providers; a change reaches scheduleRebuild, which queues rebuild for an idle
 * moment, and rebuild replaces the scroller's content with newly made widgets. Presses and switch
 * changes start detached asynchronous work, whose effect on the providers leads to another
 * rebuild. Such work can outlast the page, so callbacks that use the screen test a weak copy of
 * alive_ first.
 */
#include "app/features/location/location_settings_view.h"

#include "app/features/location/location_disclosure_view.h"
#include "app/features/location/location_settings_screen.h"
#include "app/features/location/location_tiles.h"
#include "app/features/location/location_time.h"
#include "app/features/location/location_track_view.h"
#include "app/features/location/location_zones_view.h"
#include "app/features/location/send_location.h"
#include "app/providers/chat_pairing.h"
#include "toolkit/ui/style.h"

namespace velmarin::location {

namespace {

// Gives clockText the one-argument form in which the track code calls its clock. A default
// argument is not part of a function's type, so clockText with its second parameter would not fit
// there itself.
std::string clock(const jsonkit::DateTime& t) {
    return clockText(t);
}

std::string date(const jsonkit::DateTime& t) {
    return shortDateText(t);
}

// Has no default case, so a compiler that warns about unhandled enumerators can point here when
// SentIcon grows. Pending shares the last return with a value outside the enumeration.
const char* sentIconName(SentIcon icon) {
    switch (icon) {
        case SentIcon::sent:
            return "object-select-symbolic";
        case SentIcon::dropped:
            return "action-unavailable-symbolic";
        case SentIcon::pending:
            break;
    }
    return "document-open-recent-symbolic";
}

}  // namespace

LocationSettingsScreen::LocationSettingsScreen(std::shared_ptr<state::ProviderContainer> container,
                                               ui::ViewHost& host, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      bar_(texts.locationTitle()) {
    set_name("location-settings-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // A provider that the content depends on has to be followed here, or the page would keep an
    // old value until some other followed entry changes.
    follow(locationConsentsProvider);
    follow(locationActiveCapabilitiesProvider);
    follow(locationGateProvider(LocationCapability::oneShotApproximate));
    follow(locationOsStatusProvider);
    follow(locationTrackProvider);
    follow(locationSentLogProvider);
    follow(locationZonesProvider);
    follow(locationLastTrackIdProvider);
    follow(providers::chatPairingProvider);
    rebuild();
    show_all();
}

LocationSettingsScreen::~LocationSettingsScreen() {
    // Handlers hold weak copies, so dropping this one strong reference makes them expire before
    // the widgets and subscriptions of the screen are destroyed.
    alive_.reset();
}

// The idle slot comes from mem_fun on a gtkmm widget, which is sigc::trackable, so it is
// disconnected if the screen is destroyed before it runs.
void LocationSettingsScreen::scheduleRebuild() {
    // Merges a burst of changes: if three providers report before the idle handler runs, the first
    // sets pending_, the other two return here, and one rebuild follows.
    if (pending_) return;
    pending_ = true;
    // Later, so that a switch is never destroyed inside its own handler.
    Glib::signal_idle().connect(sigc::mem_fun(*this, &LocationSettingsScreen::rebuild));
}

// Does not wait for the snack bar. It uses host_ through the screen, so callbacks of asynchronous
// work check alive_ before calling it.
void LocationSettingsScreen::message(const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(host_.showSnackBar(std::move(spec)), "location message");
}

bool LocationSettingsScreen::rebuild() {
    // Cleared before anything is read, so a change reported while the content is being built
    // queues another pass instead of being swallowed.
    pending_ = false;
    const LocationPageInputs in = LocationPageInputs::read(*container_);
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    body->set_name("location-content");
    body->set_border_width(12);
    body->pack_start(*stateTile(), false, false);
    body->pack_start(*divider(), false, false);
    body->pack_start(*switches(), false, false);
    if (in.consents.feature()) {
        std::weak_ptr<bool> alive = alive_;
        // The actions below copy the container pointer, so work they have started keeps the
        // container alive even after the screen is gone.
        auto container = container_;
        const auto say = [this, alive](std::string text) {
            if (!alive.expired()) message(text);
        };
        if (showsZonesSection(in.stage, in.consents)) {
            const auto& zones = container_->read(locationZonesProvider);
            ZoneSectionActions actions;
            actions.add = [this, container, say] {
                // While the screen is not inside a window, get_toplevel returns some other widget,
                // the cast gives null and the press does nothing.
                auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
                if (window == nullptr) return;
                // The question gets its own copy of the texts, so it can be asked without reaching
                // back into the screen.
                const l10n::AppLocalizations t = texts_;
                AskZone ask = [window, t] { return askZone(*window, t); };
                async::detach(addZone(container, texts_, ask, say), "add zone");
            };
            actions.remove = [container](std::string id) {
                async::detach(deleteZone(container, std::move(id)), "delete zone");
            };
            const std::vector<LocationZone> none;
            // Zones that are still loading or failed to load are passed as an empty list; the
            // section itself is drawn all the same.
            body->pack_start(*zonesSection(zones.valueOrNull() != nullptr && !zones.hasError()
                                               ? *zones.valueOrNull()
                                               : none,
                                           texts_, actions),
                             false, false);
        }
        if (showsTrackSection(in.stage, in.consents)) {
            const auto& last = container_->read(locationLastTrackIdProvider);
            TrackSectionActions actions;
            actions.start = [this, alive, container, say] {
                auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
                if (window == nullptr) return;
                TrackHooks hooks;
                const l10n::AppLocalizations t = texts_;
                hooks.ask = [window, t](std::string name, bool preciseAllowed) {
                    return askTrack(*window, t, std::move(name), preciseAllowed);
                };
                hooks.message = say;
                // startLocationTrack asks this after the dialog is answered, and gives up if the
                // screen has gone in the meantime.
                hooks.shown = [alive] { return !alive.expired(); };
                hooks.clock = clock;
                async::detach(startLocationTrack(container, texts_, hooks), "start track");
            };
            actions.stop = [container] {
                async::detach(stopLocationTrack(container), "stop track");
            };
            actions.eraseLast = [this, container, say](std::string id) {
                async::detach(eraseLastTrack(container, texts_, std::move(id), say),
                              "erase last track");
            };
            // The last track id can be absent in two ways: the provider has no usable value, or
            // its value is an empty optional. Both arrive as nullopt, and trackSection then leaves
            // out its erase button.
            body->pack_start(*trackSection(in.track,
                                           last.hasError() || last.valueOrNull() == nullptr
                                               ? std::nullopt
                                               : *last.valueOrNull(),
                                           texts_, clock, actions),
                             false, false);
        }
    }
    body->pack_start(*divider(), false, false);
    body->pack_start(*sentLog(), false, false);
    // Stands outside the check of the feature consent, like the log above it, so received data can
    // still be deleted after the feature was switched off.
    auto* erase = tileButton("location-delete-received", "user-trash-symbolic",
                             texts_.locationDeleteReceived(), std::nullopt);
    {
        std::weak_ptr<bool> alive = alive_;
        erase->signal_clicked().connect([this, alive] {
            LocationScreenHooks hooks;
            hooks.message = [this, alive](std::string text) {
                if (!alive.expired()) message(text);
            };
            async::detach(eraseReceived(container_, texts_, hooks), "erase received");
        });
    }
    body->pack_start(*erase, false, false);
    scroller_.add(*body);
    // GTK 3 widgets start hidden, and the constructor's show_all covers just the first build, so
    // new content has to be shown here.
    scroller_.show_all();
    // False removes the idle handler; true would run the rebuild again and again.
    return false;
}

Gtk::Widget* LocationSettingsScreen::stateTile() {
    const LocationPageInputs in = LocationPageInputs::read(*container_);
    const LocationStateTile tile = locationStateTile(in, texts_, clock);
    Gtk::Button* action = nullptr;
    if (tile.action != StateAction::none) {
        action = ui::makeButton(tile.actionLabel, ui::ButtonStyle::outlined, tile.actionKey);
        // The handler copies the action and the container and does not use the screen. The
        // platform is read at the press, not when the tile is built.
        const StateAction which = tile.action;
        auto container = container_;
        action->signal_clicked().connect([container, which] {
            auto platform = container->read(locationPlatformProvider);
            // Whatever is neither of the two named actions opens the auto-revoke settings, so a
            // new StateAction needs its own branch here.
            async::Future<void> opening =
                which == StateAction::openSettings        ? platform->openSettings()
                : which == StateAction::powerSaveSettings ? platform->openPowerSaveSettings()
                                                          : platform->openAutoRevokeSettings();
            async::detach(opening, "location settings");
        });
    }
    return tileRow("location-state", "find-location-symbolic", tile.title, tile.subtitle, action);
}

// Returns the feature switch alone while the feature consent is off; capability switches and send
// buttons are added after that check.
Gtk::Widget* LocationSettingsScreen::switches() {
    const LocationPageInputs in = LocationPageInputs::read(*container_);
    const LocationFlags flags = deriveLocationFlags(in);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    std::weak_ptr<bool> alive = alive_;
    LocationScreenHooks hooks;
    hooks.disclose = [this, alive](std::string name, bool background, bool track) {
        // Once the screen is gone there is no place to show the disclosure, so the answer is an
        // immediate no.
        if (alive.expired()) return async::Future<bool>::ready(false);
        return showLocationDisclosure(host_, texts_, std::move(name), background, track);
    };
    hooks.message = [this, alive](std::string text) {
        if (!alive.expired()) message(text);
    };
    // After an action the switches show the consents again, also when
    // nothing was recorded.
    const auto settle = [this, alive](async::Future<void> done, const char* what) {
        done.onComplete([this, alive] {
            if (!alive.expired()) scheduleRebuild();
        });
        async::detach(done, what);
    };
    auto* feature = Gtk::make_managed<Gtk::Switch>();
    feature->set_name("location-feature-switch");
    // Set before the handler is connected. The other way round, a consent that is on would report
    // a change during the build, call setLocationFeature, and settle would queue the next rebuild,
    // without end.
    feature->set_active(in.consents.feature());
    // A locked switch still shows the recorded consent; it just cannot be moved.
    feature->set_sensitive(!flags.operatorOff && !flags.notOwner);
    feature->property_active().signal_changed().connect([this, feature, hooks, settle] {
        settle(setLocationFeature(container_, hooks, feature->get_active()), "location feature");
    });
    box->pack_start(
        *tileRow("location-feature", "", texts_.locationFeatureSwitch(), std::nullopt, feature),
        false, false);
    if (!in.consents.feature()) return box;
    for (const CapabilitySwitch& row : capabilitySwitches(in.stage, in.consents, texts_)) {
        auto* sw = Gtk::make_managed<Gtk::Switch>();
        sw->set_name(row.key);
        sw->set_active(row.on);
        // Captures row by value, because the vector it belongs to is gone after the loop while the
        // handler lives as long as the switch.
        sw->property_active().signal_changed().connect([this, sw, hooks, settle, row] {
            settle(setLocationCapability(container_, hooks, row, sw->get_active()),
                   "location capability");
        });
        // The switch already carries the plain key as its widget name, so the tile around it takes
        // a suffix.
        box->pack_start(*tileRow(row.key + "-tile", "", row.title, row.subtitle, sw), false, false);
    }
    box->pack_start(*divider(), false, false);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_border_width(8);
    const auto send = [this, alive](bool precise) {
        async::detach(sendLocationNow(
                          container_, texts_,
                          [this, alive](std::string text) {
                              if (!alive.expired()) message(text);
                          },
                          precise),
                      "send location");
    };
    // The two send buttons depend on separate consents, so one, both or neither can appear.
    if (in.consents.allows(LocationCapability::oneShotApproximate)) {
        auto* now =
            ui::makeButton(texts_.locationSendNow(), ui::ButtonStyle::filled, "location-send-now");
        now->signal_clicked().connect([send] { send(false); });
        buttons->pack_start(*now, false, false);
    }
    if (in.consents.allows(LocationCapability::oneShotPrecise)) {
        auto* precise = ui::makeButton(texts_.locationSendPrecise(), ui::ButtonStyle::outlined,
                                       "location-send-precise");
        precise->signal_clicked().connect([send] { send(true); });
        buttons->pack_start(*precise, false, false);
    }
    if (!buttons->get_children().empty()) box->pack_start(*buttons, false, false);
    return box;
}

Gtk::Widget* LocationSettingsScreen::sentLog() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("location-sent-log");
    const auto& log = container_->read(locationSentLogProvider);
    // A named empty vector lets the conditional below yield a reference in both cases, so the
    // stored log is not copied.
    const std::vector<SentRecord> none;
    const std::vector<SentRecord>& records =
        log.hasError() || log.valueOrNull() == nullptr ? none : *log.valueOrNull();
    // The heading carries the empty text as its subtitle when there are no records, which includes
    // a log that failed to load or has not arrived yet.
    box->pack_start(
        *tileRow("location-sent-heading", "", texts_.locationSentHeading(),
                 records.empty() ? std::optional(texts_.locationSentEmpty()) : std::nullopt),
        false, false);
    for (const SentRow& row : sentRows(records, date, clock))
        box->pack_start(
            *tileRow(row.key, sentIconName(row.icon), row.title, row.subtitle, nullptr, true),
            false, false);
    return box;
}

}  // namespace velmarin::location
