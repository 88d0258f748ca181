/*
 * Takes a join request, from the pending list or from a code, to a decision. showJoinRequestSheet
 * finds the listed request, holds it against the code's key and opens the sheet. The sheet reads
 * the person's role, the root key and the decision state from providers, lets joinSheetFace choose
 * what to show and draws that. Its buttons just start a decision; the new state comes back through
 * the listener, where joinOutcome gives the message and whether to close. Redrawing and closing
 * both wait for an idle turn, so no widget is destroyed inside its own handler.
 */
#include "app/features/settings/join_request_sheet.h"

#include <crypto_core/secure_bytes.h>

#include <type_traits>

#include "app/features/settings/device_groups.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/url.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {
namespace {

const log::Logger kLog("join-sheet");

// Without a host the text is dropped, so callers need not check first. The future is detached:
// nobody here waits for the snack bar.
void tell(ui::ViewHost* host, const std::string& text) {
    if (host == nullptr) return;
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(host->showSnackBar(std::move(spec)), "join request message");
}

// The listed key is a vector of whatever length the request carried, so the size is settled first:
// 31 or 33 bytes give false, and the comparison sees two spans of 32.
bool sameKey(const std::array<uint8_t, 32>& code, const std::vector<uint8_t>& listed) {
    return listed.size() == code.size() &&
           crypto::constantTimeEqual(crypto::ByteSpan(code.data(), code.size()),
                                     crypto::ByteSpan(listed.data(), listed.size()));
}

}  // namespace

// codeKey stays empty, since a listed request brings no code; a caller that has one must put it
// back afterwards.
JoinRequestSubject JoinRequestSubject::fromPending(const std::string& velmarin,
                                                   const data::PendingDeviceJoinRequest& request) {
    JoinRequestSubject s;
    s.velmarin = velmarin;
    s.requestId = request.requestId;
    s.deviceLabel = request.deviceLabel;
    s.publicKey = request.publicKey;
    s.createdAt = request.createdAt;
    s.expiresAt = request.expiresAt;
    s.delegationAsk = request.delegationAsk;
    s.isAgent = request.isAgent();
    s.isRenewal = request.isRenewal();
    return s;
}

// A code knows no label, times or flags, so these keep their defaults and the sheet shows the text
// for a bare code. The key is stored twice: as publicKey like any subject's, and as codeKey, which
// marks the subject as coming from a code.
JoinRequestSubject JoinRequestSubject::fromOffer(const models::DeviceJoinOffer& offer) {
    JoinRequestSubject s;
    s.velmarin = offer.address;
    s.requestId = offer.requestId;
    s.publicKey.assign(offer.requesterKey.begin(), offer.requesterKey.end());
    s.codeKey = offer.requesterKey;
    return s;
}

// Returns a changed copy; the subject it is called on keeps its old expiry, so the result must be
// assigned.
JoinRequestSubject JoinRequestSubject::withExpiry(jsonkit::DateTime expiresAt) const {
    JoinRequestSubject s = *this;
    s.expiresAt = expiresAt;
    return s;
}

