/*
 * Builds the conversation list's own banners out of provider state. A subclass's face() reads its
 * providers afresh and returns a newly built widget or null, and render() puts that in the box or
 * hides the box. The constructors subscribe to the sources, so a change leads back to render().
 * Button actions write to a provider, push a route or open a sheet and leave the banner itself
 * alone; if a watched source changes as a result, the subscription redraws it. Each subclass has
 * to run the first render() in its own constructor, because face() is pure virtual in the base.
 */
#include "app/features/conversations/session_refused_banner.h"

#include "app/features/settings/join_request_sheet.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/client_events.h"
#include "app/providers/connection_status.h"
#include "app/providers/device_join.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/mls_providers.h"
#include "app/routing/routes.h"
#include "toolkit/net/url.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {
namespace {

// The result is a pointer into the pairing value, not a copy, so callers keep that value in a
// local for as long as they use the session. It is null while no value is loaded and in every
// pairing state other than authenticated.
const models::Session* authedSession(const state::AsyncValue<providers::ChatPairingState>& p) {
    const auto* state = p.valueOrNull();
    const auto* authed = state ? std::get_if<providers::PairingAuthenticated>(state) : nullptr;
    return authed ? &authed->session : nullptr;
}

}  // namespace

// Returns a managed widget without a parent; the container it is packed into takes it over. An
// empty detail leaves out the second label altogether, so no blank caption line takes up height.
Gtk::Widget* makeBanner(const std::string& key, const char* icon, const char* iconClass,
                        const std::string& text, const std::string& detail,
                        std::vector<BannerAction> actions) {
    auto* banner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    banner->set_name(key);
    banner->get_style_context()->add_class("vm-banner");
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->get_style_context()->add_class(iconClass);
    // Keeps the icon level with the first line when the text wraps to several.
    image->set_valign(Gtk::ALIGN_START);
    banner->pack_start(*image, false, false);
    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* label = ui::makeLabel(text, ui::TextStyle::body, key + "-text");
    label->set_line_wrap(true);
    // Wrapped texts ask for little width, so the banner fits the list pane.
    label->set_max_width_chars(28);
    label->set_xalign(0);
    lines->pack_start(*label, false, false);
    if (!detail.empty()) {
        auto* second = ui::makeLabel(detail, ui::TextStyle::caption, key + "-detail");
        second->set_line_wrap(true);
        second->set_max_width_chars(28);
        second->set_xalign(0);
        lines->pack_start(*second, false, false);
    }
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    buttons->set_halign(Gtk::ALIGN_END);
    for (auto& action : actions) {
        auto* button = ui::makeButton(action.label, ui::ButtonStyle::text, action.name);
        // The actions vector ends with this call, so the click handler needs the function for
        // itself. The idle callback copies it once more, because the button and its handler may be
        // gone by the time it runs.
        auto run = std::move(action.run);
        // The face may be replaced by what the action does: run it after.
        button->signal_clicked().connect(
            [run] { Glib::signal_idle().connect_once([run] { run(); }); });
        buttons->pack_start(*button, false, false);
    }
    lines->pack_start(*buttons, false, false);
    banner->pack_start(*lines, true, true);
    banner->show_all();
    return banner;
}

// Starts from scratch every time: the old managed children are destroyed on removal, so pointers
// into an earlier face must not be kept. get_children() returns a separate list, which makes
// removing inside the loop possible.
void ListBanner::render() {
    for (Gtk::Widget* child : get_children())
        remove(*child);
    if (Gtk::Widget* shown = face()) {
        pack_start(*shown, true, true);
        show_all();
    } else {
        // A hidden box gets no space from its parent, whereas an empty visible one would still
        // count for the parent's spacing.
        hide();
    }
}

// ---- refused ---------------------------------------------------------------

