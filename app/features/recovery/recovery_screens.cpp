/*
 * Builds the two pages of the recovery flow and pushes them on the router. The first offers cards
 * chosen from the account, the session and the given Velmarin, and its reset card opens the
 * second. That page keeps no progress of its own: show() draws each RecoveryState from scratch,
 * and its buttons call into the notifier that delivers those states. The pointers in the context
 * must outlive both pages, since click handlers use them long after the pages are built.
 */
#include "app/features/recovery/recovery_screens.h"

#include "app/features/recovery/recovery_banners.h"
#include "app/features/recovery/recovery_view_parts.h"
#include "app/models/device_join_offer.h"
#include "app/providers/identity_providers.h"
#include "app/providers/mls_providers.h"
#include "app/routing/routes.h"
#include "toolkit/async/microtask.h"

namespace velmarin::recovery {
namespace {

// Managed, so the container it is packed into owns and frees it.
Gtk::Image* icon(const char* name) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_DIALOG);
    return image;
}

// An option: icon, then title and body; a tap action or none (inert).
Gtk::Widget* optionCard(const std::string& name, const char* iconName, const std::string& title,
                        const std::string& body, bool highlighted, std::function<void()> onTap) {
    // The name also yields the names of the two lines: "recovery-option-join" gives
    // "recovery-option-join-title" and "recovery-option-join-body".
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* image = icon(iconName);
    image->set_valign(Gtk::ALIGN_START);
    row->pack_start(*image, false, false);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    addLine(*column, title, highlighted ? ui::TextStyle::headline : ui::TextStyle::label,
            name + "-title");
    addLine(*column, body, ui::TextStyle::body, name + "-body");
    row->pack_start(*column, true, true);
    Gtk::Widget* card = nullptr;
    // An empty function tests false, which makes the card a plain box that takes no click. The
    // button's handler keeps its own copy of onTap, since the parameter is gone when the click
    // comes.
    if (onTap) {
        auto* button = Gtk::manage(new Gtk::Button());
        button->set_relief(Gtk::RELIEF_NONE);
        button->add(*row);
        button->signal_clicked().connect([onTap] {
            async::DrainOnExit drain;
            onTap();
        });
        card = button;
    } else {
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        box->pack_start(*row, false, false);
        card = box;
    }
    card->set_name(name);
    card->get_style_context()->add_class(highlighted ? "vm-option-highlighted" : "vm-frame");
    return card;
}

}  // namespace

// Gives the session's host only if isOwnVelmarin() accepts the asked Velmarin for that session, so
// a page about another one doesn't get this host. No id, no session or an unparsable URL give none
// as well.
std::optional<net::Url> sessionOperatorFor(state::ProviderContainer& providers,
                                           const std::optional<std::string>& velmarin) {
    if (!velmarin) return std::nullopt;
    const auto session = authenticatedSession(providers);
    if (!session || !models::isOwnVelmarin(session->velmarin, *velmarin)) return std::nullopt;
    return net::Url::parse(session->operatorBaseUrl);
}

async::Future<std::optional<std::any>> openRecoveryOptions(RecoveryScreensContext context,
                                                           std::optional<std::string> velmarin,
                                                           std::optional<net::Url> operatorUrl) {
    // The builder captures copies, so the page can be made after the caller's arguments are gone.
    ui::PageBuilder build = [context, velmarin, operatorUrl]() -> std::unique_ptr<Gtk::Widget> {
        return std::make_unique<RecoveryOptionsScreen>(context, velmarin, operatorUrl);
    };
    return context.router->pushPage("RecoveryOptionsScreen", std::move(build));
}

