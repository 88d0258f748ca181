/*
 * Keeps one event subscription alive for the current enrollment and turns its events into app
 * reactions. Control runs in a loop: bootstrap() reads the stored cursor, subscribe() opens the
 * connection, and its end or error goes through scheduleReconnect() back to subscribe(). Each
 * event passes through onEvent(), which updates liveness, the backoff count and the output stream,
 * and then through dispatch(), which refreshes providers, raises notices or removes a revoked
 * session. Pairing changes enter from the side through onPairing() and can restart the loop with a
 * fresh cursor. The free functions below hold the stored per-enrollment values and the notice
 * calls that the stream and the joined-device notifier use.
 */
#include "app/providers/client_events.h"

#include <charconv>

#include "app/data/api/service_errors.h"
#include "app/data/reconnect_policy.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/connection_status.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/notification_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/net/url.h"

namespace velmarin::providers {

namespace {

using data::ClientEvent;
using jsonkit::DateTime;

// Returns a copy, so the result stays valid after the pairing value passed in is gone. A pairing
// without a value and one in a state other than authenticated both give none.
std::optional<models::Session> sessionOf(const state::AsyncValue<ChatPairingState>& pairing) {
    const ChatPairingState* value = pairing.valueOrNull();
    if (!value) return std::nullopt;
    if (const auto* a = std::get_if<PairingAuthenticated>(value)) return a->session;
    return std::nullopt;
}

// An unparsable timestamp falls back to the local time of `now`, so a notice is still raised with
// a usable time instead of being dropped.
DateTime parsedOr(const std::string& text, async::WallTime now) {
    if (auto t = DateTime::parse(text)) return *t;
    return DateTime::fromSystemTime(now).toLocal();
}

// The state of one entry of the client-event stream.
class ClientEventStream : public std::enable_shared_from_this<ClientEventStream> {
public:
    explicit ClientEventStream(state::Ref ref)
        : ref_(std::move(ref)),
          liveness_(ref_.read(connectionLivenessProvider)),
          store_(ref_.read(clientEventStoreProvider)),
          clock_(ref_.read(startup::appClockProvider)) {}

    async::Stream<ClientEvent> stream() const { return output_.stream(); }

    // Must run after a shared_ptr owns the object, because weak_from_this() gives an empty pointer
    // before that; this is why the work isn't done in the constructor. The enrollment is recorded
    // before bootstrap() so that onPairing() has something to compare the next pairing state with.
    void start() {
        std::weak_ptr<ClientEventStream> weak = weak_from_this();
        shellPushes_ = push::shellPushes().listen([weak](const push::ShellPush& p) {
            if (auto self = weak.lock()) self->onShellPush(p);
        });
        enrollment_ = currentEnrollmentId(ref_);
        bootstrap();
    }

    // Compares enrollment ids, not whole pairing states, so a pairing update that keeps the same
    // id leaves the connection alone. The new id is stored before the early returns, so later
    // calls compare against the latest state.
    void onPairing(const state::AsyncValue<ChatPairingState>& pairing) {
        auto next = currentEnrollmentId(pairing);
        auto previous = enrollment_;
        enrollment_ = next;
        if (disposed_ || previous == next) return;
        // Going from no enrollment to one while a connection is up doesn't schedule a restart of
        // its own. In a switch from A to none to B within two seconds, the first step has already
        // set the restart timer, and when it fires bootstrap() reads the id again and finds B.
        if (!previous && subscribed_) return;
        // With no live connection there is nothing to wind down, so the restart is immediate and
        // also replaces a reconnect still waiting out its backoff.
        if (!subscribed_) {
            restartForNewSession();
            return;
        }
        // A live connection is kept for up to two seconds more and its events are still handled.
        // If it ends by itself in that time, scheduleReconnect() sees this flag and restarts at
        // once; otherwise the timer does. restartForNewSession() clears the flag, so only one of
        // the two acts.
        restartPending_ = true;
        std::weak_ptr<ClientEventStream> weak = weak_from_this();
        restartTimer_ = clock_->startTimer(std::chrono::seconds(2), [weak] {
            auto self = weak.lock();
            if (self && !self->disposed_ && self->restartPending_) self->restartForNewSession();
        });
    }

