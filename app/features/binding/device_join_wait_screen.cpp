/*
 * Shows a device join as one body at a time and turns changes of its state into navigation. The
 * provider subscription feeds onState, which stores the state, updates the hint clock and has
 * rebuild swap the whole body; a one-second ticker then refreshes only the countdown and the hint
 * inside the waiting body. The buttons call the notifier or a navigation callback and leave the
 * view alone, so what they cause on screen comes back through onState. alive_ and leaving_ hold
 * off work that arrives while the screen closes or after it is gone.
 */
#include "app/features/binding/device_join_wait_screen.h"

#include "app/features/binding/transfer_views.h"
#include "toolkit/ui/qr_code_view.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

using providers::DeviceJoinAskState;
using namespace transferviews;

}  // namespace

// The texts are copied, but the container is kept by reference and must outlive the screen.
DeviceJoinWaitScreen::DeviceJoinWaitScreen(state::ProviderContainer& providers,
                                           const l10n::AppLocalizations& texts,
                                           std::string velmarin, std::string operatorUrl,
                                           async::Duration hintDelay,
                                           DeviceJoinWaitNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      texts_(texts),
      velmarin_(std::move(velmarin)),
      operatorUrl_(std::move(operatorUrl)),
      navigation_(std::move(navigation)),
      clock_(providers.read(providers::deviceJoinClockProvider)),
      notifier_(providers.read(providers::deviceJoinAskProvider.notifier())),
      hint_(hintDelay),
      bar_(texts.joinWaitTitle()) {
    set_name("device-join-wait-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    subscription_ = providers_.listen(
        providers::deviceJoinAskProvider,
        [this](const auto*, const state::AsyncValue<DeviceJoinAskState>& value) { onState(value); },
        true);
    // Set only after listen returns: a callback made during that call still finds it false, so the
    // state found on opening is drawn without leading anywhere.
    listening_ = true;
    // When listen made no callback there is no body yet, and this draws the one for a missing
    // state.
    if (!body_) rebuild();
    ticker_ = clock_->startPeriodic(std::chrono::seconds(1), [this] { tick(); });
    // The ask runs from an idle turn of the main loop, after construction is over. Nothing
    // disconnects that idle callback when the screen goes, so it checks alive_ through a weak
    // pointer before it touches `this`.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.lock()) return;
        async::detach(notifier_->ask(velmarin_, operatorUrl_), "device join ask");
    });
    show_all();
}

DeviceJoinWaitScreen::~DeviceJoinWaitScreen() {
    // Order matters here. Dropping alive_ disarms the idle and withdraw callbacks, and leaving_
    // must be set before the notifier's reset, because the subscription is still active then: a
    // state change it causes would otherwise rebuild widgets and perhaps navigate in the middle of
    // destruction.
    alive_.reset();
    leaving_ = true;
    ticker_.cancel();
    // Leaving always ends the flow; an open request is taken back.
    notifier_->reset();
    subscription_ = {};
}