async::Future<std::optional<std::any>> openRecoveryResetConfirm(
    RecoveryScreensContext context, std::string velmarin, bool nothingToAsk,
    std::optional<net::Url> operatorUrl) {
    // nothingToAsk only changes the texts of the page: true adds an explanation and drops the note
    // about the wait.
    ui::PageBuilder build = [context, velmarin, nothingToAsk,
                             operatorUrl]() -> std::unique_ptr<Gtk::Widget> {
        return std::make_unique<RecoveryResetConfirmScreen>(context, velmarin, nothingToAsk,
                                                            operatorUrl);
    };
    return context.router->pushPage("RecoveryResetConfirmScreen", std::move(build));
}

// ---- Options

RecoveryOptionsScreen::RecoveryOptionsScreen(RecoveryScreensContext context,
                                             std::optional<std::string> velmarin,
                                             std::optional<net::Url> operatorUrl)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      context_(context),
      velmarin_(std::move(velmarin)),
      operatorUrl_(std::move(operatorUrl)),
      body_(Gtk::ORIENTATION_VERTICAL, 12) {
    set_name("recovery-options-screen");
    pack_start(*Gtk::manage(new ui::AppBar(context_.texts->recoveryOptionsTitle())), false, false);
    body_.set_border_width(24);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(body_);
    pack_start(*scroller, true, true);
    // The account's Velmarins decide the cards; they may arrive later.
    account_.emplace(context_.providers->listen(
        providers::accountProvider,
        [this](const state::AsyncValue<providers::AccountValue>*,
               const state::AsyncValue<providers::AccountValue>&) { build(); },
        false));
    // The first drawing doesn't wait for the account; a later account value runs build() again.
    build();
}

void RecoveryOptionsScreen::build() {
    // Only body_ is emptied; the bar and the scroller stay. Every value below is read anew on each
    // run, so the cards follow the account without state of their own.
    clearChildren(body_);
    const auto& texts = *context_.texts;
    auto& providers = *context_.providers;
    // A Velmarin given by the caller wins; otherwise the one whose root is reported missing is
    // used, and there may be none.
    std::optional<std::string> velmarin = velmarin_;
    if (!velmarin) velmarin = providers.read(providers::mlsRootMissingProvider);
    // Unset and empty differ: without an account value owned stays unset, while an account that
    // lists nothing gives an empty vector. mayOfferReset() receives the difference.
    std::optional<std::vector<std::string>> owned;
    const auto account = providers.read(providers::accountProvider);
    if (const auto* value = account.valueOrNull(); value && value->has_value()) {
        owned.emplace();
        for (const auto& v : (*value)->velmarins)
            owned->push_back(v.velmarin);
    }
    const bool offerReset = mayOfferReset(velmarin, owned);
    // The caller's URL wins over the session's, which is used only when the session is for this
    // Velmarin.
    const auto operatorUrl = operatorUrl_ ? operatorUrl_ : sessionOperatorFor(providers, velmarin);
    // Stricter than the reset: an account value and a host URL must be there as well. Until the
    // account has arrived, owned is unset and the join card is left out whatever mayOfferReset()
    // says.
    const bool offerJoin = owned && velmarin && operatorUrl && offerReset;

    addLine(body_, texts.recoveryOptionsIntro(), ui::TextStyle::body, "recovery-options-intro");
    const auto context = context_;
    if (offerJoin) {
        // Made into text now, so the handler keeps nothing of the locals but this string and the
        // context.
        const std::string location =
            routing::JoinDeviceRoute{*velmarin, operatorUrl->toString()}.location();
        body_.pack_start(
            *optionCard("recovery-option-join", "phone-symbolic", texts.recoveryOptionJoinTitle(),
                        texts.recoveryOptionJoinBody(), true,
                        [context, location] {
                            async::detach(context.router->pushAny(location), "join request");
                        }),
            false, false);
    }
    // Shown in every case, and highlighted just when the join card is absent; as the reset card
    // never is, exactly one card stands out.
    body_.pack_start(
        *optionCard(
            "recovery-option-transfer", "camera-photo-symbolic",
            texts.recoveryOptionTransferTitle(), texts.recoveryOptionTransferBody(), !offerJoin,
            [context] {
                async::detach(context.router->pushAny(routing::ReceiveDeviceRoute{}.location()),
                              "root transfer");
            }),
        false, false);
    // Left empty unless a Velmarin is known and may be reset, which makes the card inert. If
    // mayOfferReset() refuses, the body becomes the not-owner text; with offerReset true but no
    // Velmarin, the card keeps its usual text and still takes no tap.
    std::function<void()> reset;
    if (velmarin && offerReset) {
        const std::string v = *velmarin;
        // operatorUrl may be none here; the confirmation page then falls back to its own source.
        reset = [context, v, operatorUrl] {
            async::detach(openRecoveryResetConfirm(context, v, false, operatorUrl),
                          "reset confirmation");
        };
    }
    body_.pack_start(
        *optionCard(
            "recovery-option-reset", "view-refresh-symbolic", texts.recoveryOptionResetTitle(),
            offerReset ? texts.recoveryOptionResetBody() + "\n\n" + texts.recoveryResetWaitNote()
                       : texts.recoveryNotOwner(),
            false, reset),
        false, false);
    addLine(body_, texts.recoveryOptionsFootnote(), ui::TextStyle::caption,
            "recovery-options-footnote");
    body_.show_all();
}

