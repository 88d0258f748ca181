#include "app/features/location_sharing/live/live_map_view.h"

#include <algorithm>

#include "app/features/location_sharing/live/live_share_list.h"
#include "app/features/location_sharing/send_place_button.h"
#include "app/features/location_sharing/share_disclosure.h"
#include "app/features/location_sharing/sharing_consent.h"
#include "app/features/map/map_views.h"
#include "app/location/location_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::sharing {
namespace {

// Without an allocation yet, the side the follow frame calls zoom 13.
constexpr double kFallbackSide = 1536;

Gtk::Image* tintedIcon(const char* name, const theme::Color& colour) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    ui::styleOnly(*icon, "image { color: " + colour.hex() + "; }");
    return icon;
}

Gtk::Widget* notice(const std::string& text, const std::string& name, const char* cssClass) {
    auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    strip->get_style_context()->add_class(cssClass);
    strip->set_border_width(8);
    auto* label = ui::makeLabel(text, ui::TextStyle::label, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    strip->pack_start(*label, true, true);
    return strip;
}

}  // namespace

async::Future<std::optional<models::PlacePrecision>> choosePrecision(ui::ViewHost& host,
                                                                     l10n::AppLocalizations texts) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    content->set_name("live-precision-content");
    content->set_border_width(12);
    auto* heading =
        ui::makeLabel(texts.livePrecisionTitle(), ui::TextStyle::title, "live-precision-title");
    heading->set_xalign(0);
    heading->set_margin_bottom(8);
    content->pack_start(*heading, false, false);
    auto* precise =
        sheetChoiceRow("find-location-symbolic", texts.livePrecisionPrecise(), "live-precise");
    auto* approximate = sheetChoiceRow("location-services-active-symbolic",
                                       texts.livePrecisionApproximate(), "live-approximate");
    precise->signal_clicked().connect([&host] { host.closeSheet(std::string("precise")); });
    approximate->signal_clicked().connect([&host] { host.closeSheet(std::string("approximate")); });
    content->pack_start(*precise, false, false);
    content->pack_start(*approximate, false, false);
    auto choosing =
        host.showBottomSheet(*content, "live-precision", ui::SheetHeight{0.4, 0.3, 0.6});
    const std::optional<std::string> chosen = co_await choosing;
    if (!chosen) co_return std::nullopt;
    co_return *chosen == "approximate" ? models::PlacePrecision::approximate
                                       : models::PlacePrecision::precise;
}

LiveShareList::LiveShareList(const LiveShareViewState& state, jsonkit::DateTime now,
                             const l10n::AppLocalizations& texts,
                             const theme::VelmarinTokens& tokens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_name("live-share-list");
    // One row per device of this account: never long, so a plain column.
    const auto rows = liveShareRows(state, now, texts);
    if (rows.empty()) {
        auto* nobody =
            ui::makeLabel(texts.liveListNobody(), ui::TextStyle::bodyMuted, "live-share-nobody");
        nobody->set_xalign(0);
        nobody->set_margin_start(16);
        nobody->set_margin_top(8);
        nobody->set_margin_bottom(8);
        pack_start(*nobody, false, false);
        return;
    }
    for (const auto& row : rows) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
        line->set_name(row.key);
        line->set_margin_start(16);
        line->set_margin_end(16);
        line->set_margin_top(6);
        line->set_margin_bottom(6);
        Gtk::Image* icon =
            row.own ? tintedIcon("find-location-symbolic", tokens.text)
                    : tintedIcon("mark-location-symbolic",
                                 row.draw == LiveDraw::live ? tokens.accent : tokens.textMuted);
        icon->set_name(row.key + "-icon");
        line->pack_start(*icon, false, false);
        auto* texts_column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        texts_column->set_valign(Gtk::ALIGN_CENTER);
        auto* title = ui::makeLabel(row.title, ui::TextStyle::body, row.key + "-title");
        title->set_xalign(0);
        texts_column->pack_start(*title, false, false);
        if (!row.subtitle.empty()) {
            auto* subtitle =
                ui::makeLabel(row.subtitle, ui::TextStyle::caption, row.key + "-subtitle");
            subtitle->set_xalign(0);
            texts_column->pack_start(*subtitle, false, false);
        }
        line->pack_start(*texts_column, true, true);
        pack_start(*line, false, false);
    }
}

