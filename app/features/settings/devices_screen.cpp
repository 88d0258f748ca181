/*
 * Builds the devices screen from provider state and runs the actions started on it. A change in a
 * listened provider schedules a rebuild, which empties two boxes and fills them again from freshly
 * read values, so no row is ever updated in place. What must outlast a rebuild, such as the people
 * with a request under way, is kept in members and not in widgets. Longer actions are detached
 * coroutines that may finish after the screen is destroyed: those that go back to the screen hold
 * a weak copy of alive_ and test it after waiting, and the sign-out one uses only the provider
 * container.
 */
#include "app/features/settings/devices_screen.h"

#include <algorithm>

#include "app/features/settings/join_request_sheet.h"
#include "app/features/settings/one_device_nudge.h"
#include "app/models/text.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/client_events.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/identity_providers.h"
#include "app/providers/version_providers.h"
#include "app/routing/deep_links.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/qr_code_view.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {
namespace {

const log::Logger kLog("devices");

// Appends a wrapped, left-aligned label to `into` and returns it so the caller can add margins or
// classes. The label is managed by its box, so the pointer is good only until the next rebuild
// removes that box's children.
Gtk::Label* line(Gtk::Box& into, const std::string& text, ui::TextStyle style,
                 const std::string& name, const char* cssClass = nullptr) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    if (cssClass != nullptr) label->get_style_context()->add_class(cssClass);
    into.pack_start(*label, false, false);
    return label;
}

Gtk::Image* icon(const char* name, const char* cssClass) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->set_valign(Gtk::ALIGN_START);
    image->get_style_context()->add_class(cssClass);
    return image;
}

}  // namespace

// Collects what the screen needs to know about the person looking at it. Each part is filled only
// when its provider has a value, so a viewer read while things still load is valid but sparse; the
// listeners rebuild the screen when the rest arrives.
DevicesViewer devicesViewerOf(state::ProviderContainer& p) {
    DevicesViewer v;
    const auto session = providers::activeSessionOf(p);
    if (session) {
        v.enrollmentId = session->enrollmentId;
        v.velmarin = session->velmarin;
        const auto account = p.read(providers::accountProvider);
        // The profile counts only when its user id equals the subject this session was paired
        // with. Without that test, someone signed in to another account would see that account
        // named as the one the device was paired under.
        const auto* known = session->account.known();
        const auto* profile = account.valueOrNull();
        if (known != nullptr && profile != nullptr && *profile &&
            (*profile)->userId == known->subject) {
            // A display name that is missing or only white space gives way to the email: "  "
            // trims to nothing and shows the email, while a name with any other character is shown
            // untrimmed.
            const std::string name((*profile)->displayName.value_or(""));
            v.pairedUnder = models::trimWhiteSpace(name).empty() ? (*profile)->email : name;
        }
    }
    const auto me = p.read(providers::meProvider);
    if (const auto* record = me.valueOrNull(); record && *record) {
        v.owner = (*record)->role == "owner";
        v.principalId = (*record)->id;
    }
    // Sub-users and the person probe are read for an owner only. For everyone else both fields
    // keep their defaults, and with them the grouping by person and the tile for adding one.
    if (v.owner) {
        const auto subUsers = p.read(providers::subUsersProvider);
        // A list that comes together with an error is not used, so people are shown only from a
        // read that succeeded.
        if (const auto* list = subUsers.valueOrNull(); list && *list && !subUsers.hasError())
            v.subUsers = **list;
        const auto mls = p.read(providers::personMlsProvider);
        v.personMls = mls.valueOrNull() && *mls.valueOrNull();
    }
    return v;
}

// Words for who holds the key. A missing delegationOnly counts as false, and a custody value this
// code does not know is shown as the host sent it instead of being hidden.
std::string custodyLabel(const l10n::AppLocalizations& texts, const data::Enrollment& e) {
    if (e.keyCustody == "client_held")
        return e.delegationOnly.value_or(false) ? texts.devicesKeyDelegation()
                                                : texts.devicesKeyOnDevice();
    if (e.keyCustody == "operator_held") return texts.devicesKeyOperator();
    return e.keyCustody;
}

std::optional<std::string> seenLine(const l10n::AppLocalizations& texts,
                                    const data::Enrollment& e) {
    // Three cases are kept apart: a record without the key gives no line at all, a key that is
    // present but null gives "never seen", and a value gives the formatted time.
    if (!e.lastSeenKeyPresent) return std::nullopt;
    if (!e.lastSeenAt) return texts.devicesNeverSeen();
    return texts.devicesLastSeen(
        formatDateTime(std::string_view(*e.lastSeenAt), texts.localeName()));
}

