/*
 * Runs the receiving side of a root transfer as one entry form plus a body that changes with the
 * state. submit checks the typed offer and gives it to the notifier; the resulting states come
 * back through onState, which hides the form and puts the widget from bodyFor in its place, or
 * shows the form again when idle. The form is built once and kept, while each body is built anew.
 * A small scanner page at the end accepts an offer from the camera instead.
 */
#include "app/features/binding/root_transfer_receive_screen.h"

#include "app/features/binding/transfer_views.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

using namespace transferviews;

RootTransferReceiveScreen::RootTransferReceiveScreen(state::ProviderContainer& providers,
                                                     const l10n::AppLocalizations& texts,
                                                     RootTransferActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(texts),
      actions_(std::move(actions)),
      notifier_(providers.read(providers::rootTransferReceiveProvider.notifier())),
      bar_(texts.rootTransferReceiveTitle()),
      column_(Gtk::ORIENTATION_VERTICAL, 12),
      entry_(Gtk::ORIENTATION_VERTICAL, 8) {
    set_name("root-transfer-receive-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column_.set_border_width(24);
    scroller_.add(column_);
    pack_start(scroller_, true, true);

    entry_.pack_start(*wrapped(texts_.rootTransferReceiveIntro(), ui::TextStyle::body), false,
                      false, 4);
    Gtk::Label* offerLabel = wrapped(texts_.rootTransferOfferField(), ui::TextStyle::label);
    entry_.pack_start(*offerLabel, false, false);
    plainField(offerField_, "root-transfer-offer-field");
    // The captions name the fields for screen readers too (labelled-by).
    offerLabel->set_mnemonic_widget(offerField_);
    // Enter in either field does the same as the continue button.
    offerField_.signal_activate().connect([this] { submit(); });
    entry_.pack_start(offerField_, false, false);
    offerError_ = wrapped(texts_.rootTransferNotAnOffer(), ui::TextStyle::danger,
                          "root-transfer-offer-error");
    // Keeps the show_all below from revealing the error; submit decides when it is seen.
    offerError_->set_no_show_all(true);
    entry_.pack_start(*offerError_, false, false);
    Gtk::Label* codeLabel = wrapped(texts_.rootTransferPairingCodeField(), ui::TextStyle::label);
    entry_.pack_start(*codeLabel, false, false, 4);
    plainField(codeField_, "root-transfer-pairing-code-field");
    codeLabel->set_mnemonic_widget(codeField_);
    codeField_.signal_activate().connect([this] { submit(); });
    entry_.pack_start(codeField_, false, false);
    entry_.pack_start(*wrapped(texts_.rootTransferPairingCodeHelp(), ui::TextStyle::caption), false,
                      false);
    auto* go = ui::makeButton(texts_.rootTransferContinue(), ui::ButtonStyle::filled,
                              "root-transfer-continue");
    go->set_halign(Gtk::ALIGN_END);
    go->signal_clicked().connect([this] { submit(); });
    entry_.pack_start(*go, false, false, 8);
    column_.pack_start(entry_, false, false);
    // Comes before the subscription because onState may hide the entry form, and a later show_all
    // would bring it back.
    show_all();

    subscription_ = providers.listen(
        providers::rootTransferReceiveProvider,
        [this](const auto*, const providers::RootTransferReceiveState& s) { onState(s); }, true);
}

RootTransferReceiveScreen::~RootTransferReceiveScreen() {
    // Set before the reset, as the subscription is still active and a state change from it must
    // not build a new body or call leave during destruction.
    leaving_ = true;
    // Leaving stops polling; the next visit starts at the entry.
    notifier_->reset();
    subscription_ = {};
}

void RootTransferReceiveScreen::submit() {
    const std::string text = binding::trimmed(offerField_.get_text().raw());
    // An empty or blank offer field does nothing and leaves the error label as it was.
    if (text.empty()) return;
    auto offer = binding::offerFromField(text);
    notAnOffer_ = !offer;
    // Updated on each attempt with text in the field, so an earlier error disappears once an offer
    // parses.
    offerError_->set_visible(notAnOffer_);
    if (!offer) return;
    const std::string code = binding::trimmed(codeField_.get_text().raw());
    // The pairing code is optional: a blank field is passed on as none, not as an empty string.
    async::detach(
        notifier_->acceptOffer(std::move(*offer),
                               code.empty() ? std::nullopt : std::optional<std::string>(code)),
        "accept a transfer offer");
}

void RootTransferReceiveScreen::onState(const providers::RootTransferReceiveState& state) {
    if (leaving_) return;
    // An equal state is dropped, so the body is not rebuilt and a repeated ReceiveDone does not
    // call leave again.
    if (state_ && *state_ == state) return;
    state_ = state;
    if (body_ != nullptr) {
        // The body is managed, so removing it destroys it; the pointer is cleared because the idle
        // state puts nothing in its place.
        column_.remove(*body_);
        body_ = nullptr;
    }
    const bool idle = std::holds_alternative<providers::ReceiveIdle>(state);
    // The form is only hidden, so what was typed is still there when the state returns to idle.
    entry_.set_visible(idle);
    if (!idle) {
        body_ = bodyFor(state);
        column_.pack_start(*body_, false, false);
        body_->show_all();
    }
    // Stays last, since leave may close this screen and no member is used after it.
    if (std::holds_alternative<providers::ReceiveDone>(state) && actions_.leave) actions_.leave();
}

Gtk::Widget* RootTransferReceiveScreen::bodyFor(const providers::RootTransferReceiveState& state) {
    if (const auto* waiting = std::get_if<providers::ReceiveWaiting>(&state)) {
        // Copied into a member because the copy button is clicked long after `state` has gone out
        // of reach; the handler reads the key from here.
        responseKey_ = waiting->responseKey;
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
        box->pack_start(*wrapped(texts_.rootTransferEnterCode(), ui::TextStyle::body), false,
                        false);
        box->pack_start(*responseKeyBox(responseKey_, "root-transfer-response-key"), false, false);
        auto* copy = ui::makeButton(texts_.rootTransferCopyCode(), ui::ButtonStyle::outlined,
                                    "root-transfer-copy-code");
        copy->set_halign(Gtk::ALIGN_CENTER);
        copy->signal_clicked().connect([this] { actions_.copySensitive(responseKey_); });
        box->pack_start(*copy, false, false);
        box->pack_start(*progress(texts_.rootTransferWaitingKey(), "root-transfer-waiting"), false,
                        false, 12);
        return box;
    }
    if (std::holds_alternative<providers::ReceiveEnrolling>(state))
        return progress(texts_.rootTransferConnecting(), "root-transfer-progress");
    if (std::holds_alternative<providers::ReceiveDone>(state))
        return outcome("emblem-ok-symbolic", texts_.rootTransferPaired(), "root-transfer-paired");
    if (const auto* arrived = std::get_if<providers::ReceiveKeyArrivedNotPaired>(&state)) {
        return keyArrived(texts_.keyArrivedNotPaired(), arrived->message,
                          texts_.connectWithVelmarinAccount(), "root-transfer", [this] {
                              async::detach(notifier_->connectWithAccount(), "transfer connect");
                          });
    }
    // ReceiveFailed is the one alternative left: onState does not call this for ReceiveIdle, and
    // the others returned above. A new alternative needs its own branch, or std::get throws.
    const auto& failed = std::get<providers::ReceiveFailed>(state);
    auto* box =
        outcome("dialog-error-symbolic",
                binding::rootTransferFailureMessage(failed.failure, texts_), "root-transfer-error");
    auto* again = ui::makeButton(texts_.rootTransferTryAgain(), ui::ButtonStyle::filled,
                                 "root-transfer-try-again");
    again->set_halign(Gtk::ALIGN_CENTER);
    again->signal_clicked().connect([this] {
        // Only the offer is cleared; a pairing code typed before stays in its field. The form
        // shows again when the reset brings the idle state to onState.
        offerField_.set_text("");
        notifier_->reset();
    });
    box->pack_start(*again, false, false);
    return box;
}

OfferScannerPage::OfferScannerPage(const l10n::AppLocalizations& texts,
                                   std::unique_ptr<binding::QrScanner> scanner,
                                   std::shared_ptr<async::Clock> clock,
                                   std::function<void(std::string offerText)> onOffer)
    : ScannerScreen(texts, std::move(scanner), std::move(clock),
                    [onOffer = std::move(onOffer)](const binding::QrScanner::Detections& codes) {
                        // The result tells ScannerScreen whether this frame held an offer. A frame
                        // with only other codes gives false; with an offer the text is moved to
                        // onOffer, if one is set, and the result is true either way.
                        auto offer = binding::firstOffer(codes);
                        if (!offer) return false;
                        if (onOffer) onOffer(std::move(*offer));
                        return true;
                    }) {
    set_name("offer-scanner-page");
}

}  // namespace velmarin::features