LiveMapScreen::LiveMapScreen(std::shared_ptr<state::ProviderContainer> container,
                             ui::ViewHost& host, l10n::AppLocalizations texts,
                             theme::VelmarinTokens tokens, std::string conversationId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      tokens_(tokens),
      conversationId_(std::move(conversationId)),
      clock_(container_->read(startup::appClockProvider)) {
    set_name("live-map-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.liveMapTitle()), false, false);
    map_ = Gtk::make_managed<map::VelmarinMap>(
        *container_, texts_, kLiveMapInitialCamera,
        [this](map::NativeMapController& controller) { drawOn(&controller); });
    map_->set_name("live-map");
    pack_start(*map_, true, true);
    notices_.set_name("live-map-notices");
    pack_start(notices_, false, false);
    pack_start(list_, false, false);

    action_.set_border_width(16);
    auto* start = ui::makeButton(texts_.liveMapStart(), ui::ButtonStyle::filled, "live-start");
    auto* stop = ui::makeButton(texts_.liveMapStop(), ui::ButtonStyle::outlined, "live-stop");
    start->set_no_show_all(true);
    stop->set_no_show_all(true);
    start->signal_clicked().connect(
        [this] { async::detach(startFlow(this, alive_), "live share start"); });
    stop->signal_clicked().connect([this] {
        async::detach(controller()->stop(models::LiveStopReason::stopped), "live share stop");
    });
    action_.pack_start(*start, false, false);
    action_.pack_start(*stop, false, false);
    start_ = start;
    stop_ = stop;
    pack_start(action_, false, false);

    // Watching the controller keeps it, and so the share, alive with the screen.
    watching_ = container_->listen(
        liveShareControllerProvider(conversationId_),
        [this](const LiveShareViewState*, const LiveShareViewState&) { update(); });
    // The start flow finds the conversation in the loaded list.
    conversations_ =
        container_->listen(providers::conversationsProvider,
                           [](const state::AsyncValue<providers::ConversationRows>*,
                              const state::AsyncValue<providers::ConversationRows>&) {});
    lifecycle_ = container_->read(startup::appLifecycleControllerProvider);
    if (lifecycle_)
        lifecycleListener_ = lifecycle_->addListener([this] {
            if (lifecycle_->state() == startup::AppLifecycleState::hidden) hidden();
        });
    show_all();
    update();
}

LiveMapScreen::~LiveMapScreen() {
    *alive_ = false;
    refresh_.cancel();
    if (lifecycle_) lifecycle_->removeListener(lifecycleListener_);
}

std::shared_ptr<LiveShareController> LiveMapScreen::controller() const {
    return container_->read(liveShareControllerProvider(conversationId_).notifier());
}

LiveShareViewState LiveMapScreen::current() const {
    return container_->read(liveShareControllerProvider(conversationId_));
}

jsonkit::DateTime LiveMapScreen::now() const {
    return jsonkit::DateTime::fromSystemTime(clock_->now());
}

void LiveMapScreen::hidden() {
    if (!ownShareOn(current())) return;
    async::detach(controller()->stop(models::LiveStopReason::closed), "live share hidden");
}

void LiveMapScreen::update() {
    const LiveShareViewState state = current();
    const jsonkit::DateTime at = now();

    for (Gtk::Widget* child : notices_.get_children())
        notices_.remove(*child);
    if (auto battery = liveBatteryNotice(state, texts_))
        notices_.pack_start(*notice(*battery, "live-map-battery", "vm-warning-banner"), false,
                            false);
    if (auto ended = liveEndedNotice(state.ended, texts_))
        notices_.pack_start(*notice(*ended, "live-map-ended", "vm-banner"), false, false);
    notices_.show_all();

    for (Gtk::Widget* child : list_.get_children())
        list_.remove(*child);
    list_.pack_start(*Gtk::make_managed<LiveShareList>(state, at, texts_, tokens_), false, false);
    list_.show_all();

    const bool on = ownShareOn(state);
    start_->set_visible(!on);
    stop_->set_visible(on);

    drawOn(map_ ? map_->controller() : nullptr);
    scheduleRefresh(state);
}

void LiveMapScreen::drawOn(map::NativeMapController* controller) {
    if (!controller) return;
    const LiveShareViewState state = current();
    const jsonkit::DateTime at = now();
    async::detach(controller->setShapes(liveShapes(state, at)), "live map shapes");
    const int width = get_allocated_width(), height = get_allocated_height();
    const double side = width > 1 && height > 1 ? std::min(width, height) : kFallbackSide;
    if (auto camera = camera_.next(state, at, side))
        async::detach(controller->setCamera(*camera), "live map camera");
}

void LiveMapScreen::scheduleRefresh(const LiveShareViewState& state) {
    refresh_.cancel();
    const jsonkit::DateTime at = now();
    const auto next = nextLiveChange(state, at);
    if (!next) return;
    refresh_ = clock_->startTimer(async::Duration(next->unixMicros() - at.unixMicros()),
                                  [this] { update(); });
}

async::Future<void> LiveMapScreen::startFlow(LiveMapScreen* self, std::shared_ptr<bool> alive) {
    LiveStartSteps steps;
    steps.shown = [alive] { return *alive; };
    steps.conversation = [self]() -> std::optional<models::Conversation> {
        const auto& rows = self->container_->read(providers::conversationsProvider);
        const auto* list = rows.isLoading() ? nullptr : rows.valueOrNull();
        if (!list) return std::nullopt;
        for (const auto& c : *list)
            if (c.id == self->conversationId_) return c;
        return std::nullopt;
    };
    steps.gate = [self](const models::Conversation& c) {
        return self->container_->read(
            sharingGateProvider(SharingGateKey{ShareTier::live, c.counterpartyKind, c.isAgent})
                .future());
    };
    steps.disclose = [self](std::string title) {
        return showLiveDisclosure(self->host_, self->texts_, std::move(title));
    };
    steps.recordConsent = [self] {
        return self->container_->read(sharingConsentsProvider.notifier())->record(ShareTier::live);
    };
    steps.requestWhenInUse = [self]() -> async::Future<location::OsLocationGrant> {
        auto platform = self->container_->read(location::locationPlatformProvider);
        if (!platform)
            return async::Future<location::OsLocationGrant>::ready(location::OsLocationGrant{});
        return platform->requestWhenInUse();
    };
    steps.choosePrecision = [self] { return choosePrecision(self->host_, self->texts_); };
    steps.start = [self](models::PlacePrecision precision) {
        return self->controller()->start(precision);
    };
    steps.message = [self](std::string text) {
        ui::SnackBarSpec spec;
        spec.text = std::move(text);
        async::detach(self->host_.showSnackBar(std::move(spec)), "live map message");
    };
    auto running = runLiveStart(std::move(steps), self->texts_);
    co_await running;
}

}  // namespace velmarin::sharing