// Renewal is tested before agent, so a request that is both gets the renewal title and body.
JoinSheetFace joinSheetFace(const l10n::AppLocalizations& texts, const JoinRequestSubject& subject,
                            bool owner, bool holdsRoot, bool waiting, bool running) {
    const std::string locale = texts.localeName();
    JoinSheetFace face;
    if (subject.isRenewal) {
        face.title = texts.joinRenewTitle(subject.deviceLabel);
        face.body = texts.joinRenewBody();
    } else if (subject.isAgent) {
        face.title = texts.joinAgentTitle();
        face.body = texts.joinAgentBody(subject.deviceLabel, subject.velmarin);
    } else {
        face.title = texts.joinDeviceTitle();
        // The fuller text needs the label and the creation time together; a label without
        // createdAt still falls back to the text that names the velmarin alone.
        face.body = !subject.deviceLabel.empty() && subject.createdAt
                        ? texts.joinDeviceBodyLabel(subject.deviceLabel, subject.velmarin,
                                                    formatDateTime(*subject.createdAt, locale))
                        : texts.joinDeviceBodyCode(subject.velmarin);
    }
    // One note at most: an agent or a renewal that also asks for delegation gets the agent note,
    // not the delegation one.
    if (subject.isAgent || subject.isRenewal)
        face.agentNote = texts.joinAgentNote();
    else if (subject.delegationAsk)
        face.delegationNote = texts.joinDelegationNote();
    if (subject.expiresAt)
        face.expires = texts.joinExpires(formatDateTime(*subject.expiresAt, locale));
    face.waiting = waiting || running;
    face.sending = running;
    // Leaving here keeps the buttons and the no-root note off the face, so a running decision
    // cannot be started twice and no one is told about a missing key before the answer is in. With
    // waiting true and running false there is a spinner but no sending text.
    if (face.waiting) return face;
    // An owner with the root key may approve or decline, an owner without it gets the note and may
    // still decline, and anyone else gets the note alone.
    if (owner) {
        if (holdsRoot)
            face.approveLabel = subject.isRenewal ? texts.joinRenew() : texts.joinApprove();
        else
            face.noRootNote = true;
        face.decline = true;
    } else {
        face.noRootNote = true;
    }
    return face;
}

// Close is true where nothing is left to decide: approved, declined, gone or a key mismatch. The
// other failures leave the sheet open, and its buttons return because the state is no longer
// running. A state that is neither decided nor failed gives none.
std::optional<JoinOutcome> joinOutcome(const l10n::AppLocalizations& texts,
                                       const JoinRequestSubject& subject,
                                       const providers::DeviceJoinDecideState& state) {
    using providers::DeviceJoinDecideFailure;
    if (std::holds_alternative<providers::DecideApproved>(state))
        return JoinOutcome{true, texts.joinApproved()};
    if (std::holds_alternative<providers::DecideDeclined>(state))
        return JoinOutcome{true, texts.joinDeclined()};
    const auto* failed = std::get_if<providers::DecideFailed>(&state);
    if (failed == nullptr) return std::nullopt;
    switch (failed->failure) {
        case DeviceJoinDecideFailure::foreignVelmarin:
            return JoinOutcome{false, texts.joinForeignVelmarin(subject.velmarin)};
        case DeviceJoinDecideFailure::noRootKey:
            return JoinOutcome{false, texts.joinNoRootKey()};
        case DeviceJoinDecideFailure::unsupportedDevice:
            return JoinOutcome{false, texts.joinUnsupported()};
        case DeviceJoinDecideFailure::gone:
            return JoinOutcome{true, texts.joinNoLongerOpen()};
        case DeviceJoinDecideFailure::network:
            return JoinOutcome{false, texts.joinNetwork()};
        case DeviceJoinDecideFailure::keyMismatch:
            return JoinOutcome{true, texts.joinKeyMismatch()};
    }
    // A failure without a case above changes nothing on the sheet.
    return std::nullopt;
}