// The switch has no default label, so a compiler with switch warnings on can point here when a
// kind is added. The empty string after it is reached only by a value outside the enumeration.
std::string signOutBody(const l10n::AppLocalizations& texts, SignOutKind kind,
                        const std::string& label) {
    switch (kind) {
        case SignOutKind::onlyDevice:
            return texts.devicesSignOutOnly();
        case SignOutKind::thisDevice:
            return texts.devicesSignOutThis();
        case SignOutKind::otherDevice:
            return texts.devicesSignOutOther(label);
        case SignOutKind::agent:
            return texts.devicesSignOutAgent(label);
    }
    return {};
}

// Sets up the fixed frame once, subscribes, then builds the first content directly, so the screen
// is filled before it is shown. Subscribing comes before the first read, so a change between the
// two is not missed.
DevicesScreen::DevicesScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                             const l10n::AppLocalizations& texts, DevicesActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      host_(host),
      texts_(texts),
      actions_(std::move(actions)),
      bar_(texts.devicesTitle()) {
    set_name("devices-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column_.set_border_width(16);
    column_.set_spacing(8);
    top_.set_spacing(4);
    list_.set_spacing(4);
    // The nudge sits between the two rebuilt boxes as a child of its own. It therefore survives
    // every rebuild and is merely hidden or shown there.
    nudge_ = std::make_unique<OneDeviceNudge>(providers_, texts_, false, actions_.push);
    column_.pack_start(top_, false, false);
    column_.pack_start(*nudge_, false, false);
    column_.pack_start(list_, true, true);
    scroller_.add(column_);
    pack_start(scroller_, true, true);

    // The old and new values are ignored because a rebuild reads every provider again. A provider
    // newly read while building has to be added to the list below, or its changes will not reach
    // the screen.
    auto again = [this](const auto*, const auto&) { scheduleRebuild(); };
    subs_.push_back(providers_.listen(providers::enrollmentsProvider, again));
    subs_.push_back(providers_.listen(providers::chatPairingProvider, again));
    subs_.push_back(providers_.listen(providers::accountProvider, again));
    subs_.push_back(providers_.listen(providers::meProvider, again));
    subs_.push_back(providers_.listen(providers::subUsersProvider, again));
    subs_.push_back(providers_.listen(providers::personMlsProvider, again));
    subs_.push_back(providers_.listen(providers::pendingJoinRequestsProvider, again));
    subs_.push_back(providers_.listen(routing::pendingJoinOfferProvider, again));
    subs_.push_back(providers_.listen(providers::namedMintWithdrawnProvider, again));

    // Opening the screen acknowledges every "a device joined" notice.
    std::weak_ptr<bool> alive = alive_;
    // Runs from the main loop once construction is over. The callback is not tied to the screen's
    // life, so it must test the weak flag before it touches providers_.
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.lock()) return;
        providers_.read(providers::recentDeviceJoinedProvider.notifier())->acknowledgeAll();
    });
    rebuild();
    show_all();
}

// The body of a destructor runs before the members are destroyed, so from here on every weak copy
// of the flag fails to lock while the members are still whole.
DevicesScreen::~DevicesScreen() {
    alive_.reset();
}

// The returned function holds the weak flag and not `this`, so a sheet can go on calling it after
// the screen is gone and then gets false.
std::function<bool()> DevicesScreen::stillShown() const {
    std::weak_ptr<bool> alive = alive_;
    return [alive] { return !alive.expired(); };
}

// For a widget that is not inside a window, get_toplevel() returns the topmost widget it has,
// which is no Gtk::Window, so the cast yields null. Callers must check for that before opening a
// dialog.
Gtk::Window* DevicesScreen::window() {
    return dynamic_cast<Gtk::Window*>(get_toplevel());
}

void DevicesScreen::message(const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(host_.showSnackBar(std::move(spec)), "devices message");
}

// Handlers of buttons inside list_ come through here instead of calling rebuild(), which would
// remove the very button whose signal is still being delivered.
void DevicesScreen::scheduleRebuild() {
    rebuild_.schedule();
}

