/*
 * Turns connection events into a single status and repeats it as time passes. ConnectionLiveness
 * keeps the last frame, the failure flag and the refusal count; each event updates these fields
 * first and then announces a change, so a listener that calls status() sees the new state.
 * statusFor does the decision without any state of its own. StatusStream recomputes on every
 * change and, in the foreground, on a timer, because a connection goes stale through silence
 * alone, which raises no event.
 */
#include "app/providers/connection_status.h"

#include "app/providers/app_lifecycle.h"
#include "app/providers/client_events.h"
#include "app/providers/version_providers.h"

namespace velmarin::providers {

ConnectionLiveness::ConnectionLiveness(std::shared_ptr<async::Clock> clock)
    : clock_(std::move(clock)), since_(clock_->now()) {}

void ConnectionLiveness::changed() {
    // An event that arrives after dispose still updates the fields but must not add to the closed
    // controller.
    if (!changes_.isClosed()) changes_.add(true);
}

void ConnectionLiveness::onOpen() {
    // Restarts the connecting window. The refusal count stays, so refused, reopened, refused again
    // reaches two and reads as signedOut; clearing it here would hide a session that is refused on
    // each attempt.
    since_ = clock_->now();
    lastFrame_.reset();
    failing_ = false;
    changed();
}

void ConnectionLiveness::onAccepted(std::optional<async::WallTime> at) {
    onFrame(at);
}

void ConnectionLiveness::onFrame(std::optional<async::WallTime> at) {
    // A caller may pass the time of the frame; otherwise it counts as received now. A frame proves
    // that the session is accepted, so it clears earlier refusals as well as the failure.
    lastFrame_ = at.value_or(clock_->now());
    failing_ = false;
    refusals_ = 0;
    changed();
}

void ConnectionLiveness::onError() {
    failing_ = true;
    changed();
}

void ConnectionLiveness::onRefused() {
    ++refusals_;
    failing_ = true;
    changed();
}

void ConnectionLiveness::onSessionChanged() {
    // Refusals belong to the previous session, so unlike onOpen this clears them too.
    refusals_ = 0;
    failing_ = false;
    lastFrame_.reset();
    since_ = clock_->now();
    changed();
}

void ConnectionLiveness::dispose() {
    changes_.close();
}

ConnectionStatus ConnectionLiveness::status() const {
    return statusFor(failing_, lastFrame_, clock_->now(), since_, refusals_ >= 2);
}

ConnectionStatus statusFor(bool failing, std::optional<async::WallTime> lastFrame,
                           async::WallTime now, async::WallTime since, bool refusedTwice) {
    // The order matters: onRefused also sets failing, so testing failing first would never let
    // signedOut through. One refusal gives offline, the second signedOut.
    if (refusedTwice) return ConnectionStatus::signedOut;
    if (failing) return ConnectionStatus::offline;
    if (!lastFrame) {
        // Before the first frame the window runs from since. The limit is inclusive: at 75 s this
        // is still connecting, just beyond it stale.
        return now - since <= kLivenessWindow ? ConnectionStatus::connecting
                                              : ConnectionStatus::stale;
    }
    return now - *lastFrame <= kLivenessWindow ? ConnectionStatus::connected
                                               : ConnectionStatus::stale;
}

std::string describeConnecting(std::optional<async::WallTime> lastSeen, async::WallTime now,
                               const l10n::AppLocalizations& texts) {
    // A time in the future, as after a clock correction, gets the plain text instead of a negative
    // age.
    if (!lastSeen || *lastSeen > now || now - *lastSeen > std::chrono::hours(1)) {
        return texts.connectionConnecting();
    }
    const auto elapsed = now - *lastSeen;
    if (elapsed < std::chrono::seconds(60)) return texts.connectionConnectingSeenMomentsAgo();
    // Whole minutes, rounded down: 119 s gives 1, and exactly one hour gives 60.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
    return texts.connectionConnectingSeenMinutesAgo(std::to_string(minutes));
}

const state::Provider<std::shared_ptr<ConnectionLiveness>> connectionLivenessProvider(
    [](state::Ref& ref) {
        auto liveness = std::make_shared<ConnectionLiveness>(ref.read(startup::appClockProvider));
        ref.onDispose([liveness] { liveness->dispose(); });
        return liveness;
    },
    {"connectionLiveness"});

namespace {

// The status stream of one build: the current status at once, on every
// change of the tracker and, in the foreground, every 10 s.
class StatusStream : public std::enable_shared_from_this<StatusStream> {
public:
    StatusStream(std::shared_ptr<ConnectionLiveness> liveness, std::shared_ptr<async::Clock> clock)
        : liveness_(std::move(liveness)), clock_(std::move(clock)) {}

