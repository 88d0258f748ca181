/*
 * Keeps one shell session connected: it makes the handshake, has the user unlock when the session
 * asks for it, passes host events on and replaces lost legs until it ends, is detached or gives
 * up. An API call yields a leg id, attachLeg() listens to that leg, and its records go through the
 * session, which must be ready before anything is sealed. Failures meet in loss(), refusal() or
 * end(), and the first two lead to a timed retry. Coroutines hold the object alive and check
 * stopped() after waiting, since the state may have changed meanwhile.
 */
#include "app/features/shells/protocol/shell_connection.h"

#include <algorithm>

#include "app/storage/device_id_store.h"
#include "crypto_core/encoding.h"
#include "toolkit/log/logger.h"

namespace velmarin::shells {

namespace {

const log::Logger kLog("velmarin.shells.connection");

using jsonkit::Value;

Value message(const char* type) {
    Value m = Value::object();
    m["type"] = type;
    return m;
}

Value resizeMessage(int cols, int rows) {
    Value m = message("resize");
    m["cols"] = cols;
    m["rows"] = rows;
    return m;
}

// The library's name of a status; a rejected record outside a handshake is
// dropped before it gets here.
std::string detailOf(int code, bool finishing) {
    // Outside a handshake this code has no name of its own to show, so a caller that still gets
    // here, such as unlock(), reports an internal error.
    if (code == 5 && !finishing) return "shell_internal";
    return std::string(ffi::ShellProtoException::nameOf(code));
}

// Chooses the backoff only: a close reason outside this list still leads to a retry, but on the
// separate backoff for unknown causes.
bool knownCloseReason(const std::string& reason) {
    static const char* const known[] = {
        "lifetime",  "idle",     "peer_gone", "shutdown",
        "displaced", "protocol", "closed",    "shell_resume_expired"};
    return std::any_of(std::begin(known), std::end(known),
                       [&](const char* k) { return reason == k; });
}

}  // namespace

std::string_view nameOf(ShellLinkState state) {
    switch (state) {
        case ShellLinkState::connecting:
            return "connecting";
        case ShellLinkState::unlocking:
            return "unlocking";
        case ShellLinkState::live:
            return "live";
        case ShellLinkState::reconnecting:
            return "reconnecting";
        case ShellLinkState::detached:
            return "detached";
        case ShellLinkState::ended:
            return "ended";
    }
    return "ended";
}

std::string_view nameOf(ShellEndReason reason) {
    switch (reason) {
        case ShellEndReason::deviceRevoked:
            return "deviceRevoked";
        case ShellEndReason::hostStopped:
            return "hostStopped";
        case ShellEndReason::hostRevoked:
            return "hostRevoked";
        case ShellEndReason::hostDisabled:
            return "hostDisabled";
        case ShellEndReason::exited:
            return "exited";
        case ShellEndReason::sessionEnded:
            return "sessionEnded";
        case ShellEndReason::unlockDeclined:
            return "unlockDeclined";
        case ShellEndReason::refused:
            return "refused";
        case ShellEndReason::unreachable:
            return "unreachable";
    }
    return "refused";
}

// Sorts codes from leg closes, host error messages and API refusals alike. A value means that
// trying again will not help, though callers may treat a few differently; none leaves the choice
// to the caller. "unlinked" gives hostRevoked, while "idle" gives none and leads to a retry.
std::optional<ShellEndReason> finalReasonOf(std::string_view code) {
    if (code == "device_revoked" || code == "unauthorized") return ShellEndReason::deviceRevoked;
    if (code == "shell_host_stopping" || code == "host_stopped") return ShellEndReason::hostStopped;
    if (code == "host_revoked" || code == "unlinked") return ShellEndReason::hostRevoked;
    if (code == "shell_host_disabled" || code == "not_enabled") return ShellEndReason::hostDisabled;
    if (code == "session_ended" || code == "shell_session_ended")
        return ShellEndReason::sessionEnded;
    static const char* const refused[] = {
        "shell_caller_not_eligible", "shell_device_not_introduced", "shell_presence_required",
        "shell_handshake_failed",    "shell_profile_unknown",       "shell_profile_invalid",
        "shell_session_limit",       "shell_viewer_limit"};
    for (const char* r : refused)
        if (code == r) return ShellEndReason::refused;
    return std::nullopt;
}

std::string newShellSessionId() {
    return crypto::randomUuidV4();
}

// The object has to be owned by a shared_ptr, because its timers and coroutines rely on
// weak_from_this() and shared_from_this(); the Private argument keeps construction behind this
// call.
std::shared_ptr<ShellConnection> ShellConnection::create(Options options) {
    return std::make_shared<ShellConnection>(Private{}, std::move(options));
}

// Members are initialised in the order of their declaration, so clock_ has to be declared before
// started_, which reads it. The session must not be null, as even dispose() calls it.
ShellConnection::ShellConnection(Private, Options o)
    : api_(std::move(o.api)),
      legs_(std::move(o.legs)),
      hostName_(std::move(o.hostName)),
      hostEnabled_(std::move(o.hostEnabled)),
      signer_(std::move(o.signer)),
      presenceScope_(std::move(o.presenceScope)),
      prompt_(std::move(o.prompt)),
      session_(std::move(o.session)),
      clock_(o.clock ? std::move(o.clock) : async::Clock::system()),
      started_(clock_->now()) {}

ShellConnection::~ShellConnection() {
    // By now no weak pointer to this object can be locked, so a late timer or leg callback does
    // nothing.
    dispose();
}

uint64_t ShellConnection::nowMs() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started_).count();
    // Never backwards, whatever the wall clock does.
    lastMs_ = std::max(lastMs_, static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)));
    return lastMs_;
}