    // The flag goes up first, so a callback that still arrives during or after the cancellations
    // returns without touching the state.
    void dispose() {
        disposed_ = true;
        reconnectTimer_.cancel();
        restartTimer_.cancel();
        subscription_.cancel();
        subscribed_ = false;
        shellPushes_.cancel();
        output_.close();
    }

private:
    // Without an enrollment there is no stored cursor to look up, so the subscription is tried
    // directly.
    void bootstrap() {
        std::weak_ptr<ClientEventStream> weak = weak_from_this();
        auto id = currentEnrollmentId(ref_);
        if (!id) {
            subscribe();
            return;
        }
        auto reading = readClientEventCursor(store_, *id);
        // Completion covers failure too: if the read fails, peek() gives no value, the cursor
        // stays as it was and the subscription is opened anyway. The captured copy of the future
        // lets the callback look at its result.
        reading.onComplete([weak, reading] {
            auto self = weak.lock();
            if (!self || self->disposed_) return;
            if (const auto* cursor = reading.peek()) self->cursor_ = *cursor;
            self->subscribe();
        });
    }

    void subscribe() {
        if (disposed_ || !ref_.mounted()) return;
        auto clients = ref_.read(clientsApiProvider);
        // No clients API means no usable session. Nothing is retried on a timer here; the next
        // attempt comes from a pairing change through onPairing().
        if (!clients) return;
        liveness_->onOpen();
        // Reset per connection, so the last-seen time is written once for each connection, at its
        // first event, rather than at every event.
        lastSeenWritten_ = false;
        // The id is fixed for the life of this connection. Cursor and last-seen writes use it
        // instead of `enrollment_`, so events that arrive after a session switch but before the
        // restart are still stored under the enrollment they belong to.
        connectionEnrollment_ = currentEnrollmentId(ref_);
        std::weak_ptr<ClientEventStream> weak = weak_from_this();
        auto liveness = liveness_;
        auto onCursor = [weak](int64_t id) {
            auto self = weak.lock();
            if (!self || self->disposed_) return;
            // The cursor in memory serves the next reconnect of this session, while the stored one
            // serves a later start. The write isn't awaited, so a slow store doesn't hold up the
            // stream.
            self->cursor_ = id;
            if (self->connectionEnrollment_) {
                async::detach(
                    writeClientEventCursor(self->store_, *self->connectionEnrollment_, id),
                    "store the client-event cursor");
            }
        };
        subscribed_ = true;
        subscription_ = clients
                            ->subscribeToEvents(
                                cursor_, [liveness] { liveness->onAccepted(); }, onCursor)
                            .listen(
                                [weak](const ClientEvent& event) {
                                    if (auto self = weak.lock()) self->onEvent(event);
                                },
                                [weak](std::exception_ptr error) {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    // Rethrowing is the way to learn the type behind an
                                    // exception_ptr. Only a 401 is singled out, to tell the
                                    // tracker the connection was refused; every error, 401
                                    // included, then takes the same reconnect path.
                                    try {
                                        std::rethrow_exception(error);
                                    } catch (const data::ChatApiException& e) {
                                        if (e.status() == 401) self->liveness_->onRefused();
                                    } catch (...) {
                                    }
                                    self->scheduleReconnect(true);
                                },
                                [weak] {
                                    if (auto self = weak.lock()) self->scheduleReconnect(false);
                                },
                                true);
    }

    // Both the error and the normal end of the stream come here; `failed` tells them apart so that
    // only an error is reported to the tracker. A pending session restart takes precedence and
    // skips the backoff, since the attempts counted so far belong to the old session.
    void scheduleReconnect(bool failed) {
        if (disposed_) return;
        subscription_.cancel();
        subscribed_ = false;
        if (restartPending_) {
            restartForNewSession();
            return;
        }
        if (failed) liveness_->onError();
        const auto delay =
            data::reconnectPolicy().delayFor(attempts_, ref_.read(startup::appLifecycleProvider));
        // Raised after the delay is computed, so the first reconnect asks the policy for attempt
        // 0, the second for attempt 1, and so on until onEvent() or a session restart sets the
        // count back to 0.
        ++attempts_;
        std::weak_ptr<ClientEventStream> weak = weak_from_this();
        reconnectTimer_ = clock_->startTimer(delay, [weak] {
            if (auto self = weak.lock()) self->subscribe();
        });
    }

