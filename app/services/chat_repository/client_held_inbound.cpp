// The receiving side: the envelope pump and owner stream, inbound envelope
// processing, Welcomes, holds, parking, acknowledgements and the catch-up
// drain.
#include <algorithm>
#include <array>

#include "app/data/api/lane_payload.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/client_held_internal.h"
#include "app/services/chat_repository/session_reply.h"

namespace velmarin::data {

using clientheld::errorText;
using clientheld::mlsCode;
using clientheld::parseMembers;
using models::Block;
using models::ChatMessage;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// The directory scope under which the self-thread's receiving group is filed before the cutover.
// takeWelcome writes it and applyApplication reads it, so the two must keep using the same string,
// or self-thread envelopes would wait for a Welcome that was already taken.
constexpr const char* kSelfInboundScope = "self.local#inbound";
// Waits before a held envelope is tried again, indexed by the attempt number. The index is clamped
// to the last entry: attempt 0 waits 2 s, attempt 1 waits 5 s, and attempt 5 and later ones wait
// 300 s.
constexpr std::array<int, 6> kRetrySeconds{2, 5, 15, 30, 60, 300};

// The id that handleEvent checks against the acknowledged ones. Events without an id answer none
// and are handled again each time they arrive, so their handling has to bear repetition.
std::optional<std::string> envelopeIdOf(const EnvelopeStreamEvent& event) {
    if (const auto* e = std::get_if<EnvelopeReceived>(&event)) return e->envelope.envelopeId;
    if (const auto* r = std::get_if<RejoinRequested>(&event)) return r->envelopeId;
    return std::nullopt;
}

// The stream position of an event. None means that handling the event leaves the stored cursor
// where it is.
std::optional<int64_t> cursorOf(const EnvelopeStreamEvent& event) {
    if (const auto* e = std::get_if<EnvelopeReceived>(&event)) return e->envelope.cursor;
    if (const auto* r = std::get_if<RejoinRequested>(&event)) return r->cursor;
    return std::nullopt;
}

// Rebuilds enough of the envelope to acknowledge it, count its failures or park it. The ciphertext
// is not restored, so the result cannot go through decryption again. The conversation id is the
// announced one, because acknowledgements are posted under that id and not under the id the
// message is filed by here.
InboundEnvelope envelopeOf(const PendingEnvelope& record) {
    InboundEnvelope e;
    e.envelopeId = record.id;
    e.conversationId = record.announcedConversationId;
    e.envelopeKind = record.envelopeKind;
    e.senderAddress = record.sender;
    e.receivedAt = record.receivedAt;
    return e;
}

// A decrypted envelope whose record could not be committed: the engine has
// forgotten the decrypt, and the envelope is held like one whose new state
// could not be written.
class DecryptNotKept : public std::runtime_error {
public:
    explicit DecryptNotKept(const std::string& why)
        : std::runtime_error("decrypted message not kept: " + why) {}
};

bool endsWith(const std::string& s, std::string_view tail) {
    // The size test has to come first: the sizes are unsigned, and for a string shorter than the
    // tail the subtraction would wrap round.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Byte-wise order of unsigned values; when one id is a prefix of the other, the shorter is the
// smaller. {01,02} against {01,03} gives -1, and {01} against {01,00} gives -1 as well.
// Convergence rests on this order: the smaller of two groups wins, so devices that compared
// differently would not settle on the same group.
int ClientHeldChatRepository::compareGroupIds(const GroupId& a, const GroupId& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

std::string ClientHeldChatRepository::shortId(const GroupId& groupId) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // An id shorter than four bytes gives fewer digits, an empty one an empty string: {0x0a,0xff}
    // becomes "0aff". Different groups can share this prefix, so it suits log lines and not
    // comparison.
    for (std::size_t i = 0; i < groupId.size() && i < 4; ++i) {
        out += kHex[groupId[i] >> 4];
        out += kHex[groupId[i] & 0x0F];
    }
    return out;
}

// Recognised by the wording of the engine's error. takeWelcome and setAsideUnusableWelcome search
// for the same words themselves, so a change of wording has to reach all three places.
bool ClientHeldChatRepository::isWelcomeNotForThisDevice(const std::exception& error) {
    return std::string_view(error.what()).find("key package not found") != std::string_view::npos;
}

// Also a match on wording; setAsideUnusableWelcome looks for the same phrase in the refusal it is
// given.
bool ClientHeldChatRepository::isRevokedLeafRefusal(const std::exception& error) {
    return std::string_view(error.what()).find("device revoked") != std::string_view::npos;
}

void ClientHeldChatRepository::announce(const std::optional<ChatMessage>& message) {
    if (message && !messages_.isClosed()) messages_.add(*message);
}

// ---- The pump ---------------------------------------------------------------------------

void ClientHeldChatRepository::startEnvelopePump() {
    // A second start is a no-op. The flag is set before anything is launched, so a call that comes
    // in while the first is still starting work cannot open a second stream or a second upkeep
    // timer.
    if (pumpStarted_ || closed_) return;
    pumpStarted_ = true;
    // The callbacks and jobs below hold a weak pointer, so that a timer, a queued job or an open
    // stream does not keep the repository alive. Each of them locks it when it runs and does
    // nothing if the repository is gone.
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    // Work a killed run left goes first: decrypted envelopes, unposted Welcomes.
    auto resuming = eventChain_.run([weak]() -> async::Future<void> {
        auto self = weak.lock();
        if (!self || self->closed_) return async::Future<void>::ready();
        return self->resumePendingWork();
    });
    resuming.onComplete([weak, resuming] {
        auto self = weak.lock();
        if (self && resuming.hasError())
            self->log_.warning("pending work not resumed: " + errorText(resuming.error()));
    });
    // The stream is connected after the resume job has been queued. What it brings is appended to
    // the same chain and so gets its turn behind the envelopes that were already decrypted before
    // the last stop.
    connectOwnerStream();
    async::detach(checkKeyPackagePool(), "key package pool check");
    auto sweeping = sweepRevokedLeaves();
    sweeping.onComplete([weak, sweeping] {
        auto self = weak.lock();
        if (self && sweeping.hasError())
            self->log_.warning("revocation sweep failed: " + errorText(sweeping.error()));
    });
    auto siblings = addMissingSiblings(true);
    // The completion handler runs whether the sibling pass succeeded or failed, so a failed pass
    // does not keep the assignment pass from being scheduled.
    siblings.onComplete([weak] {
        if (auto self = weak.lock(); self && !self->closed_)
            async::detach(self->scheduleAssignmentPass(), "assignment pass");
    });
    upkeepTimer_ = clock_->startPeriodic(std::chrono::seconds(3600), [weak] {
        if (auto self = weak.lock(); self && !self->closed_)
            async::detach(self->checkKeyPackagePool(), "key package pool check");
    });
}

// Puts an event in two places: waiting_ shows a run what else has already arrived, and the event
// chain gives the event its own turn in arrival order. Both share one entry, so the mark that a
// run took it early is visible when its turn comes. The entry joins waiting_ before the job is
// queued, so the job finds it there.
void ClientHeldChatRepository::appendEvent(EnvelopeStreamEvent event, std::string failureLine) {
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    auto entry = std::make_shared<WaitingEvent>(WaitingEvent{std::move(event)});
    waiting_.push_back(entry);
    auto handling = eventChain_.run([weak, entry]() -> async::Future<void> {
        auto self = weak.lock();
        if (!self || self->closed_) return async::Future<void>::ready();
        return self->handleWaiting(entry);
    });
    handling.onComplete([weak, handling, failureLine] {
        auto self = weak.lock();
        if (self && handling.hasError())
            self->log_.warning(failureLine + errorText(handling.error()));
    });
}

void ClientHeldChatRepository::connectOwnerStream() {
    if (closed_) return;
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    auto stream = ownerEnvelopeStream();
    // Both an error and a plain end of the stream lead to a reconnect; the end passes no
    // exception, so nothing is logged for it. Since the subscription cancels on error, no more
    // events of a failed stream arrive while the next one is waiting for its timer.
    ownerSubscription_ = stream.listen(
        [weak](const EnvelopeStreamEvent& event) {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            // The back-off starts over when an event arrives and not when a connection opens. A
            // stream that connects and breaks off at once without delivering anything keeps
            // climbing to longer waits.
            self->reconnectAttempts_ = 0;
            self->appendEvent(event, "envelope event handling failed: ");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->scheduleOwnerReconnect(error);
        },
        [weak] {
            if (auto self = weak.lock()) self->scheduleOwnerReconnect(nullptr);
        },
        /*cancelOnError=*/true);
}

namespace {

// Shared by the preparing coroutine and the cancel callback. The flag covers a cancel that comes
// while preparation is still running and there is no inner subscription yet; the subscription
// covers a later one.
struct OwnerStreamState {
    bool cancelled = false;
    async::Subscription inner;
};

}  // namespace

// Returns a stream that does nothing until it is listened to. Listening then prepares the session
// and the key packages and, when that has worked, forwards the host's envelope stream. A failure
// during preparation comes out as a stream error, so connectOwnerStream handles it with the same
// reconnect as a broken connection.
async::Stream<EnvelopeStreamEvent> ClientHeldChatRepository::ownerEnvelopeStream() {
    async::StreamController<EnvelopeStreamEvent> out;
    auto state = std::make_shared<OwnerStreamState>();
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    out.setOnListenWith([weak, state](auto controller) {
        // The coroutine lambda takes what it needs as parameters and captures nothing. Captures
        // live in the closure object, which is gone once the listen callback returns, while
        // parameters are copied into the coroutine frame and outlive the first suspension.
        auto preparing = [](std::weak_ptr<ClientHeldChatRepository> w,
                            async::StreamController<EnvelopeStreamEvent> c,
                            std::shared_ptr<OwnerStreamState> s) -> async::Future<void> {
            std::exception_ptr failure;
            try {
                auto self = w.lock();
                if (!self) co_return;
                auto waiting = self->mls_();
                Session session = co_await waiting;
                // Waiting for the session may take long enough for the listener to leave or the
                // repository to close. This is tested here and once more before subscribing, so an
                // abandoned preparation does not open a stream.
                if (self->closed_ || s->cancelled) co_return;
                auto anchoring = self->ensureEngineAnchor(session);
                co_await anchoring;
                // Key packages are published before the subscription. Others need them to add this
                // device to a group, and a failure here ends the attempt before any event is taken
                // from the host.
                auto publishing = self->ensureKeyPackagesPublished(session);
                co_await publishing;
                if (!session->v2Cutover()) {
                    auto selfPublishing = self->ensureSelfKeyPackagesPublished();
                    co_await selfPublishing;
                }
                // There is no suspension between this test and the assignment of the inner
                // subscription. On the single event loop a cancel therefore comes either before
                // the test, which sees the flag, or after the assignment, when there is a
                // subscription to cancel.
                if (self->closed_ || s->cancelled) co_return;
                auto events = self->envelopes_->subscribeAllEnvelopes();
                s->inner = events.listen(
                    [c](const EnvelopeStreamEvent& e) mutable {
                        if (!c.isClosed()) c.add(e);
                    },
                    [c](std::exception_ptr e) mutable {
                        if (!c.isClosed()) c.addError(e);
                    },
                    [c]() mutable { c.close(); });
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && !c.isClosed()) c.addError(failure);
        };
        async::detach(preparing(weak, controller, state), "owner stream");
    });
    out.setOnCancel([state] {
        state->cancelled = true;
        state->inner.cancel();
    });
    return out.stream();
}

void ClientHeldChatRepository::scheduleOwnerReconnect(std::exception_ptr error) {
    if (closed_) return;
    ownerSubscription_.reset();
    if (error) log_.warning("owner envelope stream failed: " + errorText(error));
    // The delay is computed with the count as it stands and the count is raised afterwards, so the
    // first reconnect after a received event uses attempt 0, the next one attempt 1. The app's
    // visibility is read at this moment and applies to this one wait.
    const auto wait = reconnectPolicy_.delayFor(reconnectAttempts_, visibility_());
    ++reconnectAttempts_;
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    reconnectTimer_ = clock_->startTimer(wait, [weak] {
        if (auto self = weak.lock()) self->connectOwnerStream();
    });
}

// Reconnects at once and restarts the back-off. The pending timer is cancelled first; otherwise it
// would fire later and connect a second time. Before the pump has started, or after close, the
// call does nothing.
void ClientHeldChatRepository::resubscribeNow() {
    if (!pumpStarted_ || closed_) return;
    reconnectTimer_.cancel();
    ownerSubscription_.reset();
    reconnectAttempts_ = 0;
    connectOwnerStream();
}

// Handles the event at once instead of queueing it on the event chain, so the caller waits for the
// handling itself and receives its exception.
async::Future<void> ClientHeldChatRepository::handleEnvelopeEvent(EnvelopeStreamEvent event) {
    auto self = shared_from_this();
    auto handling = handleEvent(std::move(event));
    (void)co_await handling;
}

// Handles one event according to its type and answers true when a chat message was announced,
// which is what drainPending counts. An envelope id that was already acknowledged ends the call
// before any work, including the cursor step.
async::Future<bool> ClientHeldChatRepository::handleEvent(EnvelopeStreamEvent event) {
    auto self = shared_from_this();
    if (auto id = envelopeIdOf(event); id && wasAcked(*id)) co_return false;
    bool delivered = false;
    if (const auto* rejoin = std::get_if<RejoinRequested>(&event)) {
        auto answering = answerRejoinRequest(*rejoin);
        co_await answering;
    } else if (const auto* low = std::get_if<KeyPackagePoolLow>(&event)) {
        auto waiting = mls_();
        Session session = co_await waiting;
        auto refilling = refillKeyPackages(session, low->remaining);
        co_await refilling;
    } else if (const auto* deleted = std::get_if<ConversationDeleted>(&event)) {
        auto forgetting = forgetConversation(deleted->conversationId);
        co_await forgetting;
    } else if (const auto* state = std::get_if<RequestStateChanged>(&event)) {
        auto storing = db_->setConversationRequestState(state->conversationId, state->requestState);
        co_await storing;
        if (!requestStates_.isClosed()) requestStates_.add(*state);
    } else if (const auto* received = std::get_if<EnvelopeReceived>(&event)) {
        auto waiting = mls_();
        Session session = co_await waiting;
        auto filing = fileBy(session, received->envelope);
        // The id the envelope is filed under here can differ from the one it was announced with.
        // Groups, holds and stored messages use the filed id, while the envelope keeps the
        // announced one for its acknowledgement.
        const std::string conversationId = co_await filing;
        auto processing = processEnvelope(session, conversationId, received->envelope);
        const auto message = co_await processing;
        if (message && !messages_.isClosed()) {
            messages_.add(*message);
            delivered = true;
        }
    }
    // The stored cursor moves after the handling, so an exception above leaves it where it was and
    // the event is not passed over on account of a failed attempt.
    if (auto cursor = cursorOf(event)) {
        auto advancing = db_->advanceEnvelopeCursor(ownEnrollmentId_, *cursor);
        co_await advancing;
    }
    co_return delivered;
}

// Fetches what the host still has waiting, page by page, and passes it through the same event
// chain as live events, so the two cannot overlap. It must not be awaited from a job on that
// chain: the job would wait for work queued behind itself.
async::Future<int64_t> ClientHeldChatRepository::drainPending() {
    auto self = shared_from_this();
    auto reading = highWaterCursor();
    std::optional<int64_t> cursor = co_await reading;
    int64_t delivered = 0;
    std::weak_ptr<ClientHeldChatRepository> weak = self;
    // The page limit bounds one drain even if the host keeps reporting more. Whatever is left
    // beyond it stays unacknowledged here.
    for (int page = 0; page < kPendingPages; ++page) {
        auto fetching = envelopes_->pending(cursor);
        const PendingEnvelopes pending = co_await fetching;
        for (const auto& event : pending.events) {
            const auto eventCursor = cursorOf(event);
            auto handling = eventChain_.run([weak, event]() -> async::Future<bool> {
                auto repo = weak.lock();
                if (!repo) return async::Future<bool>::ready(false);
                return repo->handleEvent(event);
            });
            // One event's failure is logged and the drain goes on, so a single bad envelope does
            // not block those after it.
            try {
                if (co_await handling) ++delivered;
            } catch (const std::exception& e) {
                log_.warning(std::string("pending envelope handling failed: ") + errorText(e));
            }
            // This local cursor selects the next page and moves forward only, past failed events
            // too; otherwise the same page would be fetched again. From 40, the events 41, 43 and
            // 42 leave it at 43.
            if (eventCursor && (!cursor || *eventCursor > *cursor)) cursor = eventCursor;
        }
        if (!pending.more || pending.events.empty()) break;
    }
    co_return delivered;
}

// Finishes what an earlier run of the app left half done. Welcomes are posted first, then the
// envelopes whose plaintext was already committed but whose message may not have been stored or
// acknowledged. These go to finishPlaintext directly, since their keys are spent and they cannot
// be decrypted again.
async::Future<void> ClientHeldChatRepository::resumePendingWork() {
    auto self = shared_from_this();
    auto welcomes = postPendingWelcomes(std::nullopt);
    co_await welcomes;
    auto listing = db_->pendingOfKind(PendingKind::plaintext);
    const auto records = co_await listing;
    if (records.empty()) co_return;
    auto waiting = mls_();
    Session session = co_await waiting;
    for (const auto& record : records) {
        if (closed_) co_return;
        log_.info(record.conversationId + ": finishing envelope " + record.id +
                  ", decrypted before this device stopped");
        std::exception_ptr failure;
        std::optional<ChatMessage> message;
        try {
            // A conversation whose target cannot be resolved is still finished, only not as the
            // self lane. Failing here would keep back a message whose plaintext is already at
            // hand.
            std::optional<std::string> target;
            try {
                auto resolving = targetVelmarin(record.conversationId);
                target = co_await resolving;
            } catch (const std::exception&) {
            }
            const bool selfLane = target && (*target == crypto::MlsSession::kSelfVelmarin ||
                                             (session->v2Cutover() && isOwn(*target)));
            auto finishing = finishPlaintext(record, selfLane);
            message = co_await finishing;
        } catch (...) {
            failure = std::current_exception();
        }
        // The exception is kept and dealt with here because a coroutine cannot co_await inside a
        // catch handler. The record stays in the store after a failed attempt and is deleted when
        // the envelope is parked, so until then a later start can try it again.
        if (failure) {
            log_.warning("envelope " + record.id + " failed: " + errorText(failure));
            try {
                auto counting = failedAttemptOrPark(envelopeOf(record), record.conversationId);
                message = co_await counting;
            } catch (const std::exception& e) {
                log_.warning("dead-letter bookkeeping for " + record.id +
                             " failed: " + errorText(e));
            }
        }
        announce(message);
    }
}

// ---- The gate and holds -------------------------------------------------------------------

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::processEnvelope(
    Session session, std::string conversationId, InboundEnvelope envelope) {
    auto self = shared_from_this();
    // The gate that keeps a conversation's envelopes in order. While one is held, others on the
    // same conversation are queued behind it instead of being processed, since they may depend on
    // the state the held one brings. Other conversations are not affected.
    if (auto it = held_.find(conversationId); it != held_.end()) {
        if (it->second->head.envelopeId != envelope.envelopeId) {
            it->second->queue(envelope);
            log_.fine("envelope " + envelope.envelopeId + " on " + conversationId +
                      " waits behind held " + it->second->head.envelopeId);
            co_return std::nullopt;
        }
        // This is the held envelope itself coming round again. The flag is cleared before the
        // attempt, and holdRetryable sets it again if the envelope has to wait further, so after
        // the attempt the flag tells the two outcomes apart.
        it->second->retryPending = false;
    }
    auto processing = processEnvelopeOnce(session, conversationId, envelope);
    auto message = co_await processing;
    // Looked up again, because the attempt suspended and may have changed the map. If the head was
    // not held again, it is settled or left to failure counting, and the queue may move. With E1
    // held and E2 behind it, a second refusal of E1 leaves E2 waiting; success lets E2 through.
    if (auto it = held_.find(conversationId); it != held_.end() &&
                                              it->second->head.envelopeId == envelope.envelopeId &&
                                              !it->second->retryPending) {
        auto releasing = releaseHeld(session, conversationId, it->second);
        co_await releasing;
    }
    co_return message;
}

async::Future<bool> ClientHeldChatRepository::holdRetryable(std::string conversationId,
                                                            InboundEnvelope envelope, int code) {
    auto self = shared_from_this();
    // Refusals over the revocation view are counted, and at the eighth the hold is given up; the
    // false answer sends the caller on to its ordinary failure path. Code 8, state that could not
    // be written, is not counted here and is held for as long as it lasts.
    if (code == 7) {
        auto counting = db_->recordEnvelopeFailure(envelope.envelopeId);
        const int64_t count = co_await counting;
        if (count >= 8) {
            log_.warning("envelope " + envelope.envelopeId + " on " + conversationId +
                         " still refused for the revocation view after " + std::to_string(count) +
                         " deliveries; giving up the hold");
            co_return false;
        }
    }
    auto& slot = held_[conversationId];
    // An envelope held again keeps its slot and with it the queue behind it and the attempt count,
    // which is what makes the waits grow. A new slot starts from the shortest wait.
    if (!slot || slot->head.envelopeId != envelope.envelopeId) {
        slot = std::make_shared<HeldEnvelopes>();
        slot->head = envelope;
    }
    // Read before armRetry, which raises the attempt count. Read afterwards, the log line would
    // name the next wait: 5 s on a first hold that is really retried in 2 s.
    const int delay = kRetrySeconds[std::min<std::size_t>(slot->attempt, kRetrySeconds.size() - 1)];
    armRetry(conversationId, *slot);
    log_.info("envelope " + envelope.envelopeId + " (" + envelope.envelopeKind + ") on " +
              conversationId + " held: " +
              (code == 8 ? "its new state could not be written"
                         : "the revocation view may change after a refresh") +
              "; retried in " + std::to_string(delay) + "s");
    co_return true;
}

// Starts the timer for the next attempt and raises the attempt count. An earlier timer is
// cancelled first, so a hold has one retry pending at a time, also when a redelivery of the head
// came in between. After close the hold is marked but no timer is started.
void ClientHeldChatRepository::armRetry(const std::string& conversationId, HeldEnvelopes& held) {
    held.retryPending = true;
    const int delay = kRetrySeconds[std::min<std::size_t>(held.attempt, kRetrySeconds.size() - 1)];
    ++held.attempt;
    held.retryTimer.cancel();
    if (closed_) return;
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    held.retryTimer = clock_->startTimer(std::chrono::seconds(delay), [weak, conversationId] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        // The timer only queues the retry. Running it straight from the timer could overlap with
        // an envelope being handled on the event chain and change the same group's state in
        // between.
        auto retrying = self->eventChain_.run([weak, conversationId]() -> async::Future<void> {
            auto repo = weak.lock();
            if (!repo) return async::Future<void>::ready();
            return repo->retryHeld(conversationId);
        });
        retrying.onComplete([weak, retrying, conversationId] {
            auto repo = weak.lock();
            if (!repo || !retrying.hasError()) return;
            repo->log_.warning("held envelope retry failed: " + errorText(retrying.error()));
            // The hold would otherwise wait for a redelivery of its head.
            auto it = repo->held_.find(conversationId);
            if (it != repo->held_.end() && !repo->closed_)
                repo->armRetry(conversationId, *it->second);
        });
    });
}

async::Future<void> ClientHeldChatRepository::retryHeld(std::string conversationId) {
    auto self = shared_from_this();
    if (!held_.count(conversationId) || closed_) co_return;
    auto waiting = mls_();
    Session session = co_await waiting;
    // Looked up again after the wait for the session, during which the hold may have ended or the
    // repository closed. The shared pointer taken next keeps the hold alive even when it is erased
    // from the map further on.
    auto it = held_.find(conversationId);
    if (it == held_.end() || closed_) co_return;
    auto held = it->second;
    // The head may have been acknowledged by another path since the timer was set. Then it is not
    // processed a second time and only the queue behind it is let go.
    if (wasAcked(held->head.envelopeId)) {
        auto releasing = releaseHeld(session, conversationId, held);
        co_await releasing;
        co_return;
    }
    auto processing = processEnvelope(session, conversationId, held->head);
    auto processed = co_await processing;
    announce(std::move(processed));
}

async::Future<void> ClientHeldChatRepository::releaseHeld(Session session,
                                                          std::string conversationId,
                                                          std::shared_ptr<HeldEnvelopes> held) {
    auto self = shared_from_this();
    // Erased before the queue is processed, because processEnvelope would otherwise find the hold
    // and queue the same envelopes behind it again. The comparison spares a newer hold that has
    // taken this one's place.
    if (auto it = held_.find(conversationId); it != held_.end() && it->second == held)
        held_.erase(it);
    held->retryTimer.cancel();
    const auto behind = held->behind;
    // Each envelope goes through the gate again, which keeps the order if one of them has to be
    // held in turn. With E2 and E3 behind, a hold on E2 makes it the head of a new hold and E3
    // queues behind that.
    for (const auto& envelope : behind) {
        if (closed_) co_return;
        if (wasAcked(envelope.envelopeId)) continue;
        auto processing = processEnvelope(session, conversationId, envelope);
        auto processed = co_await processing;
        announce(std::move(processed));
    }
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::failedAttemptOrPark(
    InboundEnvelope envelope, std::string conversationId) {
    auto self = shared_from_this();
    auto counting = db_->recordEnvelopeFailure(envelope.envelopeId);
    const int64_t count = co_await counting;
    // The first four failures answer nothing and leave the envelope unacknowledged, so that it can
    // be tried again. The fifth parks it: a placeholder message takes its place in the
    // conversation and the envelope is acknowledged.
    if (count < 5) co_return std::nullopt;
    log_.warning("parking envelope " + envelope.envelopeId + " (" + envelope.envelopeKind +
                 ") after " + std::to_string(count) + " failed processing attempts");
    // Reading the highest sequence number and storing the message form one step under the lock; a
    // message stored in between would receive the same number.
    auto parking = withSeqLock([self, envelope, conversationId]() -> async::Future<ChatMessage> {
        // A coroutine lambda called on the spot with its values as parameters, which are copied
        // into the coroutine frame. Captures would be gone once the enclosing closure is
        // destroyed.
        return [](std::shared_ptr<ClientHeldChatRepository> repo, InboundEnvelope e,
                  std::string id) -> async::Future<ChatMessage> {
            auto marking = repo->db_->highWaterMark(id);
            const auto mark = co_await marking;
            const int64_t high = mark.value_or(0);
            ChatMessage m;
            m.id = e.envelopeId;
            m.conversationId = id;
            // One past the highest stored number: 42 after 41, and 1 in a conversation without
            // messages.
            m.seq = high + 1;
            m.role = e.senderAddress && repo->isOwn(*e.senderAddress) ? models::ChatRole::user
                                                                      : models::ChatRole::assistant;
            m.blocks = {Block(models::UndecryptableBlock{})};
            m.createdAt = e.receivedAt;
            m.status = models::DeliveryStatus::sent;
            m.arrival = models::MessageArrival::unknown;
            auto delivering = repo->deliver_({m});
            (void)co_await delivering;
            co_return m;
        }(self, envelope, conversationId);
    });
    ChatMessage parked = co_await parking;
    // The placeholder is stored before the acknowledgement, and the count is cleared after it. If
    // the acknowledgement fails, the count is still at five or more, so the next failed attempt
    // parks the envelope again at once instead of starting a new series.
    auto acking = ackEnvelope(envelope);
    co_await acking;
    auto clearing = db_->clearEnvelopeFailure(envelope.envelopeId);
    co_await clearing;
    auto dropping = db_->deletePending(envelope.envelopeId);
    co_await dropping;
    co_return parked;
}

async::Future<void> ClientHeldChatRepository::ack(std::string conversationId,
                                                  std::string envelopeId) {
    auto self = shared_from_this();
    auto posting = envelopes_->ack(conversationId, envelopeId);
    co_await posting;
    // Remembered only after the host took the acknowledgement, so a failed post does not make a
    // redelivery look settled. The set answers the look-up and the deque keeps the order for
    // eviction: with 1024 ids kept, the next one pushes out the oldest. The two must hold the same
    // ids.
    if (ackedIds_.insert(envelopeId).second) {
        ackedOrder_.push_back(envelopeId);
        if (ackedOrder_.size() > kAckedKept) {
            ackedIds_.erase(ackedOrder_.front());
            ackedOrder_.pop_front();
        }
    }
}

async::Future<void> ClientHeldChatRepository::ackEnvelope(InboundEnvelope envelope) {
    return ack(envelope.conversationId, envelope.envelopeId);
}

// The failure count is cleared only after the acknowledgement succeeded, so an envelope that
// cannot be acknowledged keeps its history of failed attempts.
async::Future<void> ClientHeldChatRepository::acknowledge(InboundEnvelope envelope) {
    auto self = shared_from_this();
    auto acking = ackEnvelope(envelope);
    co_await acking;
    auto clearing = db_->clearEnvelopeFailure(envelope.envelopeId);
    co_await clearing;
}

// ---- Processing one envelope ------------------------------------------------------------

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::processEnvelopeOnce(
    Session session, std::string conversationId, InboundEnvelope envelope) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        std::optional<std::string> target;
        // The cached target is used when there is one; otherwise it is looked up. A failed look-up
        // does not fail the envelope: it goes on without a target, which means neither the
        // multi-member lane nor a self lane is chosen.
        if (auto it = targets_.find(conversationId); it != targets_.end()) {
            target = it->second;
        } else {
            try {
                auto resolving = targetVelmarin(conversationId);
                target = co_await resolving;
            } catch (const std::exception& e) {
                log_.fine("conversation metadata warm-up for " + conversationId +
                          " skipped: " + errorText(e));
            }
        }
        if (target == "group.local" && groupLane_) {
            // The lane commits a message's plaintext at its decrypt, on the
            // open store; an unavailable one fails the receive first.
            auto opening = db_->ensureOpen();
            if (!co_await opening) throw MessageDbUnavailable();
            // Again after the look-ups brought news: a Welcome or commit can
            // name keys this device has not fetched yet.
            auto handling = session->verifying([lane = groupLane_, session, envelope] {
                return lane->handle(*session, envelope);
            });
            const std::vector<std::string> ids = co_await handling;
            for (const auto& id : ids) {
                auto acking = ack(conversationId, id);
                co_await acking;
            }
            co_return std::nullopt;
        }
        const bool cutover = session->v2Cutover();
        // The self lane is a conversation with oneself, under the fixed self address or, after the
        // cutover, under the own address. The legacy form exists only before the cutover and uses
        // a session and a group of its own. After the cutover a conversation with the own address
        // is therefore selfLane but not legacySelfLane, and takes the ordinary group path.
        const bool selfLane =
            target && (*target == crypto::MlsSession::kSelfVelmarin || (cutover && isOwn(*target)));
        const bool legacySelfLane = target == crypto::MlsSession::kSelfVelmarin && !cutover;
        const std::string& kind = envelope.envelopeKind;
        if (kind == "mls_welcome") {
            auto taking = takeWelcome(session, conversationId, envelope, target, legacySelfLane);
            co_return co_await taking;
        }
        if (kind == "mls_commit") {
            auto applying = applyCommit(session, conversationId, envelope, target);
            co_return co_await applying;
        }
        if (kind == "mls_application" || kind == "audio_burst") {
            auto applying =
                applyApplication(session, conversationId, envelope, selfLane, legacySelfLane);
            co_return co_await applying;
        }
        // An unknown kind is not acknowledged straight away. It is counted like a failure and
        // becomes a placeholder at the fifth attempt, so it leaves a trace in the conversation.
        log_.warning("unknown envelope kind " + kind);
        auto counting = failedAttemptOrPark(envelope, conversationId);
        co_return co_await counting;
    } catch (...) {
        failure = std::current_exception();
    }
    log_.warning("envelope " + envelope.envelopeId + " failed: " + errorText(failure));
    // Not the envelope's fault: it stays unacknowledged and uncounted.
    std::optional<int> code = mlsCode(failure);
    try {
        // Thrown again merely to sort it by type. An unavailable store leaves this function as an
        // exception, which also keeps handleEvent from moving the cursor; other failures go on
        // below with the code read above.
        std::rethrow_exception(failure);
    } catch (const MessageDbUnavailable&) {
        throw;
    } catch (const DecryptNotKept&) {
        // Treated like code 8, because the situation is the same: nothing was kept, and the
        // envelope can be decrypted again once the store accepts writes.
        code = 8;
    } catch (...) {
    }
    try {
        // When holdRetryable declines, as it does at the eighth refusal with code 7, control falls
        // through to the counting below. That shares the same counter, which is past five by then,
        // so the envelope is parked immediately.
        if (code == 7 || code == 8) {
            auto holding = holdRetryable(conversationId, envelope, *code);
            if (co_await holding) co_return std::nullopt;
        }
        auto counting = failedAttemptOrPark(envelope, conversationId);
        co_return co_await counting;
    } catch (const std::exception& e) {
        log_.warning("dead-letter bookkeeping for " + envelope.envelopeId +
                     " failed: " + errorText(e));
    }
    co_return std::nullopt;
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::applyCommit(
    Session session, std::string conversationId, InboundEnvelope envelope,
    std::optional<std::string> target) {
    auto self = shared_from_this();
    const std::string scope = groupScope(*session, conversationId, target.value_or(""));
    auto looking = directory_->groupFor(ownVelmarin_, scope);
    std::optional<GroupId> group = co_await looking;
    if (!group) {
        auto readopting = readoptHeldGroup(session, conversationId, envelope);
        group = co_await readopting;
    }
    if (!group) {
        log_.info("commit for " + conversationId + " before its welcome; deferring");
        auto counting = failedAttemptOrPark(envelope, conversationId);
        co_return co_await counting;
    }
    if (session->v2Cutover()) {
        // A commit for another group cannot be applied to this one. It is acknowledged after
        // convergeOn has decided whether to ask for a place in that group; a Welcome into it would
        // bring the membership as it then is.
        if (auto foreign = foreignGroupOf(*session, envelope, *group)) {
            auto converging = convergeOn(conversationId, *group, *foreign);
            (void)co_await converging;
            auto acking = acknowledge(envelope);
            co_await acking;
            co_return std::nullopt;
        }
    }
    ffi::MlsCommitOutcome outcome;
    std::exception_ptr refused;
    std::string refusal;
    try {
        // The engine call runs inside verifying, which may run it again after fetching missing
        // keys, so the lambda owns copies of the session, the group id and the ciphertext.
        auto applying = session->verifying([session, g = *group, message = envelope.ciphertext] {
            return session->processCommit(g, message);
        });
        outcome = co_await applying;
    } catch (const ffi::MlsFfiException& e) {
        refused = std::current_exception();
        refusal = errorText(e);
    }
    if (refused) {
        const auto code = mlsCode(refused);
        // A hold ends the matter for now. If the hold is given up, the commit goes on to the epoch
        // comparison and, unless it turns out to be old, to the rejoin request below.
        if (code == 7 || code == 8) {
            auto holding = holdRetryable(conversationId, envelope, *code);
            if (co_await holding) co_return std::nullopt;
        } else if (code == 5) {
            log_.info("commit for " + conversationId +
                      " is older than this device's epoch; dropped");
            auto acking = acknowledge(envelope);
            co_await acking;
            co_return std::nullopt;
        }
        // A commit from an epoch this device has left (applied before a kill
        // took its acknowledgement, or outrun by another) changes nothing
        // here: offered again, it is acknowledged, not a reason to rejoin.
        std::optional<int64_t> from, now;
        try {
            from = session->messageEpoch(envelope.ciphertext);
            now = session->groupEpoch(*group);
        } catch (const std::exception&) {
        }
        // Needs both epochs. A commit from epoch 6 with this device at 8 is acknowledged, while
        // one from 8 or 9 that was refused means this device cannot follow the group. If either
        // epoch is unreadable, the rejoin path is taken.
        if (from && now && *from < *now) {
            log_.info("commit for " + conversationId + " from epoch " + std::to_string(*from) +
                      " is behind this device's epoch " + std::to_string(*now) + "; acknowledged");
            auto acking = acknowledge(envelope);
            co_await acking;
            co_return std::nullopt;
        }
        log_.warning("commit for " + conversationId + " could not be applied (" + refusal +
                     ") — requesting rejoin");
        // The commit is left unacknowledged here. If it is offered again after the rejoin has
        // brought this device to a later epoch, the comparison above settles it.
        flagReestablishment(conversationId);
        auto asking = requestRejoin(conversationId);
        co_await asking;
        co_return std::nullopt;
    }
    if (outcome.selfRemoved) {
        log_.warning("this device was removed from conversation " + conversationId + " at epoch " +
                     std::to_string(outcome.epoch));
        flagReestablishment(conversationId);
        // The rejoin is asked for before the acknowledgement, so if the request throws, the
        // removal stays unacknowledged and is counted as a failed attempt instead of being
        // forgotten.
        auto asking = requestRejoin(conversationId);
        co_await asking;
        auto acking = acknowledge(envelope);
        co_await acking;
        co_return std::nullopt;
    }
    clearReestablishment(conversationId);
    // Only a change of members triggers the upkeep; a commit that merely renews keys, logged as +0
    // -0, does not. The upkeep is detached because it may publish a commit of its own, and the
    // acknowledgement should not wait for that.
    if (!outcome.added.empty() || !outcome.removed.empty())
        async::detach(afterGroupTraffic(session, conversationId, scope, true),
                      "group traffic upkeep");
    log_.info("conversation " + conversationId + " advanced to epoch " +
              std::to_string(outcome.epoch) + " (+" + std::to_string(outcome.added.size()) + " -" +
              std::to_string(outcome.removed.size()) + ", " +
              std::to_string(outcome.members.size()) + " members)");
    auto acking = acknowledge(envelope);
    co_await acking;
    co_return std::nullopt;
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::applyApplication(
    Session session, std::string conversationId, InboundEnvelope envelope, bool selfLane,
    bool legacySelfLane) {
    auto self = shared_from_this();
    // Decrypting spent the keys: a redelivery finishes from what was kept.
    auto keptLookup = db_->pending(envelope.envelopeId);
    if (auto kept = co_await keptLookup; kept && kept->kind == PendingKind::plaintext) {
        auto finishing = finishPlaintext(*kept, selfLane);
        co_return co_await finishing;
    }
    // A run lets a record go once its message is stored, before the
    // acknowledgement: the message is all that is left to find.
    auto storedLookup = db_->hasMessage(envelope.envelopeId);
    if (co_await storedLookup) {
        auto acking = acknowledge(envelope);
        co_await acking;
        co_return std::nullopt;
    }
    // On the legacy self lane the decrypting session becomes the separate self session, and the
    // group comes from its own scope. On the other lanes it is the session passed in. Everything
    // from the record onwards uses the decrypting session, so the group id and the engine that
    // holds it belong together.
    Session decrypting = session;
    std::optional<GroupId> group;
    if (legacySelfLane) {
        auto looking = directory_->groupFor(ownVelmarin_, kSelfInboundScope);
        group = co_await looking;
        if (!group) {
            log_.info("self-thread envelope before welcome; deferring");
            auto counting = failedAttemptOrPark(envelope, conversationId);
            co_return co_await counting;
        }
        auto waiting = selfMls_();
        decrypting = co_await waiting;
    } else {
        auto finding = groupForEnvelope(session, conversationId, envelope);
        group = co_await finding;
        if (!group) {
            auto readopting = readoptHeldGroup(session, conversationId, envelope);
            group = co_await readopting;
        }
        if (!group) {
            log_.info("application envelope before welcome from " +
                      envelope.senderAddress.value_or("nobody") + "; deferring");
            auto counting = failedAttemptOrPark(envelope, conversationId);
            co_return co_await counting;
        }
        if (session->v2Cutover()) {
            // Unlike a commit of another group, a message from one is not acknowledged: it carries
            // content that becomes readable if a Welcome brings this device into that group in
            // time. Each attempt is counted, and the fifth parks it.
            if (auto foreign = foreignGroupOf(*session, envelope, *group)) {
                auto converging = convergeOn(conversationId, *group, *foreign);
                (void)co_await converging;
                auto counting = failedAttemptOrPark(envelope, conversationId);
                co_return co_await counting;
            }
        }
    }
    PendingEnvelope record = plaintextRecord(conversationId, envelope, *group);
    // After the cutover the decrypt is bound to the sender's address, so an envelope without one
    // cannot be opened. This test is also what allows the lambda below to dereference the sender;
    // both ask the same session about the cutover.
    if (decrypting->v2Cutover() && !envelope.senderAddress) {
        log_.warning((legacySelfLane ? "self-thread envelope " : "envelope ") +
                     envelope.envelopeId +
                     " carries no from_velmarin; its FR-17a binding is not computable");
        auto counting = failedAttemptOrPark(envelope, conversationId);
        co_return co_await counting;
    }
    // The decrypt spends the message's key; the engine keeps its new state
    // back until its next call, and the plaintext is committed before that
    // call, in the same turn of the loop: no moment has the key spent on
    // disk without the message. An unavailable store fails the receive.
    auto opening = db_->ensureOpen();
    if (!co_await opening) throw MessageDbUnavailable();
    std::weak_ptr<ClientHeldChatRepository> weak = self;
    // The lambda can run more than once, so each run fills a fresh copy of the record. Decrypting
    // and keeping sit in the same call: moving keepDecrypted behind the co_await would let other
    // work reach the engine before the plaintext is on disk.
    auto decryptingNow = decrypting->verifying(
        [weak, decrypting, record, message = envelope.ciphertext]() -> PendingEnvelope {
            auto repo = weak.lock();
            if (!repo) throw std::runtime_error("repository closed");
            PendingEnvelope kept = record;
            if (decrypting->v2Cutover()) {
                ffi::MlsDecrypted opened =
                    decrypting->decryptBoundWithSender(kept.groupId, message, *kept.sender);
                kept.body = std::move(opened.plaintext);
                kept.senderVelmarin = opened.sender.velmarin;
                kept.senderDeviceId = opened.sender.deviceId;
            } else {
                kept.body = decrypting->decrypt(kept.groupId, message);
            }
            repo->keepDecrypted(*decrypting, kept);
            return kept;
        });
    record = co_await decryptingNow;
    // A message that decrypts shows that this device's group state works, so an earlier call to
    // re-establish the conversation is withdrawn.
    clearReestablishment(conversationId);
    auto finishing = finishPlaintext(std::move(record), selfLane);
    co_return co_await finishing;
}

// Fills in what is known before the decrypt; the body and the attested sender are added
// afterwards. Both conversation ids are kept, since after a restart the record alone has to tell
// where the message is filed and under which id the envelope is acknowledged.
PendingEnvelope ClientHeldChatRepository::plaintextRecord(const std::string& conversationId,
                                                          const InboundEnvelope& envelope,
                                                          const GroupId& group) {
    PendingEnvelope record;
    record.kind = PendingKind::plaintext;
    record.id = envelope.envelopeId;
    record.conversationId = conversationId;
    record.announcedConversationId = envelope.conversationId;
    record.envelopeKind = envelope.envelopeKind;
    record.groupId = group;
    record.sender = envelope.senderAddress;
    record.receivedAt = envelope.receivedAt;
    return record;
}

void ClientHeldChatRepository::receiveStep(std::string_view step) const {
    if (receiveStep_) receiveStep_(step);
}

void ClientHeldChatRepository::keepDecrypted(crypto::MlsSession& session,
                                             const PendingEnvelope& record) {
    receiveStep("decrypted");
    std::exception_ptr failure;
    try {
        // A synchronous write: with no suspension since the decrypt, no other job on the loop can
        // call the engine first and make it write its state.
        db_->putPendingNow(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Not kept: the engine forgets the decrypt, so the envelope (left
        // unacknowledged) can be decrypted again.
        try {
            (void)session.abortCommit(record.groupId);
        } catch (const std::exception& e) {
            log_.warning("envelope " + record.id + ": the engine kept its decrypt (" +
                         errorText(e) + ")");
        }
        // The type thrown decides what happens to the envelope. An unavailable store passes
        // unchanged and leaves it uncounted; other failures become DecryptNotKept, which
        // processEnvelopeOnce turns into a hold with retries.
        try {
            std::rethrow_exception(failure);
        } catch (const MessageDbUnavailable&) {
            throw;
        } catch (const std::exception& e) {
            throw DecryptNotKept(errorText(e));
        }
    }
    receiveStep("recorded");
    // Any engine call writes the state the decrypt kept back; this is the
    // cheapest, and the message's key is gone from the disk at once.
    try {
        (void)session.groupEpoch(record.groupId);
    } catch (const std::exception& e) {
        // Only logged, because the plaintext is already committed and the message can be finished
        // from the record whatever the engine answers here.
        log_.fine("group epoch after decrypt: " + errorText(e));
    }
    receiveStep("state-written");
}

async::Future<ClientHeldChatRepository::Decoded> ClientHeldChatRepository::decodeLanePayload(
    PendingEnvelope record) {
    auto self = shared_from_this();
    const LanePayload payload = LanePayload::decode(
        std::string_view(reinterpret_cast<const char*>(record.body.data()), record.body.size()));
    Decoded out;
    out.origin = payload.origin;
    out.blocks = payload.toBlocks();
    out.replyTo = payload.replyTo();
    out.ref = payload.ref;
    const auto signedReply = [](const Block& b) {
        const auto* text = b.as<models::TextBlock>();
        return text != nullptr && text->bySession.has_value();
    };
    // Payloads without a session-signed text block leave here, so ordinary messages need neither
    // the session nor a key look-up.
    if (std::none_of(out.blocks.begin(), out.blocks.end(), signedReply)) co_return out;

    auto waiting = mls_();
    Session session = co_await waiting;
    const auto roots = session->rootKeys();
    // The look-up answers from memory; whose roots it needs is known now.
    for (const auto& raw : payload.blocks) {
        // Verification below is synchronous and can use only root keys already in memory. The
        // addresses the payload names are therefore fetched beforehand, skipping those already
        // known. A key that could not be fetched is simply absent when the reply is checked.
        const auto address = delegationAddressOf(raw);
        if (!address || !roots || roots->lookupSync(*address)) continue;
        auto priming = roots->prime(*address);
        (void)co_await priming;
    }
    SessionReplyContext context;
    context.ownVelmarin = ownVelmarin_;
    context.groupId = record.groupId;
    context.senderAddress = record.sender.value_or("");
    // Set only when the engine attested both the address and the device, which the bound decrypt
    // after the cutover supplies. One without the other does not identify a sending device.
    if (record.senderVelmarin && record.senderDeviceId)
        context.senderIdentity = std::make_pair(*record.senderVelmarin, *record.senderDeviceId);
    context.rootKey = [roots](const std::string& address) -> std::optional<std::vector<uint8_t>> {
        if (!roots) return std::nullopt;
        return roots->lookupSync(address);
    };
    context.now = nowUtc();
    // Checks the raw block at the same index as the decoded one, so toBlocks must yield the blocks
    // in the payload's order, one for one. A reply that fails verification is not dropped: the
    // block stays and carries the outcome as its author.
    for (std::size_t i = 0; i < out.blocks.size(); ++i) {
        const auto* text = out.blocks[i].as<models::TextBlock>();
        if (text == nullptr || !text->bySession) continue;
        models::TextBlock verified = *text;
        verified.sessionAuthor = verifySessionReply(payload.blocks[i], context, payload.replyToRaw);
        if (const auto* v = verified.sessionAuthor->verified()) {
            log_.info("session reply verified: " + v->name +
                      " (own velmarin: " + (v->own ? "true" : "false") + ")");
        } else if (const auto* u = verified.sessionAuthor->unverified()) {
            log_.info("session reply not verified: " + std::string(models::nameOf(u->reason)) +
                      " (device named: " + (u->deviceLabel ? "true" : "false") + ")");
        }
        out.blocks[i] = Block(std::move(verified));
    }
    co_return out;
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::finishPlaintext(
    PendingEnvelope record, bool selfLane) {
    auto self = shared_from_this();
    auto building = messageOf(record, selfLane);
    const std::optional<ChatMessage> m = co_await building;
    const InboundEnvelope envelope = envelopeOf(record);
    // Padding or position updates alone leave nothing to store. The envelope is still acknowledged
    // and its record deleted, or it would be finished again at each start.
    if (!m) {
        auto acking = acknowledge(envelope);
        co_await acking;
        auto dropping = db_->deletePending(record.id);
        co_await dropping;
        co_return std::nullopt;
    }
    // The sequence number is assigned here, under the lock and right before storing: after a
    // highest number of 41 the message gets 42. If the store already knew the message, the job
    // answers none, so a message finished twice is not announced twice.
    auto storing = withSeqLock([self, built = *m]() -> async::Future<std::optional<ChatMessage>> {
        return [](std::shared_ptr<ClientHeldChatRepository> repo,
                  ChatMessage message) -> async::Future<std::optional<ChatMessage>> {
            auto marking = repo->db_->highWaterMark(message.conversationId);
            const auto mark = co_await marking;
            message.seq = mark.value_or(0) + 1;
            auto delivering = repo->deliver_({message});
            const auto fresh = co_await delivering;
            // Already stored by an earlier run that stopped before the ack.
            if (fresh.empty()) co_return std::nullopt;
            co_return message;
        }(self, built);
    });
    const auto stored = co_await storing;
    // The order is store, acknowledge, delete the record. A stop after storing leaves the record,
    // and the next start repeats the steps: the store reports nothing new and the acknowledgement
    // is posted again. Deleting the record earlier would lose the plaintext if the message had not
    // been stored, as its key is spent.
    auto acking = acknowledge(envelope);
    co_await acking;
    receiveStep("acknowledged");
    auto dropping = db_->deletePending(record.id);
    co_await dropping;
    // The deletion waits for the store's next commit.
    receiveStep("finished");
    co_return stored;
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::messageOf(
    PendingEnvelope record, bool selfLane) {
    auto self = shared_from_this();
    auto decoding = decodeLanePayload(record);
    const Decoded decoded = co_await decoding;
    std::vector<Block> visible;
    for (const auto& b : decoded.blocks)
        if (!b.is<models::PadBlock>()) visible.push_back(b);
    // Padding blocks are dropped, and a payload made of nothing else stores no message. A payload
    // that had no blocks to begin with is not caught here and becomes a message without blocks.
    if (!decoded.blocks.empty() && visible.empty()) co_return std::nullopt;
    // Starts false for an empty list, so a message without blocks does not count as updates only.
    // Two update blocks store nothing; an update next to a text block stores a message with both.
    // Live blocks go out on the live-share stream in either case.
    bool allUpdates = !visible.empty();
    for (const auto& b : visible) {
        const auto* live = b.as<models::LiveShareBlock>();
        if (live == nullptr) {
            allUpdates = false;
            continue;
        }
        if (live->phase() != models::LivePhase::update) allUpdates = false;
        if (!liveShares_.isClosed())
            liveShares_.add(LiveShareReceived{
                record.conversationId, *live,
                record.senderVelmarin ? record.senderVelmarin : record.sender, record.receivedAt});
    }
    if (allUpdates) co_return std::nullopt;
    // Who wrote it, as the engine attests (the envelope says so only before
    // the cutover): a payload's own claim never makes a message the user's.
    const std::optional<std::string> attested =
        record.senderVelmarin ? record.senderVelmarin : record.sender;
    const bool ownSender = attested && isOwn(*attested);
    models::ChatRole role = models::ChatRole::assistant;
    // The order of these tests matters. A reply from an agent device stays the assistant's even on
    // the self lane, which would otherwise make it the user's. A payload that claims "sibling"
    // counts only with an attested own sender; from a peer it falls through to assistant. An own
    // sender with origin "agent" is the assistant, and with no such claim the user.
    if (isAgentDeviceReply(visible)) {
        role = models::ChatRole::assistant;
    } else if (selfLane) {
        role = models::ChatRole::user;
    } else if (decoded.origin == "sibling" && ownSender) {
        role = models::ChatRole::user;
    } else if (decoded.origin == "agent") {
        role = models::ChatRole::assistant;
    } else if (ownSender) {
        role = models::ChatRole::user;
    }
    // The envelope id becomes the message id, which is how applyApplication and the store
    // recognise a redelivery. The sequence number is left unset, because finishPlaintext assigns
    // it under the lock.
    ChatMessage m;
    m.id = record.id;
    m.conversationId = record.conversationId;
    m.role = role;
    m.blocks = std::move(visible);
    m.createdAt = record.receivedAt;
    m.status = models::DeliveryStatus::sent;
    m.arrival = models::MessageArrival::unknown;
    m.ref = decoded.ref;
    m.replyTo = decoded.replyTo;
    m.fromVelmarin = record.sender;
    co_return m;
}

// ---- Group look-ups and convergence -------------------------------------------------------

async::Future<std::optional<ClientHeldChatRepository::GroupId>>
ClientHeldChatRepository::groupForEnvelope(Session session, std::string conversationId,
                                           InboundEnvelope envelope) {
    auto self = shared_from_this();
    if (session->v2Cutover()) {
        auto looking = directory_->groupFor(
            ownVelmarin_, crypto::MlsGroupDirectory::conversationScope(conversationId));
        co_return co_await looking;
    }
    // Before the cutover groups are filed by the other party's address, so a peer's envelope is
    // looked up by its sender. An own device's envelope names no peer, and for it, or when the
    // sender has no group, the conversation's target is used.
    if (envelope.senderAddress && !isOwn(*envelope.senderAddress)) {
        auto looking = directory_->groupFor(ownVelmarin_, *envelope.senderAddress);
        if (auto found = co_await looking) co_return found;
    }
    try {
        auto resolving = targetVelmarin(conversationId);
        const std::string target = co_await resolving;
        auto looking = directory_->groupFor(ownVelmarin_, target);
        co_return co_await looking;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Finds again a group that the engine still holds but the directory no longer files under this
// conversation, so that a peer still writing into it is understood without a new Welcome. It
// answers none unless each condition holds: the message names a group, the conversation was not
// deleted here, and the sender is its target and a member of the group.
async::Future<std::optional<ClientHeldChatRepository::GroupId>>
ClientHeldChatRepository::readoptHeldGroup(Session session, std::string conversationId,
                                           InboundEnvelope envelope) {
    auto self = shared_from_this();
    if (!session->v2Cutover() || !envelope.senderAddress || isOwn(*envelope.senderAddress))
        co_return std::nullopt;
    const std::string sender = *envelope.senderAddress;
    auto deleted = directory_->isDeletedConversation(ownVelmarin_, conversationId);
    if (co_await deleted) co_return std::nullopt;
    GroupId group;
    try {
        group = session->messageGroupId(envelope.ciphertext);
    } catch (const ffi::MlsFfiException&) {
        co_return std::nullopt;
    }
    auto scoping = directory_->scopeForGroup(ownVelmarin_, group);
    // A group already filed under a scope is left there, since taking it would pull it away from
    // another conversation. The exception is a scope whose conversation was deleted on this
    // device.
    if (const auto scope = co_await scoping) {
        const auto owner = crypto::MlsGroupDirectory::conversationOfScope(*scope);
        if (!owner) co_return std::nullopt;
        auto ownerDeleted = directory_->isDeletedConversation(ownVelmarin_, *owner);
        if (!co_await ownerDeleted) co_return std::nullopt;
    }
    std::string target;
    try {
        auto resolving = targetVelmarin(conversationId);
        target = co_await resolving;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!models::isOwnVelmarin(target, sender)) co_return std::nullopt;
    std::vector<ffi::MlsMemberIdentity> members;
    try {
        members = parseMembers(session->groupMembers(group));
    } catch (const ffi::MlsFfiException&) {
        co_return std::nullopt;
    }
    if (std::none_of(members.begin(), members.end(),
                     [&](const auto& m) { return models::isOwnVelmarin(m.velmarin, sender); }))
        co_return std::nullopt;
    auto recording = directory_->record(
        ownVelmarin_, crypto::MlsGroupDirectory::conversationScope(conversationId), group);
    GroupId recorded = co_await recording;
    log_.info(conversationId + ": re-adopted group " + shortId(recorded) +
              ", which this device still holds and " + sender + " still writes into");
    co_return recorded;
}

// Answers the group an envelope names when it is not the given one. An envelope whose group id
// cannot be read counts as belonging here, so the engine call that follows reports what is wrong
// with it.
std::optional<ClientHeldChatRepository::GroupId> ClientHeldChatRepository::foreignGroupOf(
    crypto::MlsSession& session, const InboundEnvelope& envelope, const GroupId& group) {
    try {
        GroupId named = session.messageGroupId(envelope.ciphertext);
        if (compareGroupIds(named, group) != 0) return named;
    } catch (const ffi::MlsFfiException&) {
    }
    return std::nullopt;
}

async::Future<bool> ClientHeldChatRepository::convergeOn(std::string conversationId, GroupId mine,
                                                         GroupId theirs) {
    auto self = shared_from_this();
    // The device in the larger group moves and the one in the smaller stays. Since both sides
    // compare the same two ids, just one of them moves, instead of the two swapping places.
    if (compareGroupIds(theirs, mine) > 0) {
        log_.fine(conversationId + ": traffic from group " + shortId(theirs) +
                  ", larger than this device's " + shortId(mine) +
                  " — this group stays, the sender comes to it");
        co_return false;
    }
    const auto earlier = convergeAsks_.find(conversationId);
    // Asks again when there was no ask yet, when a still smaller group turned up, or when the last
    // ask is at least 600 s old. After asking for 05…, traffic from 03… asks at once, while more
    // from 05… after 100 s does not.
    const bool askAgain = earlier == convergeAsks_.end() ||
                          compareGroupIds(earlier->second.target, theirs) > 0 ||
                          now() - earlier->second.askedAt >= 600s;
    if (askAgain) {
        // Noted before the request is posted and kept if it fails. The next ask for the same group
        // then waits out the interval, and takeWelcome sees from this entry that a Welcome into a
        // smaller group is expected.
        convergeAsks_[conversationId] = ConvergeAsk{now(), theirs};
        log_.info(conversationId + ": this device is in group " + shortId(mine) +
                  " and another device in " + shortId(theirs) +
                  ", the smaller — asking to be re-added there");
        try {
            auto posting = envelopes_->requestRejoin(conversationId);
            (void)co_await posting;
        } catch (const std::exception& e) {
            log_.warning("rejoin request for " + conversationId + " failed: " + errorText(e));
        }
    }
    co_return true;
}

// Marks the group as active, then lets maybeSelfCommit decide about a commit. A failed mark is
// only logged, since it affects the timing of a later commit and not the traffic itself.
async::Future<void> ClientHeldChatRepository::afterGroupTraffic(Session session,
                                                                std::string conversationId,
                                                                std::string scope,
                                                                bool membershipChanged) {
    auto self = shared_from_this();
    try {
        auto marking = cadenceStore_->recordActivity(ownVelmarin_, scope, nowUtc());
        co_await marking;
    } catch (const std::exception& e) {
        log_.fine(std::string("cadence activity mark failed: ") + errorText(e));
    }
    auto committing = maybeSelfCommit(session, conversationId, scope, membershipChanged);
    co_await committing;
}

async::Future<void> ClientHeldChatRepository::maybeSelfCommit(Session session,
                                                              std::string conversationId,
                                                              std::string scope,
                                                              bool membershipChanged) {
    auto self = shared_from_this();
    if (!session->v2Cutover()) co_return;
    try {
        auto reading = cadenceStore_->read(ownVelmarin_, scope);
        const crypto::PcsTimes times = co_await reading;
        const models::DateTime at = nowUtc();
        if (!cadence_.isDue(session->delegationReminted(), times.lastActivity, times.lastCommit,
                            membershipChanged, at, visibility_()))
            co_return;
        auto looking = directory_->groupFor(ownVelmarin_, scope);
        const auto group = co_await looking;
        if (!group) co_return;
        // The proposal builder adds nothing: the commit changes no membership and serves to renew
        // this device's own key material in the group.
        auto publishing = publishCommit(session, conversationId, *group,
                                        [](Session) { return async::Future<void>::ready(); });
        const auto epoch = co_await publishing;
        // Without a new epoch the commit did not take effect, so its time is not recorded and the
        // group stays due at the next occasion.
        if (!epoch) co_return;
        auto recording = cadenceStore_->recordCommit(ownVelmarin_, scope, at);
        co_await recording;
        log_.info("post-compromise self-commit for " + conversationId + " at epoch " +
                  std::to_string(*epoch));
    } catch (const std::exception& e) {
        log_.fine("self-commit for " + conversationId + " skipped: " + errorText(e));
    }
}

// ---- Welcomes ---------------------------------------------------------------------------------

bool ClientHeldChatRepository::isPeerWelcome(crypto::MlsSession& session,
                                             const std::optional<std::string>& sender,
                                             const std::optional<std::string>& target) const {
    // A Welcome counts as a peer's when it comes from the very person this conversation is with.
    // Own devices, unknown senders and addresses ending in ".local" are left out.
    return session.v2Cutover() && sender && !isOwn(*sender) && target &&
           models::isOwnVelmarin(*sender, *target) && !endsWith(*sender, ".local");
}

async::Future<std::optional<ChatMessage>> ClientHeldChatRepository::takeWelcome(
    Session session, std::string conversationId, InboundEnvelope envelope,
    std::optional<std::string> target, bool legacySelfLane) {
    auto self = shared_from_this();
    if (legacySelfLane) {
        auto waiting = selfMls_();
        Session selfSession = co_await waiting;
        auto processing = selfSession->verifying([selfSession, welcome = envelope.ciphertext] {
            return selfSession->processWelcome(welcome);
        });
        const GroupId group = co_await processing;
        auto recording = directory_->recordReplacing(ownVelmarin_, kSelfInboundScope, group);
        co_await recording;
        auto acking = acknowledge(envelope);
        co_await acking;
        co_return std::nullopt;
    }
    const auto& sender = envelope.senderAddress;
    const std::string scope =
        groupScope(*session, conversationId, sender ? *sender : target.value_or(""));
    const bool asked = rejoinRequested_.count(conversationId) > 0;
    const bool converging = convergeAsks_.count(conversationId) > 0;
    auto looking = directory_->groupFor(ownVelmarin_, scope);
    const std::optional<GroupId> existing = co_await looking;
    const bool peer = isPeerWelcome(*session, sender, target);
    // With a group in place and no rejoin asked, no convergence under way and no peer behind it, a
    // Welcome is a duplicate and is acknowledged without going to the engine. This also secures
    // the last branch below: whoever gets there with neither flag set has a peer Welcome, so the
    // sender is present and may be dereferenced.
    if (!asked && !converging && !peer && existing) {
        log_.info("duplicate welcome from " + sender.value_or("nobody") +
                  " dropped — group already established");
        auto acking = acknowledge(envelope);
        co_await acking;
        co_return std::nullopt;
    }
    // The sender's root key is fetched first, so the engine can check the new group's members
    // against it.
    if (sender && !isOwn(*sender)) {
        auto priming = session->rootKeys()->prime(*sender);
        (void)co_await priming;
    }
    GroupId welcomed;
    std::exception_ptr refused;
    std::string refusal;
    try {
        auto processing = session->verifying(
            [session, welcome = envelope.ciphertext] { return session->processWelcome(welcome); },
            276);
        welcomed = co_await processing;
    } catch (const ffi::MlsFfiException& e) {
        refused = std::current_exception();
        refusal = e.what();
    }
    if (refused) {
        auto settingAside =
            setAsideUnusableWelcome(conversationId, envelope, refusal, existing.has_value());
        // False means the refusal is of another kind. It is thrown again unacknowledged, and
        // processEnvelopeOnce holds or counts it by its code.
        if (!co_await settingAside) std::rethrow_exception(refused);
        if (peer && existing && !asked &&
            refusal.find("key package not found") != std::string::npos) {
            auto forgetting =
                forgetGroupNoPeerCanRead(session, conversationId, scope, *existing, *sender);
            co_await forgetting;
        }
        co_return std::nullopt;
    }
    // What becomes of the joined group depends on why the Welcome came. After a rejoin request it
    // replaces the held group unconditionally, as that one is known to be unusable. With no group
    // it is simply recorded. While converging it is taken only if smaller, and otherwise the ask
    // stays open. If the peer started the conversation as well, takesPeerGroup decides.
    if (asked) {
        auto recording = directory_->recordReplacing(ownVelmarin_, scope, welcomed);
        co_await recording;
        convergeAsks_.erase(conversationId);
        clearReestablishment(conversationId);
        log_.info("rejoined conversation " + conversationId + " on a member's Welcome");
    } else if (!existing) {
        auto recording = directory_->record(ownVelmarin_, scope, welcomed);
        (void)co_await recording;
    } else if (converging) {
        if (compareGroupIds(welcomed, *existing) < 0) {
            auto recording = directory_->recordReplacing(ownVelmarin_, scope, welcomed);
            co_await recording;
            convergeAsks_.erase(conversationId);
            clearReestablishment(conversationId);
            log_.info(conversationId + ": moved from group " + shortId(*existing) +
                      " to the smaller " + shortId(welcomed));
        } else {
            log_.info(conversationId + ": a Welcome into group " + shortId(welcomed) +
                      " is not smaller than " + shortId(*existing) + " — not taken");
        }
    } else {
        auto deciding = takesPeerGroup(session, *existing, welcomed, *sender);
        if (co_await deciding) {
            auto recording = directory_->recordReplacing(ownVelmarin_, scope, welcomed);
            co_await recording;
            clearReestablishment(conversationId);
            log_.info(conversationId + ": " + *sender +
                      " started this conversation too — moved from group " + shortId(*existing) +
                      " to theirs, " + shortId(welcomed));
        } else {
            log_.info(conversationId + ": " + *sender + " started this conversation too — group " +
                      shortId(*existing) + " kept over theirs, " + shortId(welcomed) +
                      "; they come to it");
        }
    }
    async::detach(scheduleAssignmentPass(), "assignment pass");
    // Acknowledged only after the directory has been updated, so a failure to record the group
    // leaves the Welcome unacknowledged.
    auto acking = acknowledge(envelope);
    co_await acking;
    co_return std::nullopt;
}

// Decides between two groups when both sides started the conversation. The held one stays if the
// ids are equal or no device of the peer can be read in the new one. The new one wins if the held
// group is unreadable or shares no peer device with it. With a shared device the smaller id wins:
// held 07… and welcomed 03… moves, the reverse stays.
async::Future<bool> ClientHeldChatRepository::takesPeerGroup(Session session, GroupId held,
                                                             GroupId welcomed, std::string peer) {
    if (compareGroupIds(held, welcomed) == 0) return async::Future<bool>::ready(false);
    const auto devicesOf = [&](const GroupId& group) {
        std::set<std::string> devices;
        for (const auto& m : parseMembers(session->groupMembers(group)))
            if (models::isOwnVelmarin(m.velmarin, peer) && m.deviceId) devices.insert(*m.deviceId);
        return devices;
    };
    std::set<std::string> inWelcomed;
    try {
        inWelcomed = devicesOf(welcomed);
    } catch (const ffi::MlsFfiException&) {
    }
    if (inWelcomed.empty()) return async::Future<bool>::ready(false);
    std::set<std::string> inHeld;
    try {
        inHeld = devicesOf(held);
    } catch (const ffi::MlsFfiException& e) {
        log_.info("held group " + shortId(held) + " unreadable (" + errorText(e) + ")");
        return async::Future<bool>::ready(true);
    }
    // A shared device of the peer is in both groups and can apply the same size rule, so both
    // sides reach the same choice. Without one, the devices behind the Welcome are not in the held
    // group and could not read what is sent there.
    const bool shared = std::any_of(inWelcomed.begin(), inWelcomed.end(),
                                    [&](const auto& d) { return inHeld.count(d) > 0; });
    if (!shared) return async::Future<bool>::ready(true);
    return async::Future<bool>::ready(compareGroupIds(welcomed, held) < 0);
}

async::Future<bool> ClientHeldChatRepository::setAsideUnusableWelcome(std::string conversationId,
                                                                      InboundEnvelope envelope,
                                                                      std::string message,
                                                                      bool hadGroup) {
    auto self = shared_from_this();
    const bool notForThisDevice = message.find("key package not found") != std::string::npos;
    const bool revoked = message.find("device revoked") != std::string::npos;
    // Only these two refusals are final for this envelope. For others nothing is acknowledged, and
    // the caller throws the refusal on.
    if (!notForThisDevice && !revoked) co_return false;
    auto acking = acknowledge(envelope);
    co_await acking;
    if (notForThisDevice) {
        log_.info("welcome " + envelope.envelopeId + " on " + conversationId +
                  " holds no key package of this device — set aside");
        async::detach(probeKeyPackagePool(), "key package pool probe");
        // A rejoin is asked for only when there is no group to go on with and no request is
        // already open. With a group in place the conversation continues there, and the caller
        // checks whether that group still reaches the peer.
        if (!hadGroup && !rejoinRequested_.count(conversationId)) {
            auto asking = requestRejoin(conversationId);
            co_await asking;
        }
        co_return true;
    }
    log_.warning("welcome " + envelope.envelopeId + " on " + conversationId +
                 " describes a group holding a revoked device — refused and asked again");
    auto it = revokedWelcomeAsks_.find(conversationId);
    // At most one request per conversation in 600 s, since the answer may again be a Welcome into
    // a group that still holds the revoked device. After an ask at 0 s, a refusal at 300 s asks
    // nothing and one at 600 s asks again. The time is noted before the request, so a failed one
    // waits too.
    if (it == revokedWelcomeAsks_.end() || now() - it->second >= 600s) {
        revokedWelcomeAsks_[conversationId] = now();
        auto asking = requestRejoin(conversationId);
        co_await asking;
    }
    co_return true;
}

// Drops the directory entry of a group when no device of the peer in it is still signed in, so
// that the next message founds a new group. It leans towards keeping the group: an unreadable
// member list, a missing revocation source, an unknown status or one active device ends the call
// without a change.
async::Future<void> ClientHeldChatRepository::forgetGroupNoPeerCanRead(Session session,
                                                                       std::string conversationId,
                                                                       std::string scope,
                                                                       GroupId groupId,
                                                                       std::string peer) {
    auto self = shared_from_this();
    std::vector<ffi::MlsMemberIdentity> members;
    try {
        members = parseMembers(session->groupMembers(groupId));
    } catch (const ffi::MlsFfiException&) {
        co_return;
    }
    for (const auto& m : members) {
        // Members of other people and leaves without a device id say nothing about the peer's
        // devices and are skipped. If the group holds no identifiable device of the peer at all,
        // the loop finds no objection and the group is forgotten.
        if (!models::isOwnVelmarin(m.velmarin, peer) || !m.deviceId) continue;
        if (!session->revocations()) co_return;
        auto asking = session->revocations()->status(*m.deviceId, peer);
        const auto active = co_await asking;
        if (!active || *active) co_return;
    }
    auto forgetting = directory_->forget(ownVelmarin_, scope);
    co_await forgetting;
    log_.warning(conversationId + ": group " + shortId(groupId) + " holds no device of " + peer +
                 " that is still signed in, and their Welcome is not for this device — dropped; "
                 "the next message starts a new group with them");
}

}  // namespace velmarin::data