// Detached counts as stopped although it can be left again through reattach(); late answers must
// not revive a link that the user has put aside.
bool ShellConnection::stopped() const {
    return disposed_ || state_.value() == ShellLinkState::ended ||
           state_.value() == ShellLinkState::detached;
}

bool ShellConnection::isTypist() const {
    // Before the first roles message, or while no one types, this is false, so input is refused
    // locally.
    const auto& r = roles_.value();
    return r && r->typist && *r->typist == session_->target().device;
}

// ---- opening and attaching ------------------------------------------------

async::Future<void> ShellConnection::open(int cols, int rows) {
    return start("open", cols, rows);
}

async::Future<void> ShellConnection::attach(int cols, int rows) {
    return start("attach", cols, rows);
}

async::Future<void> ShellConnection::reattach() {
    if (disposed_ || state_.value() != ShellLinkState::detached)
        return async::Future<void>::ready();
    // Uses the last size given, which resize() records even while the link is detached.
    return start("attach", cols_, rows_);
}

async::Future<void> ShellConnection::start(std::string action, int cols, int rows) {
    // Holds the object until the coroutine finishes, as the caller may drop its own pointer during
    // a wait.
    auto keep = shared_from_this();
    // An ended link stays ended, but a detached one may start again.
    if (disposed_ || state_.value() == ShellLinkState::ended) co_return;
    cols_ = cols;
    rows_ = rows;
    state_.set(ShellLinkState::connecting);
    const Bytes msg1 = session_->begin(action, cols, rows);
    const Mode mode = action == "open" ? Mode::open : Mode::reattach;
    try {
        if (mode == Mode::open) {
            async::Future<OpenedSession> opening = api_->open(
                cols, hostName_, msg1, session_->target().profileId, rows, session_->sessionId());
            OpenedSession opened = co_await opening;
            if (stopped()) co_return;
            // The session id is chosen on this side and used in every later call, so an answer
            // that names another session cannot be used.
            if (opened.session != session_->sessionId()) {
                end(ShellEndReason::refused, "session_id_not_accepted");
                co_return;
            }
            attachLeg(opened.leg);
        } else {
            async::Future<std::string> attaching = api_->attach(session_->sessionId(), msg1);
            std::string leg = co_await attaching;
            if (stopped()) co_return;
            attachLeg(leg);
        }
    } catch (const ShellsApiException& e) {
        // This is the first call, so a code nobody knows ends the link here, while the same code
        // during a retry only causes another wait.
        refusal(e, mode, true);
    }
}

void ShellConnection::attachLeg(const std::string& legId) {
    // The old leg goes first, so that two legs never feed the same session.
    closeLeg();
    legId_ = legId;
    leg_ = legs_(legId);
    // The leg subscription and the timer belong to this object; capturing a shared pointer in them
    // would form a cycle and keep it alive for good.
    std::weak_ptr<ShellConnection> weak = weak_from_this();
    legEvents_ = leg_->events().listen([weak](const LegEvent& event) {
        if (auto self = weak.lock()) self->onLegEvent(event);
    });
    // The timer runs on across reconnects, so it is started only when end() or detach() has
    // stopped it, or the first time.
    if (!tick_.isActive()) {
        tick_ = clock_->startPeriodic(kShellTick, [weak] {
            if (auto self = weak.lock()) self->tick();
        });
    }
}