// ---- Confirmation

RecoveryResetConfirmScreen::RecoveryResetConfirmScreen(RecoveryScreensContext context,
                                                       std::string velmarin, bool nothingToAsk,
                                                       std::optional<net::Url> operatorUrl)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      context_(context),
      velmarin_(std::move(velmarin)),
      nothingToAsk_(nothingToAsk),
      operatorUrl_(std::move(operatorUrl)),
      body_(Gtk::ORIENTATION_VERTICAL, 12) {
    set_name("recovery-reset-confirm-screen");
    pack_start(*Gtk::manage(new ui::AppBar(context_.texts->recoveryOptionResetTitle())), false,
               false);
    body_.set_border_width(24);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(body_);
    pack_start(*scroller, true, true);
    // Comes last, as show() fills body_, which is already in its place by then.
    subscription_.emplace(context_.providers->listen(
        recoveryNotifierProvider,
        [this](const RecoveryState*, const RecoveryState& next) { show(next); }, true));
}

// Asked anew on every call and not stored, because the provider's value may appear or change while
// the page is open.
std::optional<net::Url> RecoveryResetConfirmScreen::operatorUrl() const {
    if (operatorUrl_) return operatorUrl_;
    return context_.providers->read(recoveryOperatorUrlProvider);
}

RecoveryNotifier& RecoveryResetConfirmScreen::flow() {
    return *context_.providers->read(recoveryNotifierProvider.notifier());
}

// Each state redraws the whole body. The last branch takes every alternative not named above it,
// so one newly added to RecoveryState would show the finished page until it gets a branch here.
void RecoveryResetConfirmScreen::show(const RecoveryState& state) {
    clearChildren(body_);
    if (std::holds_alternative<RecoveryIdle>(state)) {
        confirm(std::nullopt);
    } else if (const auto* failed = std::get_if<RecoveryFailed>(&state)) {
        confirm(failed->error);
    } else if (std::holds_alternative<RecoveryRunning>(state)) {
        auto* spinner = Gtk::manage(new Gtk::Spinner());
        spinner->set_name("recovery-running");
        spinner->start();
        body_.pack_start(*spinner, false, false);
        auto* text = addLine(body_, context_.texts->recoveryResetting(), ui::TextStyle::body);
        text->set_xalign(0.5);
    } else if (const auto* w = std::get_if<RecoveryWaiting>(&state)) {
        waiting(*w);
    } else if (const auto* n = std::get_if<RecoveryResetNotPaired>(&state)) {
        notPaired(*n);
    } else if (std::holds_alternative<RecoveryCancelled>(state)) {
        finished("recovery-cancelled", "", context_.texts->pendingResetStopped(), "");
    } else {
        finished("recovery-done", context_.texts->recoveryDoneTitle(),
                 context_.texts->recoveryDoneBody(), "recovery-done-body");
    }
    body_.show_all();
}