void DevicesScreen::rebuild() {
    // get_children() returns a vector of its own, so removing children while walking it does not
    // disturb the loop.
    for (Gtk::Box* box : {&top_, &list_})
        for (Gtk::Widget* child : box->get_children())
            box->remove(*child);  // managed: removing destroys
    // The old status widget was a child of list_ and has just been removed, so the pointer must be
    // cleared before the test further down reads it.
    status_ = nullptr;
    followOffer();

    const auto enrollments = providers_.read(providers::enrollmentsProvider);
    const auto* loaded = enrollments.valueOrNull();
    // An error is shown only once loading has ended, and then even if an older list is still held.
    // While a retry runs, a held list stays on screen; with no list at all, the spinner below
    // appears.
    if (enrollments.hasError() && !enrollments.isLoading()) {
        auto* error =
            ui::makeLabel(texts_.devicesError(log::describeException(enrollments.error())),
                          ui::TextStyle::body, "devices-error");
        error->set_line_wrap(true);
        ui::centerText(*error);
        status_ = error;
    } else if (loaded == nullptr) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("devices-loading");
        spinner->start();
        status_ = spinner;
    }
    if (status_ != nullptr) {
        // With a status in place buildList() is not called, so the tiles, the nudge and the groups
        // are all absent and the message has the area to itself.
        nudge_->hide();
        status_->set_halign(Gtk::ALIGN_CENTER);
        status_->set_valign(Gtk::ALIGN_CENTER);
        status_->set_vexpand(true);
        list_.pack_start(*status_, true, true);
        list_.show_all();
        return;
    }
    nudge_->show();
    // `loaded` cannot be null here, since that case set a status and returned. It points into the
    // local `enrollments`, which has to live until the list is built.
    buildList(*loaded);
    top_.show_all();
    list_.show_all();
}

// Tiles go into top_, everything else into list_ in the order of the calls: join requests, this
// device, the viewer's others, each person, the remaining holders, agents, and the closing note.
// Moving a call moves its section.
void DevicesScreen::buildList(const std::vector<data::Enrollment>& enrollments) {
    const DevicesViewer viewer = devicesViewerOf(providers_);
    // Taken once, so all rows of a build are judged against the same moment. The clock is not
    // listened to: a row crosses an age or expiry limit on screen at the next rebuild.
    const auto now =
        jsonkit::DateTime::fromSystemTime(providers_.read(startup::appClockProvider)->now());
    // groupDevices() wants a list without agents, so they are split off first. Both halves keep
    // the order of the input, and the unsplit list is still used below for the empty and
    // only-device tests.
    std::vector<data::Enrollment> agents, devices;
    for (const auto& e : enrollments)
        (e.deviceClass == "agent" ? agents : devices).push_back(e);
    const DeviceGroups groups = groupDevices(viewer.enrollmentId, devices, viewer.owner,
                                             viewer.principalId, viewer.subUsers);

    tile(texts_.devicesAddDevice(), texts_.devicesAddDeviceSubtitle(), "devices-add",
         "list-add-symbolic", [this] {
             if (actions_.push) actions_.push("/share/send-device");
         });
    tile(texts_.devicesScanJoin(), texts_.devicesScanJoinSubtitle(), "devices-scan-join",
         "camera-photo-symbolic", [this] { scanJoinCode(); });
    if (viewer.personMls)
        tile(texts_.devicesAddPerson(), texts_.devicesAddPersonSubtitle(), "devices-add-person",
             "contact-new-symbolic", [this] { addPerson(); });

    const auto requests = providers_.read(providers::pendingJoinRequestsProvider);
    // Requests are drawn before the empty-list test, so an account without enrollments can still
    // show somebody asking to join.
    if (!requests.empty()) {
        header(texts_.devicesAskingToJoin());
        for (const auto& request : requests)
            pendingRow(request, viewer.velmarin);
    }
    if (enrollments.empty()) {
        auto* none =
            ui::makeLabel(texts_.devicesNoEnrollments(), ui::TextStyle::bodyMuted, "devices-none");
        none->set_halign(Gtk::ALIGN_CENTER);
        list_.pack_start(*none, false, false, 24);
    }
    if (groups.thisDevice) {
        header(texts_.devicesThisDevice());
        // The third argument counts every enrollment, agents included. This device alone gives
        // size 1 and the only-device wording; this device plus one agent gives size 2 and the
        // ordinary this-device wording.
        deviceRow(*groups.thisDevice, true, enrollments.size() == 1, viewer.pairedUnder, now);
    }
    // When grouping by person is possible the section appears even if empty, with a note in place
    // of rows. In the flat case an empty section is left out, header included.
    if (!groups.yours.empty() || !groups.flat) {
        header(texts_.devicesYourOther());
        if (groups.yours.empty()) note(texts_.devicesNoDevicesYet());
        for (const auto& e : groups.yours)
            deviceRow(e, false, false, std::nullopt, now);
    }
    for (const auto& person : groups.people) {
        header(person.person.displayName);
        // The account line depends on the person probe, but the add button after the rows does
        // not: it has a condition of its own in addForPerson().
        if (viewer.personMls) accountLine(person.person);
        if (person.devices.empty()) note(texts_.devicesNoDevicesYet());
        for (const auto& e : person.devices)
            deviceRow(e, false, false, std::nullopt, now);
        addForPerson(person.person);
    }
    if (!groups.somebodyElses.empty()) {
        header(texts_.devicesSomebodyElses());
        for (const auto& e : groups.somebodyElses)
            deviceRow(e, false, false, std::nullopt, now);
    }
    if (!agents.empty()) {
        header(texts_.devicesAgents());
        for (const auto& a : agents)
            agentRow(a, now);
    }
    auto* idle = line(list_, texts_.devicesIdleNote(), ui::TextStyle::caption, "devices-idle-note",
                      "vm-muted");
    idle->set_margin_top(16);
}