void ShellConnection::closeLeg() {
    // Listening stops before the close, so that a close made here is not taken for a lost link.
    legEvents_.cancel();
    if (leg_) leg_->close();
    leg_.reset();
}

// ---- leg events and records -----------------------------------------------

void ShellConnection::onLegEvent(const LegEvent& event) {
    if (stopped()) return;
    if (const auto* r = std::get_if<LegRecord>(&event)) {
        onRecord(r->bytes);
    } else if (const auto* c = std::get_if<LegClosed>(&event)) {
        const auto reason = finalReasonOf(c->reason);
        if (!reason) {
            loss(c->reason, false, !knownCloseReason(c->reason));
        } else if (*reason == ShellEndReason::hostDisabled) {
            // The claim that the host is disabled is checked with disabledCheck() before it ends
            // the link.
            loss(c->reason, true, false);
        } else if (*reason == ShellEndReason::hostStopped ||
                   *reason == ShellEndReason::sessionEnded) {
            // These two are final even in the middle of a resume, where the other final reasons
            // still get a second try.
            end(*reason, c->reason);
        } else if (session_->handshakeInFlight() && session_->resumable()) {
            // The refusal may concern only this resume attempt. With "shell_handshake_failed",
            // loss() picks the fallback resume; without anything to resume from, the same reason
            // ends the link.
            loss(c->reason, false, false);
        } else {
            end(*reason, c->reason);
        }
    } else if (const auto* l = std::get_if<LegLost>(&event)) {
        loss(l->reason, false, false);
    }
}

void ShellConnection::onRecord(const Bytes& record) {
    // While a handshake is in flight, the next record is taken as its second message, not as host
    // output.
    if (session_->handshakeInFlight()) {
        ShellSession::Finished finished;
        try {
            finished = session_->finish(record, nowMs());
        } catch (const ffi::ShellProtoException& e) {
            end(ShellEndReason::refused, detailOf(e.code(), true));
            return;
        } catch (const std::exception& e) {
            kLog.warning(std::string("message 2 could not be read: ") + e.what());
            end(ShellEndReason::refused, "shell_internal");
            return;
        }
        // No unlock is asked for, so the session is usable at once; the records that finish() made
        // go out before the link is announced as live.
        if (finished.first == FirstRecord::none) {
            for (auto& r : finished.records)
                if (leg_) leg_->send(std::move(r));
            becomeLive();
            return;
        }
        state_.set(ShellLinkState::unlocking);
        // The prompt may stay open for long, so it runs on its own. The new generation makes a
        // signature from an earlier prompt worthless.
        async::detach(unlock(++unlockGeneration_), "shell unlock");
        return;
    }

    // Taken before receive(), which can make the session ready; only that change, and not each
    // later record, calls becomeLive().
    const bool wasReady = session_->ready();
    ShellSession::Received received;
    try {
        received = session_->receive(record, nowMs());
    } catch (const ffi::ShellProtoException& e) {
        // The record is ignored and the link goes on, while any other protocol failure ends it.
        if (e.code() == 5) return;
        end(ShellEndReason::refused, detailOf(e.code(), false));
        return;
    } catch (const jsonkit::TypeError& e) {
        // An ill-typed field leaves a gap every later chunk would wait behind.
        kLog.warning(std::string("a host message was ill-typed: ") + e.what());
        end(ShellEndReason::refused, "shell_message_malformed");
        return;
    } catch (const jsonkit::FormatError& e) {
        kLog.warning(std::string("a host message was malformed: ") + e.what());
        end(ShellEndReason::refused, "shell_message_malformed");
        return;
    } catch (const std::exception& e) {
        kLog.warning(std::string("a host record could not be handled: ") + e.what());
        end(ShellEndReason::refused, "shell_internal");
        return;
    }
    for (auto& r : received.replies)
        if (leg_) leg_->send(std::move(r));
    if (!wasReady && session_->ready()) becomeLive();
    for (auto& event : received.events) {
        // A listener called for an earlier event may have detached or disposed the link, and the
        // remaining events then no longer count.
        if (stopped()) return;
        if (auto* roles = std::get_if<ShellRoles>(&event)) {
            // The roles are updated before the event goes out, so its listeners already see the
            // new typist.
            roles_.set(*roles);
            events_.add(event);
        } else if (std::holds_alternative<ShellExit>(event)) {
            events_.add(event);
            // An exit after a host_stopping message is put down to the host, not to the program.
            end(hostStopping_ ? ShellEndReason::hostStopped : ShellEndReason::exited);
            return;
        } else if (std::holds_alternative<ShellHostStopping>(event)) {
            hostStopping_ = true;
            events_.add(event);
        } else if (auto* error = std::get_if<ShellError>(&event)) {
            const std::string code = error->code;
            events_.add(event);
            const auto reason = finalReasonOf(code);
            // An error that is not final is only passed on to the listeners, and the link carries
            // on.
            if (!reason) continue;
            if (*reason == ShellEndReason::hostDisabled) {
                loss(code, true, false);
            } else {
                end(*reason, code);
            }
            return;
        } else {
            events_.add(event);
        }
    }
}