// Draws the form for the idle state, without an error, and again after a failure, with one; the
// same button then starts another try.
void RecoveryResetConfirmScreen::confirm(const std::optional<RecoveryError>& error) {
    const auto& texts = *context_.texts;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->set_name("recovery-confirm");
    if (nothingToAsk_)
        addLine(*box, texts.recoveryNothingToAsk(), ui::TextStyle::body,
                "recovery-confirm-nothing-to-ask");
    addLine(*box, texts.recoveryBeforeYouDo(), ui::TextStyle::body);
    // First the widget name, then the shown text; the loop below relies on that order.
    const std::pair<std::string, std::string> consequences[] = {
        {"consequence-empty", texts.recoveryConsequenceEmpty()},
        {"consequence-other-devices", texts.recoveryConsequenceOtherDevices()},
        {"consequence-sign-out", texts.recoveryConsequenceSignOut()},
        {"consequence-notice", texts.recoveryConsequenceNotice()},
    };
    for (const auto& [name, text] : consequences)
        addLine(*box, "•  " + text, ui::TextStyle::body, name);
    if (error) {
        std::string text;
        // There is no default: a RecoveryError value without a case leaves the text empty, and an
        // empty danger line is added.
        switch (*error) {
            case RecoveryError::signIn:
                text = texts.recoveryErrorSignIn();
                break;
            case RecoveryError::rateLimited:
                text = texts.recoveryErrorRateLimited();
                break;
            case RecoveryError::unsupported:
                text = texts.recoveryErrorUnsupported();
                break;
            case RecoveryError::notOwner:
                text = texts.recoveryNotOwner();
                break;
            case RecoveryError::generic:
                text = texts.pendingResetFailed();
                break;
        }
        addLine(*box, text, ui::TextStyle::danger, "recovery-error");
    }
    // The counterpart of the nothingToAsk_ test above: either the explanation or the wait note
    // appears, never both.
    if (!nothingToAsk_)
        addLine(*box, texts.recoveryResetWaitNote(), ui::TextStyle::caption,
                "recovery-confirm-wait");
    addLine(*box, texts.recoverySignInNote(), ui::TextStyle::caption);
    auto* action = ui::makeButton(texts.recoverySignInAndReset(), ui::ButtonStyle::filled,
                                  "recovery-confirm-action");
    action->set_halign(Gtk::ALIGN_START);
    // The button's state is fixed at drawing time, while the handler asks for the URL again, so a
    // URL lost meanwhile means the click does nothing.
    const auto url = operatorUrl();
    action->set_sensitive(url.has_value());
    action->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        if (const auto u = operatorUrl()) async::detach(flow().reset(velmarin_, *u), "reset");
    });
    box->pack_start(*action, false, false);
    body_.pack_start(*box, false, false);
}