void DeviceJoinWaitScreen::onState(const state::AsyncValue<DeviceJoinAskState>& value) {
    if (leaving_) return;
    // An error and a load in progress both count as no state, so the screen falls back to the
    // loading body.
    const auto* next = value.hasError() ? nullptr : value.valueOrNull();
    std::optional<DeviceJoinAskState> state;
    if (next != nullptr && !value.isLoading()) state = *next;
    // An equal state is dropped, which keeps the current body and its widgets. Two missing states
    // in a row are not caught here and do rebuild.
    if (state && state_ && *state == *state_) return;
    const std::optional<DeviceJoinAskState> previous = state_;
    state_ = state;
    // Must come before rebuild, which ends in a tick that asks the hint clock whether the hint is
    // due.
    hint_.observe(state && std::holds_alternative<providers::JoinWaiting>(*state), clock_->now());
    rebuild();
    // Only changes lead away, not the state found on opening.
    if (!state || !listening_) return;
    // Navigation comes last because a callback may close this screen; no member is used after the
    // switch.
    switch (binding::joinWaitExit(previous, *state)) {
        case binding::JoinWaitExit::firstPage:
            if (navigation_.toFirstPage) navigation_.toFirstPage();
            break;
        case binding::JoinWaitExit::resetConfirm:
            if (navigated_) break;
            // Set before the call, so a state change arriving while the callback runs cannot
            // navigate again. The flag is shared with the recovery options: one of the two opens
            // by itself, once per screen. Going to the first page does not depend on it.
            navigated_ = true;
            if (navigation_.resetConfirm) navigation_.resetConfirm(true, true);
            break;
        case binding::JoinWaitExit::recoveryOptions:
            if (navigated_) break;
            navigated_ = true;
            if (navigation_.recoveryOptions) navigation_.recoveryOptions();
            break;
        case binding::JoinWaitExit::none:
            break;
    }
}

// A scrolled window holds a single child, so the old body has to go first. It is a managed widget
// and is destroyed with its removal, which leaves pointers into it dangling.
void DeviceJoinWaitScreen::replaceBody(Gtk::Widget* body) {
    if (body_ != nullptr) scroller_.remove();
    body_ = body;
    scroller_.add(*body_);
    body_->show_all();
}

void DeviceJoinWaitScreen::rebuild() {
    const binding::JoinWaitBody body = binding::joinWaitBody(state_, texts_);
    // Both labels live inside the old body. They are cleared before it is replaced, and only
    // waitingView sets them again, so tick finds null for every other body.
    countdown_ = nullptr;
    nobodyYet_ = nullptr;
    using K = binding::JoinWaitBody::Kind;
    Gtk::Widget* view = nullptr;
    switch (body.kind) {
        case K::progress:
            view = progress(body.text, "device-join-progress");
            break;
        case K::done:
            view = outcome("emblem-ok-symbolic", body.text, "device-join-done");
            break;
        case K::waiting:
            // Relies on joinWaitBody choosing this kind only when state_ holds JoinWaiting;
            // std::get throws on another alternative.
            view = waitingView(std::get<providers::JoinWaiting>(*state_));
            break;
        case K::stopped:
            view = stoppedView(body.text);
            break;
        case K::keyArrived:
            view = keyArrivedView(body);
            break;
    }
    view->set_margin_top(24);
    view->set_margin_bottom(24);
    view->set_margin_start(24);
    view->set_margin_end(24);
    view->set_halign(Gtk::ALIGN_CENTER);
    if (body.kind == K::progress || body.kind == K::done) view->set_valign(Gtk::ALIGN_CENTER);
    replaceBody(view);
    // Sets the countdown and the hint at once instead of up to a second later.
    tick();
}

// Runs each second and at the end of rebuild, and does nothing unless the state is JoinWaiting.
// With 125 seconds left the countdown reads "02:05". With a hint delay of 30 seconds and a wait
// first seen at 12:00:00, the hint shows from 12:00:30 on.
void DeviceJoinWaitScreen::tick() {
    if (leaving_ || !state_) return;
    const auto* waiting = std::get_if<providers::JoinWaiting>(&*state_);
    if (waiting == nullptr) return;
    const auto now = clock_->now();
    if (countdown_ != nullptr)
        countdown_->set_text(
            texts_.joinWaitWaiting(binding::joinCountdown(waiting->expiresAt.toSystemTime(), now)));
    if (nobodyYet_ != nullptr) nobodyYet_->set_visible(hint_.due(now));
}