// Adds a full-width button to top_. `name` is also the stem of the names of its two labels, so it
// has to be unique on the screen for them to be told apart.
void DevicesScreen::tile(const std::string& title, const std::string& subtitle,
                         const std::string& name, const char* iconName,
                         std::function<void()> onPress) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("vm-tile");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->pack_start(*icon(iconName, "vm-accent"), false, false);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    line(*texts, title, ui::TextStyle::body, name + "-title");
    line(*texts, subtitle, ui::TextStyle::bodyMuted, name + "-subtitle");
    row->pack_start(*texts, true, true);
    button->add(*row);
    button->signal_clicked().connect(std::move(onPress));
    top_.pack_start(*button, false, false);
}

void DevicesScreen::header(const std::string& text) {
    auto* label = line(list_, text, ui::TextStyle::label, {}, "vm-muted");
    label->get_style_context()->add_class("vm-section-title");
    label->set_margin_top(12);
}

void DevicesScreen::note(const std::string& text, const std::string& name) {
    line(list_, text, ui::TextStyle::bodyMuted, name);
}

// Builds one row for a device that is not an agent. The enrollment id is part of every widget
// name, which keeps the names distinct between rows. The paired-under, last-seen and stale lines
// are added only when their condition holds.
void DevicesScreen::deviceRow(const data::Enrollment& e, bool isThis, bool isOnly,
                              const std::optional<std::string>& pairedUnder,
                              const jsonkit::DateTime& now) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_name("device-" + e.id);
    row->pack_start(
        *icon(isThis ? "phone-symbolic" : "computer-symbolic", isThis ? "vm-warning" : "vm-muted"),
        false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    line(*column, isThis ? texts_.devicesThisDeviceLabel(e.deviceLabel) : e.deviceLabel,
         ui::TextStyle::body, "device-title-" + e.id);
    line(*column,
         texts_.devicesPaired(formatDate(e.createdAt),
                              e.transportProfile + " · " + custodyLabel(texts_, e)),
         ui::TextStyle::bodyMuted, "device-paired-" + e.id);
    if (pairedUnder)
        line(*column, texts_.devicesPairedUnder(*pairedUnder), ui::TextStyle::bodyMuted,
             "device-paired-under-" + e.id);
    if (const auto seen = seenLine(texts_, e))
        line(*column, *seen, ui::TextStyle::bodyMuted, "device-seen-" + e.id);
    if (outsideObjectorWindow(e, now))
        line(*column, texts_.devicesNotSeen14(), ui::TextStyle::body, "device-stale-" + e.id,
             "vm-warning");
    row->pack_start(*column, true, true);
    auto* signOut =
        ui::makeButton(texts_.devicesSignOut(), ui::ButtonStyle::text, "device-sign-out-" + e.id);
    signOut->get_style_context()->add_class("vm-danger");
    signOut->set_valign(Gtk::ALIGN_CENTER);
    // isOnly is tested first because the only device is also this device: true and true must give
    // onlyDevice, not thisDevice. With both false the row belongs to another device.
    const SignOutKind kind = isOnly   ? SignOutKind::onlyDevice
                             : isThis ? SignOutKind::thisDevice
                                      : SignOutKind::otherDevice;
    // The enrollment is captured by value, as the list it came from belongs to the build and is
    // gone by the time anybody presses the button.
    signOut->signal_clicked().connect([this, kind, e] { confirmSignOut(kind, e); });
    row->pack_end(*signOut, false, false);
    list_.pack_start(*row, false, false);
}