SessionRefusedBanner::SessionRefusedBanner(ListContext context) : ListBanner(std::move(context)) {
    // The listener holds a bare pointer to the banner, so its subscription is kept in a member and
    // must not outlast it.
    auto again = [this](const auto*, const auto&) { render(); };
    sources_.push_back(context_.providers->listen(providers::chatPairingProvider, again));
    sources_.push_back(context_.providers->listen(providers::connectionStatusProvider, again));
    render();
}

// Needs both an authenticated session and a loaded status of signedOut. While either is still
// loading its value is null, and the banner stays hidden instead of claiming a refusal.
Gtk::Widget* SessionRefusedBanner::face() {
    auto& p = *context_.providers;
    const auto pairing = p.read(providers::chatPairingProvider);
    const models::Session* session = authedSession(pairing);
    const auto status = p.read(providers::connectionStatusProvider);
    const auto* member = status.valueOrNull();
    if (session == nullptr || member == nullptr ||
        *member != providers::ConnectionStatus::signedOut)
        return nullptr;
    const std::string enrollment = session->enrollmentId;
    // The last-seen provider is chosen by enrollment, which is unknown in the constructor, so the
    // subscription is made here. Comparing with watched_ keeps each further render from
    // subscribing again, and a new enrollment replaces the old subscription.
    if (watched_ != enrollment) {
        watched_ = enrollment;
        lastSeen_ = p.listen(providers::sessionLastSeenProvider(enrollment), [this](const auto*,
                                                                                    const auto&) {
            // A direct render() could start inside the one that is still calling face(). The
            // mem_fun slot is tied to the widget, so the pending call lapses if the banner is
            // destroyed first.
            Glib::signal_idle().connect_once(sigc::mem_fun(*this, &SessionRefusedBanner::render));
        });
    }
    const auto seen = p.read(providers::sessionLastSeenProvider(enrollment));
    const auto* at = seen.valueOrNull();
    // A time that has not loaded counts the same as one that was never recorded. When it arrives,
    // the subscription above renders again and may switch between the two faces.
    const bool idle = refusalLooksIdle(at ? *at : std::nullopt, context_.clock->now());
    // The action runs after pairing, and the session inside it, have gone out of scope, so it
    // takes its strings by value.
    const std::string address = session->velmarin;
    const std::string operatorUrl = session->operatorBaseUrl;
    auto providers = context_.providers;
    // The idle note is written before the removal starts, so it is already in place when the
    // pairing state changes. The closure shares ownership of the container and does not touch the
    // banner, whose face may vanish with the session.
    auto remove = [providers, enrollment, idle, address, operatorUrl] {
        // Only an operator address that parses is remembered for the ask.
        if (idle && net::Url::parse(operatorUrl))
            providers->read(providers::idleSignedOutProvider.notifier())
                ->setState(providers::IdleSignOut{address, operatorUrl});
        async::detach(
            providers->read(providers::chatPairingProvider.notifier())->removeSession(enrollment),
            "remove refused session");
    };
    const auto& t = context_.texts;
    if (idle)
        return makeBanner("idle-signed-out-banner", "call-start-symbolic", "vm-accent",
                          t.bannerIdleSignedOut(address), t.bannerIdleSignedOutDetail(),
                          {{t.bannerIdleSignedOutAction(), "idle-signed-out-action", remove}});
    return makeBanner("session-refused-banner", "system-log-out-symbolic", "vm-danger",
                      t.bannerRefused(address), "",
                      {{t.bannerRefusedAction(), "session-refused-action", remove}});
}

// ---- missing root, device joined, join request ------------------------------

RootMissingWarning::RootMissingWarning(ListContext context) : ListBanner(std::move(context)) {
    auto again = [this](const auto*, const auto&) { render(); };
    sources_.push_back(context_.providers->listen(providers::mlsRootMissingProvider, again));
    sources_.push_back(context_.providers->listen(providers::chatPairingProvider, again));
    render();
}