// Has the user sign the session's presence message and sends the result as a record. The link
// turns live later, when a reply makes the session ready.
async::Future<void> ShellConnection::unlock(uint64_t generation) {
    auto keep = shared_from_this();
    Bytes statement;
    try {
        statement = session_->presenceMessage();
    } catch (const std::exception& e) {
        end(ShellEndReason::refused, "shell_internal");
        co_return;
    }
    const std::string action = session_->unlockAction().value_or("attach");
    const PresencePrompt prompt = prompt_ ? prompt_(action) : PresencePrompt{};
    Bytes signature;
    try {
        async::Future<Bytes> signing = signer_->sign(presenceScope_, statement, prompt);
        signature = co_await signing;
    } catch (const PresenceCancelled&) {
        if (!disposed_) end(ShellEndReason::unlockDeclined);
        co_return;
    } catch (const PresenceUnavailable& e) {
        if (!disposed_) end(ShellEndReason::refused, e.code());
        co_return;
    } catch (const std::exception& e) {
        // Without an answer the link would wait in unlocking for good.
        kLog.warning(std::string("the presence signer failed: ") + e.what());
        if (!disposed_) end(ShellEndReason::refused, "presence_failed");
        co_return;
    }
    // If the link is lost while prompt 1 is open and a new handshake opens prompt 2, the
    // generation is 2, and a signature from prompt 1 is dropped because it belongs to the old
    // handshake. Without a pending unlock action, nothing waits for a signature either.
    if (stopped() || generation != unlockGeneration_ || !session_->unlockAction()) co_return;
    try {
        Bytes record = session_->presence(signature, nowMs());
        if (leg_) leg_->send(std::move(record));
    } catch (const ffi::ShellProtoException& e) {
        end(ShellEndReason::refused, detailOf(e.code(), false));
    }
}

void ShellConnection::becomeLive() {
    // A working link starts the count afresh: the next loss gets the full time before giving up
    // and the shortest waits.
    lostSince_.reset();
    knownBackoff_ = kKnownBackoffStart;
    unknownBackoff_ = kUnknownBackoffStart;
    hostOffline_.set(false);
    state_.set(ShellLinkState::live);
    // Also asks when no roles have arrived yet, since isTypist() is false then.
    if (!isTypist()) async::detach(takeInput(), "shell take input");
}

void ShellConnection::tick() {
    if (stopped() || !session_->ready()) return;
    // One ack covers all output since the last one: with 3000 acknowledged and 5000 delivered, a
    // single message with offset 5000 goes out, however many chunks that was.
    if (session_->ackedOffset() < session_->deliveredOffset() && leg_) {
        Value ack = message("ack");
        ack["offset"] = session_->deliveredOffset();
        try {
            leg_->send(session_->seal({ack}, nowMs()));
        } catch (const std::exception&) {
            // Leaves the rekey check out for this tick only; the timer keeps running.
            return;
        }
    }
    try {
        if (auto rekey = session_->rekeyIfDue(nowMs()); rekey && leg_)
            leg_->send(std::move(*rekey));
    } catch (const std::exception&) {
    }
}

// ---- loss, retries and refusals ------------------------------------------

void ShellConnection::markLost() {
    // Keeps the time of the first loss, so failed retries do not extend the limit that
    // scheduleRetry() checks.
    if (!lostSince_) lostSince_ = nowMs();
}