// Context and subject are taken by value, so they last across the waits below. The container and
// the host inside the context are plain pointers and must outlive the call or be covered by
// stillShown.
async::Future<void> showJoinRequestSheet(JoinSheetContext context, JoinRequestSubject subject) {
    state::ProviderContainer& p = *context.providers;
    const auto session = providers::activeSessionOf(p);
    if (!session) co_return;
    if (!models::isOwnVelmarin(subject.velmarin, session->velmarin)) {
        tell(context.host, context.texts.joinForeignVelmarin(subject.velmarin));
        co_return;
    }
    auto pending = p.read(providers::pendingJoinRequestsProvider.notifier());
    auto found = pending->withKey(subject.requestId);
    // The list may be older than the request, as when a code has just been scanned, so a miss
    // earns one refresh before the request counts as not listed.
    if (!found) {
        auto refreshing = pending->refresh();
        co_await refreshing;
        // The asking screen may have closed during the wait; the host must not be touched before
        // this is asked again.
        if (!context.stillShown()) co_return;
        found =
            p.read(providers::pendingJoinRequestsProvider.notifier())->withKey(subject.requestId);
    }
    if (found) {
        // A code names the key its device holds; a host listing another one
        // would get the seed sealed to itself.
        if (subject.codeKey && !sameKey(*subject.codeKey, found->publicKey)) {
            kLog.warning("join: the listed key differs from the code's; no sheet");
            tell(context.host, context.texts.joinKeyMismatch());
            co_return;
        }
        // fromPending replaces the whole subject, so the code's key is saved before and restored
        // after. The publicKey written from it equals the listed one, as the check above has
        // shown.
        const auto codeKey = subject.codeKey;
        subject = JoinRequestSubject::fromPending(session->velmarin, *found);
        if (codeKey) {
            subject.codeKey = codeKey;
            subject.publicKey.assign(codeKey->begin(), codeKey->end());
        }
    } else {
        // Not listed even after the refresh, so the request's own status is asked. A status that
        // is no longer pending ends with a message and no sheet. One that cannot be read stays
        // empty and is not taken for closed: the sheet opens with what the code told, without an
        // expiry.
        std::optional<data::DeviceJoinStatus> status;
        if (const auto url = net::Url::parse(session->operatorBaseUrl)) {
            auto api = p.read(providers::deviceJoinApiFactoryProvider)(*url);
            try {
                auto reading = api->read(subject.requestId);
                status = co_await reading;
            } catch (const std::exception& e) {
                kLog.info("join: the request's status could not be read", e.what());
            }
            // Reached after a failed read too, since the catch above does not leave the block.
            api->close();
        }
        if (!context.stillShown()) co_return;
        if (status && !status->isPending()) {
            tell(context.host, context.texts.joinNoLongerOpen());
            co_return;
        }
        if (status && status->expiresAt) subject = subject.withExpiry(*status->expiresAt);
    }
    // Checked before the sheet is made: a managed widget that no container takes would be left
    // without an owner.
    if (context.host == nullptr) co_return;
    auto* sheet = Gtk::make_managed<JoinRequestSheet>(context, subject);
    auto closing = context.host->showBottomSheet(*sheet, "join-request");
    co_await closing;
}

JoinRequestSheet::JoinRequestSheet(JoinSheetContext context, JoinRequestSubject subject)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      context_(std::move(context)),
      subject_(std::move(subject)) {
    set_name("join-request-body");
    set_border_width(24);
    auto& p = *context_.providers;
    decideSub_ = p.listen(providers::deviceJoinDecideProvider,
                          [this](const providers::DeviceJoinDecideState* previous,
                                 const providers::DeviceJoinDecideState& next) {
                              // An equal state announced again is dropped, so one failure does not
                              // show its message twice.
                              if (previous != nullptr && *previous == next) return;
                              decided(next);
                              scheduleRebuild();
                          });
    // The role and the root key may still be loading when the sheet opens; the buttons appear once
    // these listeners bring a redraw.
    auto again = [this](const auto*, const auto&) { scheduleRebuild(); };
    rootSub_ = p.listen(providers::holdsRootKeyProvider, again);
    meSub_ = p.listen(providers::meProvider, again);
    rebuild();
}

// Disarms a closing that decided() has queued, which would otherwise reach the host after this
// sheet is gone.
JoinRequestSheet::~JoinRequestSheet() {
    *alive_ = false;
}

void JoinRequestSheet::scheduleRebuild() {
    rebuild_.schedule();
}

void JoinRequestSheet::decided(const providers::DeviceJoinDecideState& state) {
    const auto outcome = joinOutcome(context_.texts, subject_, state);
    if (!outcome) return;
    tell(context_.host, outcome->message);
    if (!outcome->close || context_.host == nullptr) return;
    // Closing destroys this sheet: not from inside its own listener.
    std::weak_ptr<bool> alive = alive_;
    // The callback captures the host and the weak flag instead of this, so it can run after the
    // sheet's end and find that out.
    ui::ViewHost* host = context_.host;
    Glib::signal_idle().connect_once([alive, host] {
        if (auto a = alive.lock(); a && *a) host->closeSheet();
    });
}