Gtk::Widget* RootMissingWarning::face() {
    auto& p = *context_.providers;
    if (!p.read(providers::mlsRootMissingProvider)) return nullptr;
    const auto pairing = p.read(providers::chatPairingProvider);
    // A null session does not hide the warning; only a loaded session that is not client-held
    // does.
    const models::Session* session = authedSession(pairing);
    // An operator-held session has no root on this device to restore.
    if (session != nullptr && !session->isClientHeld()) return nullptr;
    const auto& t = context_.texts;
    return makeBanner("mls-root-missing-banner", "dialog-password-symbolic", "vm-accent",
                      t.bannerRootMissing(), "",
                      {{t.bannerRootMissingAction(), "mls-root-missing-action", [this] {
                            // The recovery callback is optional and looked up at the click;
                            // without one the button does nothing.
                            if (context_.recovery)
                                async::detach(recovery::openRecoveryOptions(context_.recovery()),
                                              "recovery options");
                        }}});
}

DeviceJoinedNotice::DeviceJoinedNotice(ListContext context) : ListBanner(std::move(context)) {
    sources_.push_back(context_.providers->listen(providers::recentDeviceJoinedProvider,
                                                  [this](const auto*, const auto&) { render(); }));
    render();
}

Gtk::Widget* DeviceJoinedNotice::face() {
    const auto event = context_.providers->read(providers::recentDeviceJoinedProvider);
    if (!event) return nullptr;
    auto providers = context_.providers;
    auto push = context_.push;
    const auto& t = context_.texts;
    // Shared by both buttons, so going to the device list also counts as having seen the notice.
    auto acknowledge = [providers] {
        providers->read(providers::recentDeviceJoinedProvider.notifier())->acknowledge();
    };
    return makeBanner("device-joined-notice", "computer-symbolic", "vm-accent",
                      t.bannerDeviceJoined(event->deviceLabel), "",
                      {{t.bannerDismiss(), "device-joined-dismiss", acknowledge},
                       {t.bannerSeeDevices(), "device-joined-see-devices", [acknowledge, push] {
                            acknowledge();
                            push(routing::DevicesRoute{}.location());
                        }}});
}

JoinRequestNotice::JoinRequestNotice(ListContext context) : ListBanner(std::move(context)) {
    auto again = [this](const auto*, const auto&) { render(); };
    sources_.push_back(context_.providers->listen(providers::pendingJoinRequestsProvider, again));
    sources_.push_back(context_.providers->listen(providers::chatPairingProvider, again));
    render();
}

Gtk::Widget* JoinRequestNotice::face() {
    auto& p = *context_.providers;
    const auto pairing = p.read(providers::chatPairingProvider);
    const models::Session* session = authedSession(pairing);
    const auto requests = p.read(providers::pendingJoinRequestsProvider);
    if (session == nullptr || requests.empty()) return nullptr;
    // With three requests pending the notice names the third; a change of the list shows whichever
    // is last then. The lambda's capture copies the request, so the sheet opens for the one that
    // was on the banner even if the list has changed since.
    const auto& last = requests.back();
    const std::string address = session->velmarin;
    const auto& t = context_.texts;
    // The sheet gets a bare container pointer and, with it, a check whether the container still
    // exists. The check holds it weakly, since a shared pointer would keep the container alive and
    // the answer would always be yes.
    std::weak_ptr<state::ProviderContainer> weak = context_.providers;
    settings::JoinSheetContext sheet{context_.providers.get(), context_.host, t,
                                     [weak] { return !weak.expired(); }};
    return makeBanner(
        "join-request-notice", "call-start-symbolic", "vm-accent",
        t.bannerJoinRequest(last.deviceLabel), "",
        {{t.bannerReview(), "join-request-review", [sheet, address, last] {
              async::detach(settings::showJoinRequestSheet(
                                sheet, settings::JoinRequestSubject::fromPending(address, last)),
                            "join request sheet");
          }}});
}

}  // namespace velmarin::conversations
