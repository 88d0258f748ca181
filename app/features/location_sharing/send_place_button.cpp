/*
 * Offers sending a place or a live location from a conversation, as far as the two sharing gates
 * allow. update combines both gates into offer_, which decides whether the button is visible and
 * what its tip says; pressed acts on that same offer_. A press goes straight to the one tier on
 * offer, or through chooseTier when there are two. Each path ends by pushing a route, and the one
 * to the place picker first passes the consent step in openPicker. The coroutines test alive after
 * a wait before they use self again.
 */
#include "app/features/location_sharing/send_place_button.h"

#include "app/features/location_sharing/display_title.h"
#include "app/features/location_sharing/share_disclosure.h"
#include "app/features/location_sharing/share_place_screen.h"
#include "app/routing/routes.h"
#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

SharingGateKey keyOf(ShareTier tier, const models::Conversation& c) {
    return {tier, c.counterpartyKind, c.isAgent};
}

// The latest answer counts while it is computed again or after a failure.
bool offered(const state::AsyncValue<std::optional<SharingBlock>>& answer) {
    const auto* value = answer.valueOrNull();
    return value && placeOffered(*value);
}

}  // namespace

Gtk::Button* sheetChoiceRow(const char* iconName, const std::string& text,
                            const std::string& name) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->set_border_width(8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    line->pack_start(*icon, false, false);
    auto* label = ui::makeLabel(text, ui::TextStyle::body);
    label->set_xalign(0);
    line->pack_start(*label, true, true);
    button->add(*line);
    return button;
}

// A gate without a value yet counts as not offered, so the result can go from none over one tier
// to both as the answers arrive.
PlaceOffer placeOffer(const state::AsyncValue<std::optional<SharingBlock>>& place,
                      const state::AsyncValue<std::optional<SharingBlock>>& live) {
    const bool p = offered(place), l = offered(live);
    if (p && l) return PlaceOffer::both;
    if (p) return PlaceOffer::placeOnly;
    if (l) return PlaceOffer::liveOnly;
    return PlaceOffer::none;
}

SendPlaceButton::SendPlaceButton(std::shared_ptr<state::ProviderContainer> container,
                                 ui::ViewHost& host, l10n::AppLocalizations texts,
                                 models::Conversation conversation,
                                 std::function<void(const std::string&)> push)
    : container_(std::move(container)),
      host_(host),
      texts_(texts),
      conversation_(std::move(conversation)),
      push_(std::move(push)) {
    set_name("send-place");
    set_relief(Gtk::RELIEF_NONE);
    // A parent's show_all must not reveal the button while nothing is offered; its visibility is
    // left to update.
    set_no_show_all(true);
    place_ = container_->listen(sharingGateProvider(keyOf(ShareTier::place, conversation_)),
                                [this](const auto*, const auto&) { update(); });
    live_ = container_->listen(sharingGateProvider(keyOf(ShareTier::live, conversation_)),
                               [this](const auto*, const auto&) { update(); });
    signal_clicked().connect([this] { pressed(); });
    // Sets the first state from what the gates hold now; the listeners above take care of later
    // changes.
    update();
}

// Coroutines still waiting on a sheet hold the same flag and stop when they see it.
SendPlaceButton::~SendPlaceButton() {
    *alive_ = false;
}

void SendPlaceButton::update() {
    // Both gates are read again whichever of them changed, since the offer depends on the pair.
    offer_ =
        placeOffer(container_->read(sharingGateProvider(keyOf(ShareTier::place, conversation_))),
                   container_->read(sharingGateProvider(keyOf(ShareTier::live, conversation_))));
    // Most conversations are never offered a tier: the icon, the tip and
    // the accessible are made the first time one is.
    if (offer_ == PlaceOffer::none && !dressed_) return;
    if (!dressed_) {
        dressed_ = true;
        set_image_from_icon_name("mark-location-symbolic", Gtk::ICON_SIZE_BUTTON);
    }
    // The tip speaks of a location as soon as live sharing is on offer, and of a place otherwise.
    const bool live = offer_ == PlaceOffer::both || offer_ == PlaceOffer::liveOnly;
    const std::string tip = live ? texts_.sendPlaceLocation() : texts_.sendPlaceAPlace();
    set_tooltip_text(tip);
    get_accessible()->set_name(tip);
    // Reached with none as well once the button has been dressed, which hides it again when an
    // offer is withdrawn.
    set_visible(offer_ != PlaceOffer::none);
    // show_all does not reach inside a widget marked no-show-all, so the image has to be shown by
    // itself.
    if (auto* image = get_image()) image->show();
}

void SendPlaceButton::pressed() {
    switch (offer_) {
        case PlaceOffer::none:
            return;
        case PlaceOffer::placeOnly:
            async::detach(openPicker(this, alive_), "place picker");
            return;
        case PlaceOffer::liveOnly:
            if (push_) push_(routing::LiveMapRoute{conversation_.id}.location());
            return;
        case PlaceOffer::both:
            async::detach(chooseTier(this, alive_), "place or live");
            return;
    }
}

async::Future<void> SendPlaceButton::chooseTier(SendPlaceButton* self,
                                                std::shared_ptr<bool> alive) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    content->set_border_width(12);
    auto* place =
        sheetChoiceRow("mark-location-symbolic", self->texts_.sendPlaceAPlace(), "choose-place");
    auto* live =
        sheetChoiceRow("find-location-symbolic", self->texts_.sendPlaceShareLive(), "choose-live");
    // The two handlers capture the host and not self, so they do not depend on this button while
    // the sheet is open.
    ui::ViewHost& host = self->host_;
    place->signal_clicked().connect([&host] { host.closeSheet(std::string("place")); });
    live->signal_clicked().connect([&host] { host.closeSheet(std::string("live")); });
    content->pack_start(*place, false, false);
    content->pack_start(*live, false, false);
    auto choosing = host.showBottomSheet(*content, "send-place-sheet");
    const std::optional<std::string> chosen = co_await choosing;
    // No value means the sheet was dismissed; nothing is opened then.
    if (!chosen || !*alive) co_return;
    if (*chosen == "live") {
        if (self->push_) self->push_(routing::LiveMapRoute{self->conversation_.id}.location());
        co_return;
    }
    // The only other answer is "place", so it takes the same path as a press with just that tier
    // on offer.
    auto opening = openPicker(self, alive);
    co_await opening;
}

async::Future<void> SendPlaceButton::openPicker(SendPlaceButton* self,
                                                std::shared_ptr<bool> alive) {
    const auto& answer =
        self->container_->read(sharingGateProvider(keyOf(ShareTier::place, self->conversation_)));
    // value points into the container's answer, which may be replaced during a wait, so it is used
    // only before the first co_await.
    const auto* value = answer.valueOrNull();
    // An empty optional inside the answer means no block and compares unequal to consent, so the
    // picker then opens without the disclosure.
    if (value && *value == SharingBlock::consent) {
        auto disclosing =
            showPlaceDisclosure(self->host_, self->texts_, displayTitle(self->conversation_));
        const bool agreed = co_await disclosing;
        // Declining records nothing and opens nothing, so the next press asks again.
        if (!agreed || !*alive) co_return;
        auto recording =
            self->container_->read(sharingConsentsProvider.notifier())->record(ShareTier::place);
        // The consent is recorded before the picker is pushed, so the screen does not open ahead
        // of it.
        co_await recording;
        if (!*alive) co_return;
    }
    if (self->push_) self->push_(routing::PlacePickerRoute{self->conversation_.id}.location());
}

}  // namespace velmarin::sharing