void RecoveryResetConfirmScreen::waiting(const RecoveryWaiting& state) {
    const auto& texts = *context_.texts;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->set_name("recovery-waiting");
    // Deciding takes both an enrollment and a host URL. With an enrollment but no URL, canDecide
    // is false, and the page shows the texts for others and no buttons.
    const auto url = state.enrollmentId ? operatorUrl() : std::nullopt;
    const bool canDecide = url.has_value();
    const std::string date = recoveryDateText(state.scheduledFor, texts);
    auto* clock = icon("alarm-symbolic");
    clock->set_halign(Gtk::ALIGN_START);
    box->pack_start(*clock, false, false);
    addLine(*box, canDecide ? texts.recoveryWaitingCanDecide() : texts.recoveryWaitingOthers(),
            ui::TextStyle::headline, "recovery-waiting-title");
    addLine(
        *box,
        canDecide ? texts.recoveryScheduledCanDecide(date) : texts.recoveryScheduledOthers(date),
        ui::TextStyle::body, "recovery-scheduled-body");
    addLine(*box, texts.pendingResetPasswordHint(), ui::TextStyle::caption);
    // Outside the canDecide block, so a recorded approval is shown even where the buttons are not.
    if (state.approval)
        addLine(*box, texts.pendingResetApprovalRecorded(date), ui::TextStyle::body,
                "recovery-approval-recorded");
    if (canDecide) {
        // A failed decision keeps the waiting page and its buttons, so it can be tried again.
        if (state.decisionFailed)
            addLine(*box, texts.pendingResetFailed(), ui::TextStyle::danger,
                    "recovery-decision-failed");
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        auto* approve = ui::makeButton(texts.pendingResetApprove(), ui::ButtonStyle::filled,
                                       "recovery-waiting-approve");
        auto* cancel = ui::makeButton(texts.pendingResetCancel(), ui::ButtonStyle::outlined,
                                      "recovery-waiting-cancel");
        // Copied into the handlers, because url is a local that ends with this call; both buttons
        // act on the host known when the page was drawn.
        const net::Url u = *url;
        approve->signal_clicked().connect([this, u] {
            async::DrainOnExit drain;
            async::detach(flow().approvePending(velmarin_, u), "approve");
        });
        cancel->signal_clicked().connect([this, u] {
            async::DrainOnExit drain;
            async::detach(flow().cancelPending(velmarin_, u), "cancel");
        });
        row->pack_start(*approve, false, false);
        row->pack_start(*cancel, false, false);
        box->pack_start(*row, false, false);
    }
    body_.pack_start(*box, false, false);
}

// Its button calls retryPairing() where the form's calls reset(); both need the same host URL.
void RecoveryResetConfirmScreen::notPaired(const RecoveryResetNotPaired& state) {
    const auto& texts = *context_.texts;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->set_name("recovery-reset-not-paired");
    auto* broken = icon("network-error-symbolic");
    broken->set_halign(Gtk::ALIGN_START);
    box->pack_start(*broken, false, false);
    addLine(*box, texts.recoveryNotPairedTitle(), ui::TextStyle::headline);
    addLine(*box, texts.recoveryNotPairedBody(), ui::TextStyle::body, "recovery-not-paired-body");
    if (state.message)
        addLine(*box, *state.message, ui::TextStyle::caption, "recovery-not-paired-detail");
    auto* action = ui::makeButton(texts.recoveryConnect(), ui::ButtonStyle::filled,
                                  "recovery-not-paired-action");
    action->set_halign(Gtk::ALIGN_START);
    action->set_sensitive(operatorUrl().has_value());
    action->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        if (const auto u = operatorUrl())
            async::detach(flow().retryPairing(velmarin_, *u), "retry pairing");
    });
    box->pack_start(*action, false, false);
    body_.pack_start(*box, false, false);
}

// Shared by the two ends of the flow. An empty title leaves out the check mark and headline, as
// for the cancelled page. The name "recovery-done" gives "recovery-done-continue" for the button.
void RecoveryResetConfirmScreen::finished(const std::string& name, const std::string& title,
                                          const std::string& body, const std::string& bodyName) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->set_name(name);
    if (!title.empty()) {
        auto* check = icon("emblem-ok-symbolic");
        check->set_halign(Gtk::ALIGN_START);
        box->pack_start(*check, false, false);
        addLine(*box, title, ui::TextStyle::headline);
    }
    addLine(*box, body, ui::TextStyle::body, bodyName);
    auto* action = ui::makeButton(context_.texts->recoveryContinue(), ui::ButtonStyle::filled,
                                  name + "-continue");
    action->set_halign(Gtk::ALIGN_START);
    // popToFirst() may remove this page while its handler runs, so the handler holds a copy of the
    // router pointer and doesn't go through this.
    router::Router* router = context_.router;
    action->signal_clicked().connect([router] {
        async::DrainOnExit drain;
        router->popToFirst();
    });
    box->pack_start(*action, false, false);
    body_.pack_start(*box, false, false);
}

}  // namespace velmarin::recovery