    void start(startup::AppVisibility visibility) {
        emit();
        if (visibility == startup::AppVisibility::foreground) startTicking();
        // The subscription and the timer are members, so a strong capture in their callbacks would
        // keep this object alive through itself.
        std::weak_ptr<StatusStream> weak = weak_from_this();
        changes_ = liveness_->changes().listen([weak](bool) {
            if (auto self = weak.lock()) self->emit();
        });
    }
    void onVisibility(startup::AppVisibility visibility) {
        if (visibility == startup::AppVisibility::foreground) {
            // No ticks ran in the background, so the status is also emitted at once; otherwise an
            // outdated one could stand for up to 10 s.
            startTicking();
            emit();
        } else {
            tick_.cancel();
        }
    }
    void dispose() {
        tick_.cancel();
        changes_.cancel();
        out_.close();
    }
    async::Stream<ConnectionStatus> stream() const { return out_.stream(); }

private:
    void emit() {
        if (!out_.isClosed()) out_.add(liveness_->status());
    }
    void startTicking() {
        std::weak_ptr<StatusStream> weak = weak_from_this();
        tick_ = clock_->startPeriodic(std::chrono::seconds(10), [weak] {
            if (auto self = weak.lock()) self->emit();
        });
    }

    std::shared_ptr<ConnectionLiveness> liveness_;
    std::shared_ptr<async::Clock> clock_;
    async::StreamController<ConnectionStatus> out_;
    async::Timer tick_;
    async::Subscription changes_;
};

async::Future<std::optional<jsonkit::DateTime>> lastKnownFor(
    std::shared_ptr<data::KeyValueStore> store, std::optional<std::string> enrollmentId) {
    // Without an enrollment there is no key to look up, so the store is not read.
    if (!enrollmentId) co_return std::nullopt;
    auto reading = readLastSeen(std::move(store), *enrollmentId);
    std::optional<jsonkit::DateTime> at = co_await reading;
    co_return at;
}

}  // namespace

const state::StreamProvider<ConnectionStatus> connectionStatusProvider(
    [](state::Ref& ref) {
        // The value is not used here; watching ties this entry to the stream that feeds the
        // tracker.
        ref.watch(clientEventStreamProvider);
        auto liveness = ref.watch(connectionLivenessProvider);
        auto status = std::make_shared<StatusStream>(liveness, ref.read(startup::appClockProvider));
        status->start(ref.read(startup::appLifecycleProvider));
        std::weak_ptr<StatusStream> weak = status;
        ref.listen(startup::appLifecycleProvider,
                   [weak](const startup::AppVisibility*, const startup::AppVisibility& next) {
                       if (auto self = weak.lock()) self->onVisibility(next);
                   });
        // This strong capture keeps the StatusStream alive, as the callbacks hold only weak
        // references.
        ref.onDispose([status] { status->dispose(); });
        return status->stream();
    },
    {"connectionStatus"});

const state::FutureProvider<std::optional<jsonkit::DateTime>> lastKnownConnectedAtProvider(
    [](state::Ref& ref) {
        return lastKnownFor(ref.read(clientEventStoreProvider),
                            currentEnrollmentId(ref.watch(chatPairingProvider)));
    },
    {"lastKnownConnectedAt"});

}  // namespace velmarin::providers
