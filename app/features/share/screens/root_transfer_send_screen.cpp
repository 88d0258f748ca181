/*
 * Shows the sending side of a root transfer as one scrollable body that is rebuilt from the
 * notifier's state. The subscription passes each state to onState, which swaps in whatever bodyFor
 * builds: the offer with its code field, a success or failure outcome, or a progress view. The
 * buttons never change the view themselves; they call the notifier, and the next state brings the
 * next body. Handlers capture the screen and read link_ and peerField_ at the moment they run, so
 * those members have to match the body on display.
 */
#include "app/features/share/screens/root_transfer_send_screen.h"

#include "app/features/binding/transfer_views.h"
#include "toolkit/ui/qr_code_view.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

using namespace transferviews;

RootTransferSendScreen::RootTransferSendScreen(state::ProviderContainer& providers,
                                               const l10n::AppLocalizations& texts,
                                               RootTransferActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(texts),
      actions_(std::move(actions)),
      notifier_(providers.read(providers::rootTransferSendProvider.notifier())),
      bar_(texts.rootTransferSendTitle()) {
    set_name("root-transfer-send-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    subscription_ = providers.listen(
        providers::rootTransferSendProvider,
        [this](const auto*, const providers::RootTransferSendState& s) { onState(s); }, true);
    show_all();
    // The first start waits for the main loop to go idle, by when the constructor has returned.
    // The screen may be destroyed before that, so the callback holds only a weak pointer: once the
    // destructor has reset alive_, lock() yields null and the captured this is not touched.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        if (alive.lock()) async::detach(notifier_->start(), "root transfer start");
    });
}

RootTransferSendScreen::~RootTransferSendScreen() {
    alive_.reset();
    // Set before the notifier is reset, because the subscription is still live at that point and a
    // state change caused by the reset would otherwise build a new body inside a dying screen.
    leaving_ = true;
    // Closes the transfer client and forgets the key pair.
    notifier_->reset();
    subscription_ = {};
}

void RootTransferSendScreen::onState(const providers::RootTransferSendState& state) {
    if (leaving_) return;
    // An equal state keeps the present body. Rebuilding it would discard a code the user is
    // halfway through typing into the peer field.
    if (state_ && *state_ == state) return;
    state_ = state;
    // The entry belongs to the body about to be removed, so the pointer is cleared first. Only
    // offerView sets it again, which leaves it null in the other states.
    peerField_ = nullptr;
    // The scroller holds one child, so the old one has to go before add(). The bodies are managed
    // widgets and are destroyed along with their container's reference.
    if (body_ != nullptr) scroller_.remove();
    body_ = bodyFor(state);
    body_->set_margin_top(24);
    body_->set_margin_bottom(24);
    body_->set_margin_start(24);
    body_->set_margin_end(24);
    scroller_.add(*body_);
    body_->show_all();
}

// Picks the body by the alternative the state holds. Offer, deposited and failed have their own
// views; whatever else the state may be falls through to the progress view at the end, so a new
// alternative would show as waiting until it gets a branch here.
Gtk::Widget* RootTransferSendScreen::bodyFor(const providers::RootTransferSendState& state) {
    if (const auto* ready = std::get_if<providers::SendOfferReady>(&state))
        return offerView(ready->offer);
    if (std::holds_alternative<providers::SendDeposited>(state)) {
        auto* box = outcome("emblem-ok-symbolic", texts_.rootTransferSent(), "root-transfer-sent");
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        buttons->set_halign(Gtk::ALIGN_CENTER);
        auto* again = ui::makeButton(texts_.rootTransferSendAgain(), ui::ButtonStyle::outlined,
                                     "root-transfer-send-again");
        again->signal_clicked().connect(
            [this] { async::detach(notifier_->start(), "root transfer again"); });
        auto* done = ui::makeButton(texts_.rootTransferDone(), ui::ButtonStyle::filled,
                                    "root-transfer-send-done");
        done->signal_clicked().connect([this] {
            if (actions_.leave) actions_.leave();
        });
        buttons->pack_start(*again, false, false);
        buttons->pack_start(*done, false, false);
        box->pack_start(*buttons, false, false);
        return box;
    }
    if (const auto* failed = std::get_if<providers::SendFailed>(&state)) {
        auto* box = outcome("dialog-error-symbolic",
                            binding::rootTransferFailureMessage(failed->failure, texts_),
                            "root-transfer-error");
        // Without the root key, trying again cannot help.
        if (failed->failure != providers::RootTransferFailure::noRootKey) {
            auto* again = ui::makeButton(texts_.rootTransferTryAgain(), ui::ButtonStyle::filled,
                                         "root-transfer-try-again");
            again->set_halign(Gtk::ALIGN_CENTER);
            again->signal_clicked().connect(
                [this] { async::detach(notifier_->start(), "root transfer retry"); });
            box->pack_start(*again, false, false);
        }
        return box;
    }
    auto* waiting = progress({}, "root-transfer-progress");
    waiting->set_valign(Gtk::ALIGN_CENTER);
    return waiting;
}

// Keeps the offer's link in link_ because the offer is only borrowed for this call, while the copy
// button needs the text later. The QR code and the copy button therefore give out the same link.
Gtk::Widget* RootTransferSendScreen::offerView(const crypto::RootTransferOffer& offer) {
    link_ = offer.toUri();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*wrapped(texts_.rootTransferSendIntro(), ui::TextStyle::body), false, false);
    auto* qr = Gtk::make_managed<ui::QrCodeView>(link_, 240);
    qr->set_name("root-transfer-offer-qr");
    qr->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*qr, false, false);
    auto* copy = ui::makeButton(texts_.rootTransferCopyCode(), ui::ButtonStyle::outlined,
                                "root-transfer-copy-offer");
    copy->set_halign(Gtk::ALIGN_CENTER);
    copy->signal_clicked().connect([this] { actions_.copySensitive(link_); });
    column->pack_start(*copy, false, false);
    column->pack_start(*wrapped(texts_.rootTransferPeerField(), ui::TextStyle::label), false, false,
                       4);
    peerField_ = Gtk::make_managed<Gtk::Entry>();
    plainField(*peerField_, "root-transfer-peer-field");
    peerField_->set_placeholder_text(texts_.rootTransferPeerHint());
    column->pack_start(*peerField_, false, false);
    auto* send = ui::makeButton(texts_.rootTransferSendKey(), ui::ButtonStyle::filled,
                                "root-transfer-send-key");
    send->set_halign(Gtk::ALIGN_END);
    // Shared by the button and the Enter key. The text is trimmed first, so an entry of three
    // spaces becomes empty and nothing is sent, while " abc " goes to the notifier as "abc".
    auto sendKey = [this] {
        if (peerField_ == nullptr) return;
        const std::string text = binding::trimmed(peerField_->get_text().raw());
        if (text.empty()) return;
        async::detach(notifier_->sealAndDeposit(text), "seal and deposit");
    };
    send->signal_clicked().connect(sendKey);
    peerField_->signal_activate().connect(sendKey);
    column->pack_start(*send, false, false);
    return column;
}

}  // namespace velmarin::features