    // Both timers and the old subscription are cancelled before bootstrap(), so that no earlier
    // timer opens a second connection beside the new one.
    void restartForNewSession() {
        restartPending_ = false;
        restartTimer_.cancel();
        reconnectTimer_.cancel();
        subscription_.cancel();
        subscribed_ = false;
        attempts_ = 0;
        // The old cursor counts events of another enrollment. Clearing it matters when the new
        // enrollment has no stored cursor or its read fails, as the subscription would otherwise
        // resume from the old session's position.
        cursor_.reset();
        liveness_->onSessionChanged();
        bootstrap();
    }

    void onEvent(const ClientEvent& event) {
        if (disposed_) return;
        const auto now = clock_->now();
        const auto kind = data::isKeepAlive(event) ? data::StreamEventKind::keepAlive
                                                   : data::StreamEventKind::domainEvent;
        const auto uptime = std::chrono::duration_cast<async::Duration>(now - liveness_->since());
        // The backoff isn't reset merely because a connection opened: the policy decides from the
        // kind of event and how long the connection has been up. A connection that keeps dropping
        // can therefore go on to longer waits.
        if (data::ReconnectPolicy::shouldResetOn(kind, uptime)) attempts_ = 0;
        liveness_->onFrame();
        if (!lastSeenWritten_ && connectionEnrollment_) {
            lastSeenWritten_ = true;
            async::detach(writeLastSeen(store_, *connectionEnrollment_,
                                        DateTime::fromSystemTime(now).toLocal()),
                          "store the last-seen time");
        }
        output_.add(event);
        // Checked again after the event is handed on, because dispatch() reads providers through
        // `ref_`, which must still be mounted.
        if (disposed_ || !ref_.mounted()) return;
        dispatch(event, now);
    }

    void dispatch(const ClientEvent& event, async::WallTime now) {
        const auto current = currentEnrollmentId(ref_);
        const auto session = sessionOf(ref_.read(chatPairingProvider));
        if (std::holds_alternative<data::PublicationBlockChangedEvent>(event)) {
            ref_.invalidate(ownPublicationProvider);
        } else if (const auto* enrolled = std::get_if<data::SiblingEnrolledEvent>(&event)) {
            // The event for this device's own enrollment needs no welcome and no notice. Without a
            // current enrollment the comparison is false and the event is handled as a sibling's.
            if (enrolled->enrollmentId == current) return;
            if (auto pump = ref_.read(envelopePumpProvider)) {
                std::weak_ptr<ClientEventStream> weak = weak_from_this();
                auto welcoming = pump->welcomeNewSibling();
                // The enrollment list is reloaded once the welcome has completed, whether it
                // succeeded or not. The entry may have been disposed by then, hence the checks
                // inside the callback.
                welcoming.onComplete([weak, welcoming] {
                    auto self = weak.lock();
                    if (self && !self->disposed_ && self->ref_.mounted()) {
                        self->ref_.invalidate(enrollmentsProvider);
                    }
                });
            }
            if (!session) return;
            ref_.read(recentDeviceJoinedProvider.notifier())->joined(*enrolled);
            async::detach(ref_.read(deviceNoticeNotifierProvider)
                              ->onSiblingEnrolled(session->velmarin, enrolled->deviceLabel,
                                                  parsedOr(enrolled->enrolledAt, now),
                                                  enrolled->enrollmentId, current.value_or("")),
                          "announce the joined device");
        } else if (std::holds_alternative<data::ShellHostLinkedEvent>(event) ||
                   std::holds_alternative<data::ShellAttentionEvent>(event)) {
            if (!session) return;
            async::detach(announceShellNotice(ref_.read(deviceNoticeNotifierProvider),
                                              session->velmarin, event, now),
                          "announce the shell notice");
        } else if (const auto* revoked = std::get_if<data::SiblingRevokedEvent>(&event)) {
            onRevoked(*revoked, current, session);
        }
    }

    // Handles two cases in one pass. A sibling's revocation withdraws its notice and informs the
    // envelope pump, when the event names a device; this device's own goes on to remove the
    // session.
    void onRevoked(const data::SiblingRevokedEvent& event,
                   const std::optional<std::string>& current,
                   const std::optional<models::Session>& session) {
        ref_.read(recentDeviceJoinedProvider.notifier())->revoked(event.revokedEnrollmentId);
        if (event.revokedEnrollmentId != current && event.revokedDeviceId) {
            if (auto pump = ref_.read(envelopePumpProvider)) {
                auto noting = pump->noteSiblingRevoked(*event.revokedDeviceId);
                noting.onComplete([noting] {});  // outcome of no concern here
            }
        }
        if (!current || !shouldSignOutOnSiblingRevoked(event, current)) return;
        // The idle sign-out is recorded before the removal is started, so it is in place by the
        // time the session goes. If the operator URL doesn't parse, the session is still removed,
        // but without this record.
        if (event.isIdle() && session && net::Url::parse(session->operatorBaseUrl)) {
            ref_.read(idleSignedOutProvider.notifier())
                ->setState(IdleSignOut{session->velmarin, session->operatorBaseUrl});
        }
        async::detach(ref_.read(chatPairingProvider.notifier())->removeSession(*current),
                      "remove the revoked session");
    }