Gtk::Widget* DeviceJoinWaitScreen::waitingView(const providers::JoinWaiting& waiting) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->pack_start(*wrapped(texts_.joinWaitIntro(), ui::TextStyle::body), false, false);
    auto* spinning = progress(texts_.joinWaitWaiting(binding::joinCountdown(
                                  waiting.expiresAt.toSystemTime(), clock_->now())),
                              "device-join-countdown");
    // progress returns a whole widget, so its label is looked up by the name given above. If
    // nothing suitable is found the pointer stays null and tick skips the countdown.
    countdown_ = dynamic_cast<Gtk::Label*>(ui::findByName(*spinning, "device-join-countdown"));
    column->pack_start(*spinning, false, false);
    column->pack_start(
        *wrapped(texts_.joinWaitKeepOpen(), ui::TextStyle::caption, "device-join-keep-open"), false,
        false);
    auto* qr = Gtk::make_managed<ui::QrCodeView>(waiting.offer.toUri(), 220);
    qr->set_name("device-join-qr");
    qr->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*qr, false, false);
    column->pack_start(*wrapped(texts_.joinWaitScanHint(), ui::TextStyle::caption), false, false);
    nobodyYet_ =
        ui::makeLabel(texts_.joinWaitNobodyYet(), ui::TextStyle::body, "device-join-nobody-yet");
    nobodyYet_->set_line_wrap(true);
    nobodyYet_->set_max_width_chars(60);
    ui::centerText(*nobodyYet_);
    // Keeps the show_all in replaceBody from revealing the hint; its visibility is left to tick.
    nobodyYet_->set_no_show_all(true);
    column->pack_start(*nobodyYet_, false, false);
    addSecondaryActions(*column);
    return column;
}

Gtk::Widget* DeviceJoinWaitScreen::stoppedView(const std::string& message) {
    auto* column = outcome("dialog-information-symbolic", message, "device-join-stopped");
    auto* again =
        ui::makeButton(texts_.joinWaitAskAgain(), ui::ButtonStyle::filled, "device-join-ask-again");
    again->set_halign(Gtk::ALIGN_CENTER);
    again->signal_clicked().connect(
        [this] { async::detach(notifier_->askAgain(), "device join ask again"); });
    column->pack_start(*again, false, false);
    addSecondaryActions(*column);
    return column;
}

Gtk::Widget* DeviceJoinWaitScreen::keyArrivedView(const binding::JoinWaitBody& body) {
    return keyArrived(
        body.text, body.message, texts_.connectWithVelmarinAccount(), "device-join",
        [this] { async::detach(notifier_->connectWithAccount(), "device join connect"); });
}

// Shared end of the waiting and the stopped body: resetting, or pairing by hand.
void DeviceJoinWaitScreen::addSecondaryActions(Gtk::Box& column) {
    column.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 8);
    auto* note =
        wrapped(texts_.joinWaitResetWait(), ui::TextStyle::caption, "device-join-reset-wait");
    note->get_style_context()->add_class(ui::cssClass(ui::TextStyle::bodyMuted));
    column.pack_start(*note, false, false);
    auto* reset =
        ui::makeButton(texts_.joinWaitReset(), ui::ButtonStyle::outlined, "device-join-reset");
    reset->signal_clicked().connect([this] {
        // The withdrawal may finish after the screen is gone, so its completion checks alive_
        // before reading navigation_.
        std::weak_ptr<bool> alive = alive_;
        auto withdrawing = notifier_->withdraw();
        // The request is taken back before the reset confirmation opens.
        withdrawing.onComplete([this, alive] {
            // Passes false for closeThis, so this screen stays open under the confirmation, unlike
            // the automatic exit in onState, which passes true for both.
            if (alive.lock() && navigation_.resetConfirm) navigation_.resetConfirm(false, false);
        });
    });
    column.pack_start(*reset, false, false);
    auto* byHand = ui::makeButton(texts_.joinWaitPairByHand(), ui::ButtonStyle::text,
                                  "device-join-pair-by-hand");
    byHand->signal_clicked().connect([this] {
        if (navigation_.receiveDevice) navigation_.receiveDevice();
    });
    column.pack_start(*byHand, false, false);
}

}  // namespace velmarin::features