// Reads the providers afresh instead of using what a listener was handed, so several changes
// before one idle turn end in one drawing of the latest state.
void JoinRequestSheet::rebuild() {
    auto& p = *context_.providers;
    const auto me = p.read(providers::meProvider);
    const auto root = p.read(providers::holdsRootKeyProvider);
    const auto decision = p.read(providers::deviceJoinDecideProvider);
    // Two layers to look through: the provider may have no value yet, and the value itself may be
    // empty. Both count as not an owner.
    const bool owner =
        me.valueOrNull() && *me.valueOrNull() && (*me.valueOrNull())->role == "owner";
    const bool holds = root.valueOrNull() && *root.valueOrNull();
    // Loading counts as waiting just while there is no value, so a reload that keeps the earlier
    // one leaves the buttons in place.
    const bool waiting =
        (me.isLoading() && !me.hasValue()) || (root.isLoading() && !root.hasValue());
    const auto face = joinSheetFace(context_.texts, subject_, owner, holds, waiting,
                                    std::holds_alternative<providers::DecideRunning>(decision));

    // The box is managed, so removing it destroys its labels and buttons as well; a click handler
    // must therefore not call this directly.
    if (content_ != nullptr) remove(*content_);
    content_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    auto line = [this](const std::string& text, ui::TextStyle style, const std::string& name) {
        auto* label = ui::makeLabel(text, style, name);
        label->set_line_wrap(true);
        label->set_xalign(0);
        label->set_max_width_chars(60);
        content_->pack_start(*label, false, false);
        return label;
    };
    line(face.title, ui::TextStyle::title, "join-request-sheet");
    line(face.body, ui::TextStyle::body, "join-request-sheet-body");
    if (face.agentNote) line(*face.agentNote, ui::TextStyle::bodyMuted, "join-request-agent-note");
    if (face.delegationNote)
        line(*face.delegationNote, ui::TextStyle::bodyMuted, "join-request-delegation-note");
    if (face.expires) line(*face.expires, ui::TextStyle::caption, "join-request-expires");

    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    if (face.waiting) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("join-request-waiting");
        spinner->set_size_request(18, 18);
        spinner->start();
        actions->pack_start(*spinner, false, false);
        if (face.sending) {
            auto* sending = ui::makeLabel(context_.texts.joinSending(), ui::TextStyle::bodyMuted,
                                          "join-request-sending");
            actions->pack_start(*sending, false, false);
        }
    }
    if (face.noRootNote) {
        // A note without a decline button comes from the non-owner branch alone, so decline tells
        // the two cases apart; the text is the same and the widget name differs.
        const bool owner = face.decline;
        auto* note = ui::makeLabel(context_.texts.joinNoRoot(), ui::TextStyle::bodyMuted,
                                   owner ? "join-request-no-root" : "join-request-sub-user");
        note->set_line_wrap(true);
        actions->pack_start(*note, true, true);
    }
    if (!face.approveLabel.empty()) {
        auto* approve =
            ui::makeButton(face.approveLabel, ui::ButtonStyle::filled, "join-request-approve");
        approve->signal_clicked().connect([this] {
            auto& pc = *context_.providers;
            std::optional<crypto::X25519Public> offerKey;
            // Set for a subject that came from a code; one opened from the list passes none beside
            // its listed publicKey.
            if (subject_.codeKey) offerKey = *subject_.codeKey;
            async::detach(
                pc.read(providers::deviceJoinDecideProvider.notifier())
                    ->approve(subject_.velmarin, subject_.delegationAsk, subject_.deviceLabel,
                              subject_.publicKey, subject_.requestId, offerKey),
                "join approval");
        });
        // pack_end fills from the end, so approve, packed first, stands outermost and decline
        // inside it.
        actions->pack_end(*approve, false, false);
    }
    if (face.decline) {
        auto* decline = ui::makeButton(context_.texts.joinDecline(), ui::ButtonStyle::outlined,
                                       "join-request-decline");
        decline->signal_clicked().connect([this] {
            async::detach(context_.providers->read(providers::deviceJoinDecideProvider.notifier())
                              ->decline(subject_.requestId),
                          "join decline");
        });
        actions->pack_end(*decline, false, false);
    }
    content_->pack_start(*actions, false, false);
    pack_start(*content_, false, false);
    // Children added to a sheet already on screen stay hidden until shown, so each redraw has to
    // show its new box.
    content_->show_all();
}

}  // namespace velmarin::settings