    // Shell pushes arrive beside the event stream: they raise a notice but aren't added to the
    // output, and they touch neither cursor nor backoff.
    void onShellPush(const push::ShellPush& p) {
        if (disposed_ || !ref_.mounted()) return;
        const auto session = sessionOf(ref_.read(chatPairingProvider));
        if (!session) return;
        async::detach(announceShellPush(ref_.read(deviceNoticeNotifierProvider), session->velmarin,
                                        p, clock_->now()),
                      "announce the shell push");
    }

    state::Ref ref_;
    std::shared_ptr<ConnectionLiveness> liveness_;
    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<async::Clock> clock_;
    async::StreamController<ClientEvent> output_;
    async::Subscription subscription_;
    bool subscribed_ = false;
    async::Timer reconnectTimer_;
    int64_t attempts_ = 0;
    bool disposed_ = false;
    bool lastSeenWritten_ = false;
    std::optional<int64_t> cursor_;
    bool restartPending_ = false;
    async::Timer restartTimer_;
    async::Subscription shellPushes_;
    std::optional<std::string> enrollment_;            // as the pairing state last said
    std::optional<std::string> connectionEnrollment_;  // of the current connection
};

}  // namespace

std::string clientEventCursorKey(const std::string& enrollmentId) {
    return "client_events_cursor_" + enrollmentId;
}
std::string clientEventLastSeenKey(const std::string& enrollmentId) {
    return "client_events_last_seen_" + enrollmentId;
}

async::Future<std::optional<int64_t>> readClientEventCursor(
    std::shared_ptr<data::KeyValueStore> store, std::string enrollmentId) {
    auto reading = store->read(clientEventCursorKey(enrollmentId));
    std::optional<std::string> text = co_await reading;
    if (!text || text->empty()) co_return std::nullopt;
    int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be a number that fits: "42" gives 42, while "42x" stops early and an
    // oversized number reports an error, and both give none. The subscription then starts without
    // a cursor.
    if (ec != std::errc() || ptr != end) co_return std::nullopt;
    co_return value;
}

async::Future<void> writeClientEventCursor(std::shared_ptr<data::KeyValueStore> store,
                                           std::string enrollmentId, int64_t cursor) {
    return store->write(clientEventCursorKey(enrollmentId), std::to_string(cursor));
}

async::Future<std::optional<DateTime>> readLastSeen(std::shared_ptr<data::KeyValueStore> store,
                                                    std::string enrollmentId) {
    auto reading = store->read(clientEventLastSeenKey(enrollmentId));
    std::optional<std::string> text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return DateTime::parse(*text);
}

async::Future<void> writeLastSeen(std::shared_ptr<data::KeyValueStore> store,
                                  std::string enrollmentId, DateTime at) {
    return store->write(clientEventLastSeenKey(enrollmentId), at.toIso8601());
}

namespace {
// Unlike readLastSeen(), which passes on a store failure, this turns it into none, so that users
// of the provider need only handle a missing time.
async::Future<std::optional<DateTime>> lastSeenOrNone(std::shared_ptr<data::KeyValueStore> store,
                                                      std::string enrollmentId) {
    try {
        auto reading = readLastSeen(std::move(store), std::move(enrollmentId));
        std::optional<DateTime> at = co_await reading;
        co_return at;
    } catch (...) {
    }
    co_return std::nullopt;
}
}  // namespace

const state::FutureProviderFamily<std::optional<DateTime>, std::string> sessionLastSeenProvider(
    [](state::Ref& ref, const std::string& enrollmentId) {
        return lastSeenOrNone(ref.read(clientEventStoreProvider), enrollmentId);
    },
    {"sessionLastSeen", true});

std::optional<std::string> currentEnrollmentId(const state::AsyncValue<ChatPairingState>& pairing) {
    if (auto session = sessionOf(pairing)) return session->enrollmentId;
    return std::nullopt;
}

std::optional<std::string> currentEnrollmentId(state::Ref& ref) {
    return currentEnrollmentId(ref.read(chatPairingProvider));
}

bool shouldSignOutOnSiblingRevoked(const data::SiblingRevokedEvent& event,
                                   const std::optional<std::string>& currentEnrollmentId) {
    return currentEnrollmentId && event.revokedEnrollmentId == *currentEnrollmentId;
}

async::Future<void> announceShellNotice(std::shared_ptr<push::DeviceNoticeNotifier> notices,
                                        std::string address, const ClientEvent& event,
                                        async::WallTime now) {
    if (const auto* linked = std::get_if<data::ShellHostLinkedEvent>(&event)) {
        return notices->onShellHostLinked(std::move(address), linked->hostLabel,
                                          parsedOr(linked->at, now), linked->machineId);
    }
    if (const auto* attention = std::get_if<data::ShellAttentionEvent>(&event)) {
        // The raw timestamp text is the notice key, so a repeat of the same event maps to the same
        // key even if the text can't be parsed as a time.
        return notices->onShellAttention(std::move(address), attention->at,
                                         parsedOr(attention->at, now), attention->hostLabel,
                                         attention->profileLabel, attention->state);
    }
    return async::Future<void>::ready();
}

async::Future<void> announceShellPush(std::shared_ptr<push::DeviceNoticeNotifier> notices,
                                      std::string address, const push::ShellPush& shellPush,
                                      async::WallTime now) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Integer division gives fixed slots, not a sliding window. Pushes at 60000 ms and 89999 ms
    // both get "push:2", while one at 90000 ms gets "push:3", although it is only 1 ms after the
    // second.
    return notices->onShellAttention(std::move(address), "push:" + std::to_string(millis / 30000),
                                     DateTime::fromSystemTime(now).toLocal(), shellPush.host,
                                     shellPush.profileLabel, shellPush.state);
}