void DevicesScreen::agentRow(const data::Enrollment& e, const jsonkit::DateTime& now) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_name("agent-" + e.id);
    row->pack_start(*icon("system-run-symbolic", "vm-muted"), false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    line(*column, e.deviceLabel, ui::TextStyle::body, "agent-title-" + e.id);
    if (const auto seen = seenLine(texts_, e))
        line(*column, *seen, ui::TextStyle::bodyMuted, "agent-seen-" + e.id);
    // Without a readable expiry there is no line. One that is near or already past uses the
    // stronger text style and, below, the warning class as well.
    if (const auto expiry = agentExpiry(e, now)) {
        auto* label = line(
            *column, texts_.devicesAgentExpires(formatDateTime(expiry->at, texts_.localeName())),
            expiry->soon ? ui::TextStyle::body : ui::TextStyle::bodyMuted, "agent-expires-" + e.id);
        if (expiry->soon) label->get_style_context()->add_class("vm-warning");
    }
    if (e.suspendedAt)
        line(*column, texts_.devicesSuspended(), ui::TextStyle::body, "agent-suspended-" + e.id,
             "vm-warning");
    row->pack_start(*column, true, true);
    auto* signOut =
        ui::makeButton(texts_.devicesSignOut(), ui::ButtonStyle::text, "agent-sign-out-" + e.id);
    signOut->get_style_context()->add_class("vm-danger");
    signOut->set_valign(Gtk::ALIGN_CENTER);
    signOut->signal_clicked().connect([this, e] { confirmSignOut(SignOutKind::agent, e); });
    row->pack_end(*signOut, false, false);
    list_.pack_start(*row, false, false);
}

