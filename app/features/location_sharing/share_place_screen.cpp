/*
 * Shows a place handed in from outside above a list of conversations, and sends it to the one
 * pressed. The constructor reads the pending share once and builds one of three views; just the
 * view with a place listens to the conversations and their gates, and a change in either rebuilds
 * the list. A press starts sendTo, which runs through the gate, the disclosure if consent is
 * missing, the preparation and the preview. That coroutine can outlast the screen, so it shares a
 * flag which the destructor clears and tests it after each wait.
 */
#include "app/features/location_sharing/share_place_screen.h"

#include "app/features/location_sharing/display_title.h"
#include "app/features/location_sharing/place_preview_sheet.h"
#include "app/features/location_sharing/share_disclosure.h"
#include "app/features/location_sharing/sharing_consent.h"
#include "app/features/map/map_session_notifier.h"
#include "app/providers/conversations.h"
#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

// The key has no conversation id: conversations with the same counterparty kind and agent flag
// share one gate, which is why gates_ is keyed by those two values.
SharingGateKey keyOf(const models::Conversation& c) {
    return {ShareTier::place, c.counterpartyKind, c.isAgent};
}

Gtk::Label* sentence(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::bodyMuted, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    label->set_margin_start(24);
    label->set_margin_end(24);
    label->set_margin_top(24);
    return label;
}

}  // namespace

bool placeOffered(const std::optional<SharingBlock>& answer) {
    return !answer || *answer == SharingBlock::consent || *answer == SharingBlock::osGrant;
}