// Closes the leg and picks the way back: resume if the session can, the fallback if a resume
// handshake was cut short, otherwise a fresh attach.
void ShellConnection::loss(const std::string& reason, bool saidDisabled, bool unknown) {
    if (stopped()) return;
    closeLeg();
    Mode mode;
    // Has to be asked before any new handshake begins, because the answer tells whether the loss
    // hit a running session or an unfinished attempt.
    if (session_->handshakeInFlight()) {
        if (session_->resumable()) {
            mode = Mode::fallback;
        } else if (reason == "shell_handshake_failed") {
            end(ShellEndReason::refused, reason);
            return;
        } else {
            mode = Mode::reattach;
        }
    } else {
        mode = session_->resumable() ? Mode::resume : Mode::reattach;
    }
    // disabledCheck() marks the loss and sets the state itself, so nothing is scheduled here.
    if (saidDisabled) {
        async::detach(disabledCheck(mode, reason), "shell disabled check");
        return;
    }
    markLost();
    state_.set(ShellLinkState::reconnecting);
    // A fallback follows a failed handshake, so even an unknown reason uses the ordinary backoff
    // for it.
    scheduleRetry(mode, std::nullopt, false, unknown && mode != Mode::fallback);
}

// The first that applies sets the wait: at once, the delay given, the unknown backoff, the known
// backoff. The first two leave both backoffs as they were.
void ShellConnection::scheduleRetry(Mode mode, std::optional<async::Duration> delay, bool atOnce,
                                    bool unknown) {
    // At most one retry is pending; a newer request replaces the older one together with its mode.
    retry_.cancel();
    markLost();
    // The limit is checked only when a retry is scheduled, so an attempt already under way may
    // still succeed after it.
    if (nowMs() - *lostSince_ >
        static_cast<uint64_t>(std::chrono::milliseconds(kGiveUpAfter).count())) {
        end(ShellEndReason::unreachable);
        return;
    }
    async::Duration wait{0};
    if (atOnce) {
        wait = async::Duration(0);
    } else if (delay) {
        wait = *delay;
    } else if (unknown) {
        wait = unknownBackoff_;
        unknownBackoff_ = std::min<async::Duration>(unknownBackoff_ * 2, kUnknownBackoffCap);
    } else {
        wait = knownBackoff_;
        // Doubles for the next time, up to the cap: a start of 1 s with a cap of 5 s, for example,
        // would wait 1, 2, 4, 5 and again 5 s.
        knownBackoff_ = std::min<async::Duration>(knownBackoff_ * 2, kKnownBackoffCap);
    }
    std::weak_ptr<ShellConnection> weak = weak_from_this();
    retry_ = clock_->startTimer(wait, [weak, mode] {
        if (auto self = weak.lock()) async::detach(self->reestablish(mode), "shell retry");
    });
}

async::Future<void> ShellConnection::reestablish(Mode mode) {
    auto keep = shared_from_this();
    if (stopped()) co_return;
    // Tells a failure to build our own first message from a later one, since the two call for
    // different waits in the handler below.
    bool makingMessage1 = true;
    try {
        if (mode == Mode::resume || mode == Mode::fallback) {
            auto [ticket, msg1] =
                mode == Mode::resume ? session_->beginResume() : session_->fallbackResume();
            makingMessage1 = false;
            async::Future<std::string> resuming =
                api_->resume(session_->sessionId(), std::move(ticket), std::move(msg1));
            std::string leg = co_await resuming;
            if (stopped()) co_return;
            // An answer from the service shows that the host can be reached, before the handshake
            // is done.
            hostOffline_.set(false);
            attachLeg(leg);
        } else if (mode == Mode::reattach) {
            Bytes msg1 = session_->begin("attach", cols_, rows_);
            makingMessage1 = false;
            async::Future<std::string> attaching = api_->attach(session_->sessionId(), msg1);
            std::string leg = co_await attaching;
            if (stopped()) co_return;
            hostOffline_.set(false);
            attachLeg(leg);
        } else {
            // Reached when the very first open met a failure worth retrying. It asks to open again
            // under the same session id, since there may be no session to attach to yet.
            Bytes msg1 = session_->begin("open", cols_, rows_);
            makingMessage1 = false;
            async::Future<OpenedSession> opening = api_->open(
                cols_, hostName_, msg1, session_->target().profileId, rows_, session_->sessionId());
            OpenedSession opened = co_await opening;
            if (stopped()) co_return;
            hostOffline_.set(false);
            if (opened.session != session_->sessionId()) {
                end(ShellEndReason::refused, "session_id_not_accepted");
                co_return;
            }
            attachLeg(opened.leg);
        }
    } catch (const ffi::ShellProtoException& e) {
        if (stopped()) co_return;
        // Nothing to resume from: attach afresh at once. A fresh message 1
        // that fails would fail again at once, so it waits like any loss.
        const bool resuming = mode == Mode::resume || mode == Mode::fallback;
        // A resume that cannot even be built turns into an attach with no wait, as a new handshake
        // does not need the old state.
        if (resuming || !makingMessage1) {
            scheduleRetry(Mode::reattach, std::nullopt, true, false);
        } else {
            kLog.warning(std::string("message 1 could not be made: ") + e.what());
            scheduleRetry(Mode::reattach, std::nullopt, false, false);
        }
    } catch (const ShellsApiException& e) {
        refusal(e, mode, false);
    } catch (const std::exception& e) {
        if (stopped()) co_return;
        // Other failures, such as a broken connection, say nothing about the session, so the same
        // mode is tried again.
        scheduleRetry(mode, std::nullopt, false, false);
    }
}