void DevicesScreen::pendingRow(const data::PendingDeviceJoinRequest& request,
                               const std::string& velmarin) {
    // Holds its own copies of the request and the string, since the click comes long after the
    // build. The same callable serves the button and the row, so both ways open an identical
    // sheet.
    auto open = [this, request, velmarin] {
        JoinSheetContext context{&providers_, &host_, texts_, stillShown()};
        async::detach(
            showJoinRequestSheet(context, JoinRequestSubject::fromPending(velmarin, request)),
            "join request sheet");
    };
    // A plain Gtk::Box has no window of its own and gets no button events, so the row is wrapped
    // in an event box to make all of it clickable.
    auto* box = Gtk::make_managed<Gtk::EventBox>();
    box->set_name("join-request-" + request.requestId);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->pack_start(
        *icon(request.isAgent() ? "system-run-symbolic" : "phone-symbolic", "vm-accent"), false,
        false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    line(*column,
         request.isRenewal() ? texts_.devicesNeedsRenewing(request.deviceLabel)
                             : request.deviceLabel,
         ui::TextStyle::body, "join-request-title-" + request.requestId);
    line(*column, texts_.devicesAsked(formatDateTime(request.createdAt, texts_.localeName())),
         ui::TextStyle::bodyMuted, "join-request-asked-" + request.requestId);
    row->pack_start(*column, true, true);
    auto* review = ui::makeButton(texts_.devicesReview(), ui::ButtonStyle::outlined,
                                  "join-request-review-" + request.requestId);
    review->set_valign(Gtk::ALIGN_CENTER);
    review->signal_clicked().connect(open);
    row->pack_end(*review, false, false);
    box->add(*row);
    // A tap on the row itself; "Review" handles its own.
    box->signal_button_release_event().connect([open, box](GdkEventButton* event) {
        // An event that comes up from the button carries that button's window and not the box's.
        // Such an event is declined here, so one press cannot open two sheets.
        if (event->window != box->get_window()->gobj()) return false;
        open();
        return true;
    });
    list_.pack_start(*box, false, false);
}

// Asks before signing out. `kind` picks the wording here and the route taken afterwards, so both
// must come from the same row. Without a window to attach to, nothing is asked and nothing is
// signed out.
void DevicesScreen::confirmSignOut(SignOutKind kind, data::Enrollment e) {
    Gtk::Window* parent = window();
    if (parent == nullptr) return;
    ui::DialogSpec spec;
    spec.name = "device-sign-out-dialog";
    spec.title = texts_.devicesSignOutTitle();
    auto* body = ui::makeLabel(signOutBody(texts_, kind, e.deviceLabel), ui::TextStyle::body,
                               "device-sign-out-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    spec.content = body;
    // The second string of each entry is the result the dialog's future delivers. "sign_out" has
    // to stay equal to the text compared in afterSignOutDialog(), or confirming would do nothing.
    spec.buttons = {{texts_.devicesCancel(), "cancel", "device-sign-out-cancel"},
                    {texts_.devicesSignOut(), "sign_out", "device-sign-out-confirm", "vm-danger"}};
    auto asking = ui::showDialog(*parent, std::move(spec));
    async::detach(afterSignOutDialog(providers_, std::move(asking), kind, std::move(e)),
                  "device sign-out");
}

// Static and given the container instead of the screen, so a confirmed sign-out goes through even
// if the screen closes meanwhile. The container is held by reference and must outlive the wait;
// `e` is a copy kept in the coroutine.
async::Future<void> DevicesScreen::afterSignOutDialog(
    state::ProviderContainer& providers, async::Future<std::optional<std::string>> asking,
    SignOutKind kind, data::Enrollment e) {
    const std::optional<std::string> pressed = co_await asking;
    // An empty optional compares unequal to any string, so a dialog closed without a button ends
    // here just like "cancel".
    if (pressed != "sign_out") co_return;
    // The dialog is closed by now, so it cannot be confirmed twice.
    if (kind == SignOutKind::thisDevice || kind == SignOutKind::onlyDevice) {
        // Signing out the device in hand goes through the pairing itself, not through revoke(),
        // which below is used for other devices and for agents.
        auto signingOut = providers.read(providers::chatPairingProvider.notifier())->signOut();
        co_await signingOut;
        co_return;
    }
    try {
        auto revoking = providers.read(providers::enrollmentsProvider.notifier())->revoke(e.id);
        co_await revoking;
    } catch (const std::exception& error) {
        kLog.warning("revocation failed", error.what());  // the list keeps what it showed
    }
}

void DevicesScreen::scanJoinCode() {
    if (actions_.scanJoin) async::detach(runScan(this, alive_), "scan a join code");
}

// Static, with the screen as a plain pointer: after the wait `self` may dangle, so alive.lock()
// has to succeed before the next use of it.
async::Future<void> DevicesScreen::runScan(DevicesScreen* self, std::weak_ptr<bool> alive) {
    auto scanning = self->actions_.scanJoin();
    const std::optional<std::string> text = co_await scanning;
    if (!text || !alive.lock()) co_return;
    const auto offer = models::DeviceJoinOffer::parse(*text);
    // Scanned text that is not a join offer ends the action quietly; no sheet and no message
    // appear.
    if (!offer) co_return;
    JoinSheetContext context{&self->providers_, &self->host_, self->texts_, self->stillShown()};
    auto showing = showJoinRequestSheet(context, JoinRequestSubject::fromOffer(*offer));
    co_await showing;
}

void DevicesScreen::addPerson() {
    if (actions_.addPerson) async::detach(runAddPerson(this, alive_), "add a person");
}

async::Future<void> DevicesScreen::runAddPerson(DevicesScreen* self, std::weak_ptr<bool> alive) {
    auto adding = self->actions_.addPerson();
    const std::optional<std::string> added = co_await adding;
    // The returned text matters only by being there. Invalidating the sub-user list makes it load
    // anew, and the listener set up in the constructor then redraws the groups.
    if (added && alive.lock()) self->providers_.invalidate(providers::subUsersProvider);
}

// Opens the sheet for a join offer that reached the app from outside the screen. It is called on
// each rebuild, so an offer that was waiting before the screen existed is found as well as one
// that arrives later.
void DevicesScreen::followOffer() {
    const auto offer = providers_.read(routing::pendingJoinOfferProvider);
    if (!offer) return;
    // After the frame; only the callback that still finds this offer opens
    // a sheet, however many frames were scheduled.
    std::weak_ptr<bool> alive = alive_;
    const models::DeviceJoinOffer seen = *offer;
    Glib::signal_idle().connect_once([this, alive, seen] {
        if (!alive.lock()) return;
        const auto now = providers_.read(routing::pendingJoinOfferProvider);
        // If a different offer has taken its place, this callback steps back and leaves the new
        // one to the callback scheduled for it.
        if (!now || !(*now == seen)) return;
        // The offer is cleared before the sheet opens. If two rebuilds scheduled two callbacks for
        // one offer, the first clears it and opens the sheet, and the second finds none and
        // returns.
        providers_.read(routing::pendingJoinOfferProvider.notifier())->setState(std::nullopt);
        JoinSheetContext context{&providers_, &host_, texts_, stillShown()};
        async::detach(showJoinRequestSheet(context, JoinRequestSubject::fromOffer(seen)),
                      "join request sheet");
    });
}

// A person whose sign-in is bound gets no line. One for whom going without an account was chosen
// gets a note and the offer button, and anybody else just the button.
void DevicesScreen::accountLine(const data::SubUser& person) {
    if (person.signInBound) return;
    if (person.withoutAccountChosenAt)
        line(list_, texts_.devicesNoAccount(), ui::TextStyle::bodyMuted,
             "member-no-account-" + person.id);
    auto* offer = ui::makeButton(texts_.devicesOfferAccount(), ui::ButtonStyle::text,
                                 "member-offer-account-" + person.id);
    offer->set_image_from_icon_name("insert-link-symbolic");
    offer->set_always_show_image(true);
    offer->set_halign(Gtk::ALIGN_START);
    // Being read from offering_ at each build, the disabled state survives rebuilds that replace
    // the button during the request.
    offer->set_sensitive(!offering_.contains(person.id));
    offer->signal_clicked().connect([this, person] { offerAccount(person); });
    list_.pack_start(*offer, false, false);
}

void DevicesScreen::addForPerson(const data::SubUser& person) {
    // The flag is set by runMint() when the host refuses, and it takes this button away for every
    // person, not just for the one who was tried.
    if (providers_.read(providers::namedMintWithdrawnProvider)) return;
    auto* add = ui::makeButton(texts_.devicesAddFor(person.displayName), ui::ButtonStyle::text,
                               "devices-add-for-" + person.id);
    add->set_image_from_icon_name("view-grid-symbolic");
    add->set_always_show_image(true);
    add->set_halign(Gtk::ALIGN_START);
    add->set_sensitive(!minting_.contains(person.id));
    add->signal_clicked().connect([this, person] { mintFor(person); });
    list_.pack_start(*add, false, false);
}

void DevicesScreen::offerAccount(data::SubUser person) {
    const auto api = providers_.read(providers::clientsApiProvider);
    // The set is checked although the button gets disabled: that happens only at the scheduled
    // rebuild, and a second click may come before it.
    if (!api || offering_.contains(person.id)) return;
    // The id is entered before the rebuild is scheduled, so that build draws the button disabled,
    // and before `person` is moved away in the last statement.
    offering_.insert(person.id);
    scheduleRebuild();
    async::detach(runOffer(api, this, alive_, std::move(person)), "account link offer");
}

// Holds the API by shared pointer so it lasts until the call ends, whatever becomes of the screen.
// Success and failure meet after the try block, where the person leaves offering_ in both cases.
async::Future<void> DevicesScreen::runOffer(std::shared_ptr<data::ClientsApi> api,
                                            DevicesScreen* self, std::weak_ptr<bool> alive,
                                            data::SubUser person) {
    bool offered = false;
    try {
        auto offering = api->offerAccountBinding(person.id);
        co_await offering;
        offered = true;
    } catch (const std::exception& e) {
        kLog.warning("account link offer failed", e.what());
    }
    // The offer itself has been made or has failed by now; with the screen gone there is merely
    // nobody left to tell.
    if (!alive.lock()) co_return;
    self->offering_.erase(person.id);
    self->message(offered ? self->texts_.devicesOfferedAccount(person.displayName)
                          : self->texts_.devicesOfferFailed());
    self->scheduleRebuild();
}

void DevicesScreen::mintFor(data::SubUser person) {
    const auto api = providers_.read(providers::clientsApiProvider);
    if (!api || minting_.contains(person.id)) return;
    minting_.insert(person.id);
    scheduleRebuild();
    async::detach(runMint(providers_, api, alive_, this, std::move(person)), "named device code");
}

// Gets a pairing code for one person in two steps: first the probe that decides how the key is
// held, then the minting with that answer. `providers` is passed apart from `self` because it is
// still used when the screen may be gone.
async::Future<void> DevicesScreen::runMint(state::ProviderContainer& providers,
                                           std::shared_ptr<data::ClientsApi> api,
                                           std::weak_ptr<bool> alive, DevicesScreen* self,
                                           data::SubUser person) {
    bool clientHeld = false;
    try {
        auto probing = providers.read(providers::personMlsProvider.future());
        clientHeld = co_await probing;
    } catch (const std::exception&) {
        clientHeld = false;  // a failing probe counts as off
    }
    std::optional<std::string> link;
    std::optional<std::string> failure;
    try {
        auto minting = api->mintPairingCodeFor(person.id, clientHeld);
        const data::MintedPairingCode minted = co_await minting;
        link = minted.pairUri.text;
    } catch (const data::PairingCodeEscalationException&) {
        // Set without testing `alive`, since the refusal holds beyond this screen. The text on the
        // next line does come from the screen and so needs the test.
        providers.read(providers::namedMintWithdrawnProvider.notifier())->setState(true);
        if (alive.lock()) failure = self->texts_.devicesMintWithdrawn();
    } catch (const std::exception& e) {
        kLog.warning("device code failed", e.what());
        if (alive.lock()) failure = self->texts_.devicesMintFailed();
    }
    if (!alive.lock()) co_return;
    // Done for success and failure alike and before the rebuild is drawn; an id left in the set
    // would keep that person's button disabled for as long as the screen lives.
    self->minting_.erase(person.id);
    self->scheduleRebuild();
    // With the screen still there, just one of the two is set at this point: a failure gives a
    // snack bar, a link gives the dialog.
    if (failure) self->message(*failure);
    if (link) self->showMinted(person, *link);
}

// Shows the link as a QR code and as text. mintedLink_ holds it for as long as the dialog is open
// and is cleared in afterMintDialog(). Without a window the link is neither stored nor shown.
void DevicesScreen::showMinted(const data::SubUser& person, const std::string& link) {
    Gtk::Window* parent = window();
    if (parent == nullptr) return;
    mintedLink_ = link;
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    content->set_border_width(12);
    auto* qr = Gtk::make_managed<ui::QrCodeView>(link, 220);
    qr->set_name("named-mint-qr");
    qr->set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(*qr, false, false);
    line(*content, texts_.devicesMintNote(), ui::TextStyle::body, "named-mint-note")
        ->set_max_width_chars(44);
    auto* uri = line(*content, link, ui::TextStyle::mono, "named-mint-uri", "vm-muted");
    // Text that cannot be selected leaves the button below as the way to copy, and that one marks
    // the content as sensitive for the clipboard.
    uri->set_selectable(false);
    // A link offers hardly any word boundaries, so breaking at words could stretch the dialog to
    // the link's full length; breaking at characters keeps to the width set next.
    uri->set_line_wrap_mode(Pango::WRAP_CHAR);
    uri->set_max_width_chars(44);
    auto* copy =
        ui::makeButton(texts_.devicesCopyLink(), ui::ButtonStyle::outlined, "named-mint-copy");
    copy->set_halign(Gtk::ALIGN_START);
    copy->signal_clicked().connect([this, link] {
        if (!actions_.clipboard) return;
        services::CopyOptions options;
        if (actions_.clipboardContext) options.context = actions_.clipboardContext();
        options.sensitive = true;
        async::detach(actions_.clipboard->copy(link, options), "copy the device code link");
    });
    content->pack_start(*copy, false, false);

    ui::DialogSpec spec;
    spec.name = "named-mint-dialog";
    spec.title = texts_.devicesMintTitle(person.displayName);
    spec.content = content;
    spec.buttons = {{texts_.devicesDismiss(), "dismiss", "named-mint-dismiss"}};
    auto showing = ui::showDialog(*parent, std::move(spec));
    async::detach(afterMintDialog(this, alive_, std::move(showing)), "device code dialog");
}

async::Future<void> DevicesScreen::afterMintDialog(
    DevicesScreen* self, std::weak_ptr<bool> alive,
    async::Future<std::optional<std::string>> shown) {
    // The result is dropped on purpose: however the dialog was closed, the same tidying follows.
    co_await shown;
    if (!alive.lock()) co_return;
    self->mintedLink_.reset();
    // A device may have paired with the code while the dialog was open, so the enrollments are
    // asked for again and the listener redraws the list.
    self->providers_.read(providers::enrollmentsProvider.notifier())->refresh();
}

}  // namespace velmarin::settings