// The pending share is read through container_, since the parameter has been moved from by then.
// This relies on container_ being declared before share_ in the class.
SharePlaceScreen::SharePlaceScreen(std::shared_ptr<state::ProviderContainer> container,
                                   ui::ViewHost& host, l10n::AppLocalizations texts,
                                   theme::VelmarinTokens tokens, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      tokens_(tokens),
      close_(std::move(close)),
      share_(container_->read(routing::pendingIncomingShareProvider)) {
    set_name("share-place-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.sharePlaceTitle()), false, false);
    // The pointer is null both without a share and with a share of another kind, so share_ is
    // tested again below to choose between the two sentences.
    const auto* place = share_ ? std::get_if<routing::IncomingPlace>(&*share_) : nullptr;
    if (share_ && !place) {
        pack_start(*sentence(texts_.sharePlaceShortLink(), "share-place-short-link"), false, false);
    } else if (!place) {
        pack_start(*sentence(texts_.sharePlaceNothing(), "share-place-nothing"), false, false);
    } else {
        auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        head->set_border_width(16);
        auto* name = ui::makeLabel(place->place.name.value_or(texts_.placeDroppedPin()),
                                   ui::TextStyle::headline, "share-place-name");
        name->set_xalign(0);
        name->set_line_wrap(true);
        head->pack_start(*name, false, false);
        auto* hint =
            ui::makeLabel(texts_.sharePlaceChoose(), ui::TextStyle::bodyMuted, "share-place-hint");
        hint->set_xalign(0);
        head->pack_start(*hint, false, false);
        pack_start(*head, false, false);
        progress_ = Gtk::make_managed<Gtk::ProgressBar>();
        progress_->set_name("share-place-busy");
        // Keeps the show_all at the end of the constructor from revealing the bar; setBusy shows
        // and hides it explicitly.
        progress_->set_no_show_all(true);
        pack_start(*progress_, false, false);
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        scroller->add(list_);
        list_.set_name("share-place-list");
        pack_start(*scroller, true, true);
        conversations_ = container_->listen(providers::visibleConversationsProvider,
                                            [this](const auto*, const auto&) {
                                                // Gates are watched before the list is drawn, so a
                                                // gate that has not answered yet already has a
                                                // listener that will redraw the list.
                                                watchGates();
                                                rebuildList();
                                            });
        watchGates();
        rebuildList();
    }
    // The same share is not offered again once this screen has shown it.
    cleared_ = Glib::signal_idle().connect([this] {
        // Clearing the provider leaves this screen intact, because share_ is its own copy.
        // Returning false removes the idle handler after one run.
        container_->read(routing::pendingIncomingShareProvider.notifier())->setState(std::nullopt);
        return false;
    });
    show_all();
}

// A suspended sendTo holds its own pointer to the flag, so it can still read it after the screen
// is gone and stop there.
SharePlaceScreen::~SharePlaceScreen() {
    *alive_ = false;
    // The idle handler captures this; if it were still pending, it would run on a destroyed
    // screen.
    cleared_.disconnect();
}

// Adds a listener for each kind and agent flag not seen before and leaves existing ones alone, so
// it can run on every change. Forty conversations of one kind and flag need one listener.
void SharePlaceScreen::watchGates() {
    const auto& rows = container_->read(providers::visibleConversationsProvider);
    if (!rows.hasValue()) return;
    for (const models::Conversation& c : rows.value()) {
        const auto key = std::make_pair(c.counterpartyKind, c.isAgent);
        if (gates_.count(key)) continue;
        gates_.emplace(key,
                       container_->listen(sharingGateProvider(keyOf(c)),
                                          [this](const auto*, const auto&) { rebuildList(); }));
    }
}

void SharePlaceScreen::rebuildList() {
    // get_children returns a separate list, so removing children while walking it does not disturb
    // the loop.
    for (Gtk::Widget* child : list_.get_children())
        list_.remove(*child);
    const auto& rows = container_->read(providers::visibleConversationsProvider);
    // A named local, so that the reference below has something to refer to when there are no rows.
    const providers::ConversationRows empty;
    const providers::ConversationRows& conversations = rows.hasValue() ? rows.value() : empty;
    // The spinner is for a first load; while rows are being reloaded, the ones already there stay
    // listed.
    if (rows.isLoading() && conversations.empty()) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("share-place-loading");
        spinner->start();
        spinner->set_margin_top(24);
        list_.pack_start(*spinner, false, false);
        list_.show_all();
        return;
    }
    // Counts the rows drawn, not the conversations. With three conversations, two refused and one
    // gate unanswered, it stays 0 and the "none" sentence shows until that gate answers and its
    // listener rebuilds the list.
    int shown = 0;
    for (const models::Conversation& c : conversations) {
        const auto& gate = container_->read(sharingGateProvider(keyOf(c)));
        // A conversation whose gate has not answered yet waits for it.
        if (!gate.hasValue() || !placeOffered(gate.value())) continue;
        ++shown;
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->set_name("share-place-" + c.id);
        row->set_relief(Gtk::RELIEF_NONE);
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        line->set_border_width(8);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("chat-message-new-symbolic", Gtk::ICON_SIZE_BUTTON);
        line->pack_start(*icon, false, false);
        auto* title = ui::makeLabel(displayTitle(c), ui::TextStyle::body);
        title->set_xalign(0);
        title->set_ellipsize(Pango::ELLIPSIZE_END);
        line->pack_start(*title, true, true);
        row->add(*line);
        // The conversation is captured by value, because the rows it came from may be replaced
        // before the press.
        row->signal_clicked().connect(
            [this, c] { async::detach(sendTo(this, alive_, c), "share place"); });
        list_.pack_start(*row, false, false);
    }
    if (shown == 0) {
        list_.pack_start(*sentence(texts_.sharePlaceNone(), "share-place-none"), false, false);
    }
    list_.show_all();
}

void SharePlaceScreen::setBusy(bool busy) {
    busy_ = busy;
    // The bar exists only in the view with a place; the flag is recorded either way.
    if (!progress_) return;
    progress_->set_visible(busy);
    if (busy) progress_->pulse();
}

// Static, with the screen passed as a pointer, because it may resume after the screen is
// destroyed: self may be used after a wait only once the flag has been tested. It needs share_ to
// hold a place, which is so for the rows that start it.
async::Future<void> SharePlaceScreen::sendTo(SharePlaceScreen* self, std::shared_ptr<bool> alive,
                                             models::Conversation conversation) {
    const auto* incoming = std::get_if<routing::IncomingPlace>(&*self->share_);
    // The place and the container are copied before the first wait, so that later steps do not
    // need the screen for them.
    const models::SharedPlace place = incoming->place;
    auto container = self->container_;
    auto asking = container->read(sharingGateProvider(keyOf(conversation)).future());
    const std::optional<SharingBlock> gate = co_await asking;
    if (!*alive) co_return;
    // An empty answer is unequal to consent, so an allowed conversation goes straight on to the
    // preparation.
    if (gate == SharingBlock::consent) {
        auto disclosing =
            showPlaceDisclosure(self->host_, self->texts_, displayTitle(conversation));
        const bool agreed = co_await disclosing;
        // Leaving here records nothing, so the consent is stored only after an agreement.
        if (!agreed || !*alive) co_return;
        auto recording =
            container->read(sharingConsentsProvider.notifier())->record(ShareTier::place);
        co_await recording;
        if (!*alive) co_return;
    }

    // Busy covers the preparation alone; the disclosure and the preview are sheets that wait for
    // the user.
    self->setBusy(true);
    models::PlaceBlock::Extras extras;
    extras.name = place.name.value_or(self->texts_.placeDroppedPin());
    extras.credit = kOsmCredit;
    auto preparing = preparePlace(container->read(map::mapPlatformProvider), place.latitude,
                                  place.longitude, models::PlaceOrigin::pin, extras);
    const PreparedPlace prepared = co_await preparing;
    if (!*alive) co_return;
    self->setBusy(false);

    auto sending = previewAndSend(self->host_, self->texts_, self->tokens_, container,
                                  conversation.id, prepared, alive);
    const bool sent = co_await sending;
    // A preview closed without sending leaves the list open for another choice. The callback may
    // destroy the screen, so nothing may touch self after it.
    if (sent && *alive && self->close_) self->close_();
}

}  // namespace velmarin::sharing