// Sorts an API refusal into an end, a retry or a check. The order matters: codes with their own
// treatment come before finalReasonOf(), which would end the link for some of them with less
// detail or without a check.
void ShellConnection::refusal(const ShellsApiException& e, Mode mode, bool atRoute) {
    if (stopped()) return;
    const std::string& code = e.code();
    auto retryLater = [&](std::optional<async::Duration> delay, bool unknown) {
        closeLeg();
        markLost();
        state_.set(ShellLinkState::reconnecting);
        // Keeps the mode that was refused, so a failed open is opened again and a failed resume is
        // resumed again.
        scheduleRetry(mode, delay, false, unknown);
    };
    if (e.isOffline()) {
        hostOffline_.set(true);
        retryLater(std::nullopt, false);
    } else if (e.status() == 401) {
        end(ShellEndReason::deviceRevoked);
    } else if (code == "shell_session_ended") {
        // finalReasonOf() would give the same end reason, but here the service's own reason is
        // passed on as the detail.
        end(ShellEndReason::sessionEnded, e.reason());
    } else if (code == "shell_session_not_found" || code == "shell_host_not_found") {
        end(ShellEndReason::sessionEnded);
    } else if (code == "shell_reconnect_throttled") {
        // The wait the service asks for is used as it is, or a fixed one if it names none, and the
        // backoff does not grow.
        retryLater(e.retryAfter().value_or(async::Duration(kThrottledWait)), false);
    } else if (code == "shell_host_disabled") {
        async::detach(disabledCheck(mode, code), "shell disabled check");
    } else if (auto reason = finalReasonOf(code)) {
        end(*reason, code);
    } else if (atRoute) {
        // On a first call an unknown code goes to the user; on a retry the link has been up or
        // under way before, so it keeps trying on the unknown backoff.
        end(ShellEndReason::refused, code);
    } else {
        retryLater(std::nullopt, true);
    }
}

// Asks whether the host is really disabled before giving up on it. The leg is closed and the state
// set before the wait, so the link shows as reconnecting meanwhile.
async::Future<void> ShellConnection::disabledCheck(Mode mode, std::string detail) {
    auto keep = shared_from_this();
    closeLeg();
    markLost();
    state_.set(ShellLinkState::reconnecting);
    std::optional<bool> enabled;
    try {
        if (hostEnabled_) {
            async::Future<std::optional<bool>> probing = hostEnabled_();
            enabled = co_await probing;
        }
    } catch (const std::exception&) {
        enabled.reset();
    }
    if (stopped()) co_return;
    // Only a definite false ends the link. An empty optional does not equal false, so a missing
    // probe, a failed one and one without an answer all lead to a retry, as does true.
    if (enabled == false) {
        end(ShellEndReason::hostDisabled, detail);
    } else {
        scheduleRetry(mode, std::nullopt, false, false);
    }
}