std::shared_ptr<push::DeviceNoticeNotifier> RecentDeviceJoinedNotifier::notices() {
    return ref_.read(deviceNoticeNotifierProvider);
}

// The state is cleared only if it shows this very device, but the notice is withdrawn either way.
// If A joined and then B, revoking A leaves B in the state and still withdraws A's notice.
void RecentDeviceJoinedNotifier::revoked(const std::string& enrollmentId) {
    if (state() && state()->enrollmentId == enrollmentId) setState(std::nullopt);
    if (!mounted()) return;
    async::detach(notices()->withdraw(push::DeviceNoticeKind::deviceJoined, enrollmentId),
                  "withdraw the device-joined notice");
}

void RecentDeviceJoinedNotifier::acknowledge() {
    // Copied before the state is cleared, because the id is needed afterwards to withdraw the
    // notice.
    auto was = state();
    setState(std::nullopt);
    if (!was || !mounted()) return;
    async::detach(notices()->withdraw(push::DeviceNoticeKind::deviceJoined, was->enrollmentId),
                  "withdraw the device-joined notice");
}

void RecentDeviceJoinedNotifier::acknowledgeAll() {
    setState(std::nullopt);
    if (!mounted()) return;
    async::detach(notices()->withdrawAll(), "withdraw the device notices");
}

const state::NotifierProvider<RecentDeviceJoinedNotifier> recentDeviceJoinedProvider(
    [](state::Ref& ref) { return std::make_shared<RecentDeviceJoinedNotifier>(ref); },
    {"recentDeviceJoined"});

const state::StreamProvider<ClientEvent> clientEventStreamProvider(
    [](state::Ref& ref) {
        auto entry = std::make_shared<ClientEventStream>(ref);
        entry->start();
        std::weak_ptr<ClientEventStream> weak = entry;
        // Listening instead of watching keeps this entry, and the stream its listeners hold, alive
        // across pairing changes; a watch would rebuild the provider each time.
        ref.listen(chatPairingProvider, [weak](const state::AsyncValue<ChatPairingState>*,
                                               const state::AsyncValue<ChatPairingState>& next) {
            if (auto self = weak.lock()) self->onPairing(next);
        });
        // This callback holds the strong reference that keeps the entry alive. The other callbacks
        // hold weak ones, so they can't prolong its life once the provider lets go.
        ref.onDispose([entry] { entry->dispose(); });
        return entry->stream();
    },
    {"clientEventStream"});

}  // namespace velmarin::providers