void ShellConnection::end(ShellEndReason reason, std::optional<std::string> detail) {
    // The first reason stays: a later failure, or a close that arrives afterwards, cannot
    // overwrite it.
    if (state_.value() == ShellLinkState::ended) return;
    // Reason and detail are stored before the state changes at the end, so a listener that hears
    // "ended" can read both.
    endReason_ = reason;
    endDetail_ = std::move(detail);
    session_->forget();
    closeLeg();
    tick_.cancel();
    retry_.cancel();
    state_.set(ShellLinkState::ended);
}

// ---- the screen's calls ----------------------------------------------------

void ShellConnection::detach() {
    if (disposed_ || state_.value() == ShellLinkState::ended) return;
    tick_.cancel();
    retry_.cancel();
    closeLeg();
    session_->forget();
    // Time spent detached must not count towards the limit for giving up after a later loss.
    lostSince_.reset();
    state_.set(ShellLinkState::detached);
}

void ShellConnection::networkChanged() {
    if (disposed_) return;
    const auto s = state_.value();
    // A first connect, an unlock or a detached link is left alone; only an established link or a
    // waiting retry is hurried.
    if (s != ShellLinkState::live && s != ShellLinkState::reconnecting) return;
    closeLeg();
    markLost();
    state_.set(ShellLinkState::reconnecting);
    // The old waits belonged to the old network, so the known backoff starts over and the retry
    // goes out at once. The time of the first loss is kept.
    knownBackoff_ = kKnownBackoffStart;
    scheduleRetry(session_->resumable() ? Mode::resume : Mode::reattach, std::nullopt, true, false);
}

// Ends the link here even if the service refuses the call, so the user can always leave.
async::Future<void> ShellConnection::closeSession() {
    auto keep = shared_from_this();
    try {
        async::Future<void> closing = api_->closeSession(session_->sessionId());
        co_await closing;
    } catch (const ShellsApiException&) {
    }
    end(ShellEndReason::sessionEnded);
}

// True means that the record was sealed and handed to the leg, not that the host has received it.
// False means that nothing was sent, and nothing is queued for later.
bool ShellConnection::sendMessages(const std::vector<jsonkit::Value>& messages) {
    if (!leg_ || !session_->ready()) return false;
    try {
        leg_->send(session_->seal(messages, nowMs()));
    } catch (const std::exception& e) {
        kLog.warning(std::string("a message to the host could not be sealed: ") + e.what());
        return false;
    }
    return true;
}

bool ShellConnection::input(const Bytes& bytes) {
    if (bytes.empty() || !isTypist()) return false;
    Value m = message("in");
    // Messages are JSON, which cannot carry raw bytes, so terminal input travels as base64.
    m["data"] = crypto::base64Encode(bytes);
    return sendMessages({m});
}

bool ShellConnection::signal() {
    if (!isTypist()) return false;
    Value m = message("signal");
    m["signal"] = "interrupt";
    return sendMessages({m});
}

bool ShellConnection::structured(const jsonkit::Value& body) {
    if (!isTypist()) return false;
    Value m = message("structured");
    m["body"] = body;
    return sendMessages({m});
}

void ShellConnection::resize(int cols, int rows) {
    // The size is stored even when it is not sent, because reattach(), retries and takeInput() use
    // it later.
    cols_ = cols;
    rows_ = rows;
    if (isTypist()) sendMessages({resizeMessage(cols, rows)});
}

// Claims the keyboard in two steps, first with the service for this leg and then with the host in
// a sealed message.
async::Future<void> ShellConnection::takeInput() {
    auto keep = shared_from_this();
    if (!legId_ || !session_->ready() || stopped()) co_return;
    // Copied, because a reconnect during the wait may assign a new leg id.
    const std::string legId = *legId_;
    try {
        async::Future<void> asking = api_->takeInput(session_->sessionId(), legId);
        co_await asking;
    } catch (const ShellsApiException&) {
    }
    if (stopped()) co_return;
    // Sent even if the service refused the call. The size goes along because resize() sends
    // nothing while another device types, so the host may hold a different one.
    sendMessages({message("take_input"), resizeMessage(cols_, rows_)});
}

void ShellConnection::dispose() {
    if (disposed_) return;
    // Set first, so that whatever the steps below trigger finds the link stopped; stopped() then
    // returns before it reads the disposed state. It also makes the destructor's second call
    // harmless.
    disposed_ = true;
    tick_.cancel();
    retry_.cancel();
    closeLeg();
    session_->forget();
    events_.close();
    state_.dispose();
    roles_.dispose();
    hostOffline_.dispose();
}

}  // namespace velmarin::shells
