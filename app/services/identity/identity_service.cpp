/*
 * Guards one account session in memory and lets sign-in, refresh, sign-out and the shared slot
 * compete for it without overwriting each other. Work that awaits something remembers
 * `generation_` first and compares it afterwards, so a result that was overtaken is not adopted.
 * New tokens reach the token store first and then `adopt`, which publishes the state and plans the
 * next refresh; only the session loaded at start skips that step. The static coroutines take the
 * service as a shared pointer by value, which keeps it alive while they are suspended.
 */
#include "app/services/identity/identity_service.h"

#include <algorithm>
#include <array>

#include "toolkit/log/logger.h"

namespace velmarin::identity {

namespace {

using models::AccountSession;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The logger is built on the first call, so its use does not depend on the order in which globals
// are initialised.
log::Logger& logger() {
    static log::Logger l("velmarin.account");
    return l;
}

// An exception pointer can only be read by throwing it again. Something thrown that does not
// derive from `std::exception` has no text and becomes "unknown error".
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

// There is no `default`, so compilers that check enum switches can point out a newly added state.
// The last state leaves the switch, so that every path returns a value.
std::string_view toString(AccountSessionState state) {
    switch (state) {
        case AccountSessionState::unauthenticated:
            return "Unauthenticated";
        case AccountSessionState::authenticated:
            return "Authenticated";
        case AccountSessionState::refreshing:
            return "Refreshing";
        case AccountSessionState::needsReauth:
            break;
    }
    return "NeedsReauth";
}

// Returns the delay for the current attempt and moves on by one, stopping at index 4. Calls after
// a reset give 250 ms, 1 s, 5 s, 30 s and 300 s; the sixth call reads index 4 again and gives 300
// s.
async::Duration BackoffSchedule::next() {
    static constexpr std::array<async::Duration, 5> delays = {
        milliseconds(250), seconds(1), seconds(5), seconds(30), seconds(300)};
    const async::Duration delay = delays[static_cast<std::size_t>(std::min(attempt_, 4))];
    if (attempt_ < 4) ++attempt_;
    return delay;
}

// The old timer is cancelled first, so a planned refresh and a retry cannot both be pending. A due
// time already in the past, such as -30 s, is raised to zero.
void RefreshScheduler::schedule(async::Duration delay, std::function<void()> callback) {
    if (disposed_) return;
    timer_.cancel();
    timer_ = clock_->startTimer(std::max(delay, async::Duration::zero()), std::move(callback));
}

// The constructor is private, which rules out `make_shared`. The service must be owned by a shared
// pointer, because its methods call `shared_from_this` and `weak_from_this`.
std::shared_ptr<IdentityService> IdentityService::create(Options options) {
    return std::shared_ptr<IdentityService>(new IdentityService(std::move(options)));
}

// `scheduler_` reads `options_`, not the moved-from parameter, so `options_` has to stay declared
// before it. The scheduler needs its clock here already, before the body fills in the defaults.
IdentityService::IdentityService(Options options)
    : options_(std::move(options)),
      scheduler_(options_.clock ? options_.clock : async::Clock::system()) {
    if (!options_.clock) options_.clock = async::Clock::system();
    if (!options_.sharedSignOn) options_.sharedSignOn = SharedDeviceSso::platform();
}

// This still names the user in the needsReauth state, since a refused refresh keeps `session_` and
// changes only the state.
std::optional<std::string> IdentityService::subject() const {
    if (!session_) return std::nullopt;
    return session_->userId;
}

// The field is set before the event goes out, so a listener that asks `state()` sees the new
// value. After `dispose` the stream is closed and only the field changes.
void IdentityService::transitionTo(AccountSessionState state) {
    state_ = state;
    if (!states_.isClosed()) states_.add(state);
}

// With an expiry of 12:00:00 and the 60 s skew, a token still counts as valid at exactly 11:59:00
// and as expired from just after that.
bool IdentityService::isExpired(const jsonkit::DateTime& expiry) const {
    return options_.clock->now() > expiry.toSystemTime() - kExpirySkew;
}

// The session is in place before the transition, so listeners woken by it can already use the new
// tokens. Resetting the backoff makes the next series of failures start at 250 ms again, and the
// new timer replaces a retry that may be pending.
void IdentityService::adopt(AccountSession session) {
    session_ = std::move(session);
    ++serial_;
    transitionTo(AccountSessionState::authenticated);
    backoff_.reset();
    scheduleProactive();
}

// Plans a refresh for 60 s before expiry: a token valid for 3600 s gives a delay of 3540 s, one
// valid for 30 s gives -30 s and so runs without delay.
void IdentityService::scheduleProactive() {
    if (!session_) return;
    const auto due = session_->tokens.accessExpiresAt.toSystemTime() - kExpirySkew;
    const auto delay = std::chrono::duration_cast<async::Duration>(due - options_.clock->now());
    // The timer belongs to the service, so a strong pointer in its callback would form a cycle and
    // keep the service alive until the timer fired.
    std::weak_ptr<IdentityService> weak = weak_from_this();
    scheduler_.schedule(delay, [weak] {
        if (auto self = weak.lock())
            async::detach(proactiveRefresh(self), "proactive token refresh");
    });
}

// ---- initialize --------------------------------------------------------------

async::Future<void> IdentityService::initialize() {
    return runInitialize(shared_from_this());
}

async::Future<void> IdentityService::runInitialize(Self self) {
    // Both counters are needed: a sign-out or sign-in raises the generation, while a refresh that
    // adopts new tokens raises only the serial.
    const auto generation = self->generation_;
    const auto serial = self->serial_;
    auto reading = self->options_.tokenStore->read();
    std::optional<AccountSession> stored = co_await reading;
    // A session adopted or forgotten meanwhile is newer than what was read.
    if (self->disposed_ || self->generation_ != generation || self->serial_ != serial) co_return;
    if (!stored) {
        // Listeners hear of the signed-out state before the shared slot is tried. If that attempt
        // succeeds, `adopt` moves on to authenticated.
        self->transitionTo(AccountSessionState::unauthenticated);
        auto adopting = self->signInFromSibling();
        co_await adopting;
        co_return;
    }
    // The session came from the store, so it is not written back. A token that expired while the
    // application was closed is accepted here too, and `scheduleProactive` then refreshes it at
    // once.
    self->session_ = std::move(stored);
    ++self->serial_;
    self->transitionTo(AccountSessionState::authenticated);
    self->scheduleProactive();
}

// ---- tokens and refresh ------------------------------------------------------

async::Future<std::string> IdentityService::accessToken() {
    // Failures come back as a failed future rather than as an exception from the call itself.
    // While a refresh runs, a token that has not expired is still handed out without waiting.
    if (!session_ || state_ == AccountSessionState::needsReauth || disposed_) {
        return async::Future<std::string>::failedWith(NotAuthenticated());
    }
    if (!isExpired(session_->tokens.accessExpiresAt)) {
        return async::Future<std::string>::ready(session_->tokens.accessToken);
    }
    return tokenAfterRefresh(shared_from_this(), refreshSingleFlight());
}

// A refresh that was overtaken can end without an error, so the session is checked again after the
// wait. The token is read from `session_`, so that a newer sign-in supplies its own.
async::Future<std::string> IdentityService::tokenAfterRefresh(Self self,
                                                              async::Future<void> refreshing) {
    co_await refreshing;
    if (!self->session_ || self->state_ == AccountSessionState::needsReauth || self->disposed_) {
        throw NotAuthenticated();
    }
    co_return self->session_->tokens.accessToken;
}

async::Future<void> IdentityService::refreshNow() {
    return refreshSingleFlight();
}

// All refreshes pass through here, whether from the timer, `refreshNow` or `accessToken`, so that
// one refresh token is not sent twice at the same time.
async::Future<void> IdentityService::refreshSingleFlight() {
    return refreshing_.run([self = shared_from_this()] { return runRefresh(self); });
}

// Exchanges the refresh token, stores the answer and adopts it. The generation is checked after
// each wait but not raised, so a refresh never overtakes a sign-in.
async::Future<void> IdentityService::runRefresh(Self self) {
    // A refused refresh token stays refused until the user signs in again.
    if (!self->session_ || self->state_ == AccountSessionState::needsReauth || self->disposed_) {
        throw NotAuthenticated();
    }
    const auto generation = self->generation_;
    // This is a copy because `session_` may be replaced or reset during the request, while the old
    // identity token may still be needed below.
    const AccountSession held = *self->session_;
    self->transitionTo(AccountSessionState::refreshing);

    // C++ does not allow `co_await` inside a catch handler, so the exception is kept and handled
    // after the block.
    std::exception_ptr failure;
    bool refused = false;
    std::optional<HubTokenResponse> answer;
    try {
        auto refreshing = self->options_.hub->refresh(held.tokens.refreshToken);
        answer = co_await refreshing;
    } catch (const InvalidGrant&) {
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Late: a sign-out or a newer sign-in owns the state now.
        if (!self->isCurrent(generation)) std::rethrow_exception(failure);
        logger().warning("token refresh failed: " + describe(failure));
        // A failure other than a refusal, such as a lost connection, says nothing against the
        // session, so it is kept and the caller gets the error.
        if (!refused) {
            self->transitionTo(AccountSessionState::authenticated);
            std::rethrow_exception(failure);
        }
        // Another attempt with a refused token would fail as well, so the pending timer is dropped
        // before the stored session is cleared.
        self->scheduler_.cancel();
        std::exception_ptr clearing;
        try {
            auto clear = self->options_.tokenStore->clear();
            co_await clear;
        } catch (...) {
            clearing = std::current_exception();
        }
        // The session is unusable either way; a keyring that refused only
        // leaves the stale entry behind.
        if (clearing) logger().warning("refused session not cleared: " + describe(clearing));
        if (self->isCurrent(generation)) self->transitionTo(AccountSessionState::needsReauth);
        std::rethrow_exception(failure);
    }
    if (!self->isCurrent(generation)) co_return;

    // A refresh answer may come without an identity token; the previous one is then carried over
    // rather than lost.
    AccountSession next{answer->subject, answer->tokens,
                        answer->idToken ? answer->idToken : held.idToken};
    try {
        auto writing = self->options_.tokenStore->write(next);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self->isCurrent(generation)) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        self->transitionTo(AccountSessionState::authenticated);
        std::rethrow_exception(failure);
    }
    self->adopt(std::move(next));
}

// The refresh started by the timer. On success `adopt` has already planned the next one, and after
// a refusal only a new sign-in helps, so just the other failures lead to a retry.
async::Future<void> IdentityService::proactiveRefresh(Self self) {
    const auto generation = self->generation_;
    try {
        auto refreshing = self->refreshSingleFlight();
        co_await refreshing;
        co_return;
    } catch (const InvalidGrant&) {
        co_return;
    } catch (...) {
    }
    // A sign-out or a new sign-in during the attempt ends this series of retries. The check also
    // stops the series when the refresh failed because no session was held.
    if (self->disposed_ || self->generation_ != generation || !self->session_ ||
        self->state_ == AccountSessionState::needsReauth) {
        co_return;
    }
    std::weak_ptr<IdentityService> weak = self;
    self->scheduler_.schedule(self->backoff_.next(), [weak] {
        if (auto again = weak.lock()) async::detach(proactiveRefresh(again), "token refresh retry");
    });
}

// ---- sign-in -----------------------------------------------------------------

async::Future<AccountSession> IdentityService::signIn() {
    return authorize(shared_from_this(), options_.config);
}

async::Future<AccountSession> IdentityService::signInAnother() {
    return authorize(shared_from_this(), options_.config.accountChooser());
}

async::Future<AccountSession> IdentityService::signInFresh() {
    return authorize(shared_from_this(), options_.config.reauthentication());
}

// Shared by the three kinds of sign-in, which differ only in the configuration they pass. The
// current session stays in use while the browser is open.
async::Future<AccountSession> IdentityService::authorize(Self self, OidcConfig config) {
    const auto generation = self->generation_;
    auto authorizing = self->options_.driver->authorize(std::move(config));
    OidcResult result = co_await authorizing;
    if (self->disposed_ || self->generation_ != generation) {
        throw OidcCancelled(std::string(kSignInSuperseded));
    }
    // The first sign-in to finish wins. If two start at generation 3, the first raises it to 4,
    // and the second then finds 4 instead of 3 and is cancelled. Refreshes begun under 3 are
    // dropped in the same way.
    const auto mine = ++self->generation_;
    if (result.deviceSecret) {
        auto sharing = self->options_.sharedSignOn->write(
            DeviceSsoItem{self->issuer(), result.subject, *result.deviceSecret, result.idToken,
                          "chat", jsonkit::DateTime::fromSystemTime(self->options_.clock->now())});
        co_await sharing;
    }
    AccountSession session{result.subject,
                           models::Tokens{result.accessToken, result.refreshToken,
                                          result.accessExpiresAt.toUtc(), std::nullopt},
                           result.idToken};
    auto writing = self->options_.tokenStore->write(session);
    co_await writing;
    // Both writes above can suspend, so a sign-out may have come in between. Comparing with `mine`
    // keeps the session from being adopted after it.
    if (self->disposed_ || self->generation_ != mine) {
        throw OidcCancelled(std::string(kSignInSuperseded));
    }
    self->adopt(session);
    co_return session;
}

async::Future<std::optional<AccountSession>> IdentityService::signInFromSibling() {
    return fromSibling(shared_from_this());
}

// Trades the device secret in the shared slot for a session of this application's own. An existing
// session is never replaced, and no user is named in the read because none is signed in yet.
async::Future<std::optional<AccountSession>> IdentityService::fromSibling(Self self) {
    if (self->session_ || self->disposed_) co_return std::nullopt;
    const auto generation = self->generation_;
    auto reading = self->options_.sharedSignOn->read(self->issuer(), std::nullopt);
    const std::optional<DeviceSsoItem> item = co_await reading;
    if (!item) co_return std::nullopt;

    bool refused = false;
    bool failed = false;
    std::optional<HubTokenResponse> answer;
    try {
        auto exchanging = self->options_.hub->exchangeDeviceSso(item->deviceSecret, item->idToken,
                                                                self->options_.config.issuer);
        answer = co_await exchanging;
    } catch (const InvalidGrant&) {
        refused = true;
    } catch (...) {
        failed = true;
    }
    // Only a refusal removes the shared item. After other failures it stays, so that a later
    // attempt can use it.
    if (refused) {
        auto removing = self->options_.sharedSignOn->deleteIfStill(item->deviceSecret);
        co_await removing;
        co_return std::nullopt;
    }
    // `session_` is tested besides the generation because `runInitialize` can set a session
    // without raising the generation.
    if (failed || self->disposed_ || self->generation_ != generation || self->session_) {
        co_return std::nullopt;
    }
    const auto mine = ++self->generation_;
    AccountSession session{answer->subject, answer->tokens, answer->idToken};
    try {
        auto writing = self->options_.tokenStore->write(session);
        co_await writing;
    } catch (...) {
        failed = true;
    }
    if (failed || self->disposed_ || self->generation_ != mine) co_return std::nullopt;
    self->adopt(session);
    co_return session;
}

async::Future<bool> IdentityService::sharesSignIn() {
    return shares(shared_from_this());
}

// The user id is taken before the wait, so the answer concerns the user who was signed in at the
// time of the call.
async::Future<bool> IdentityService::shares(Self self) {
    if (!self->session_) co_return false;
    auto reading = self->options_.sharedSignOn->read(self->issuer(), self->session_->userId);
    const std::optional<DeviceSsoItem> item = co_await reading;
    co_return item.has_value();
}

// ---- sign-out and disposal ---------------------------------------------------

async::Future<void> IdentityService::signOut() {
    return runSignOut(shared_from_this());
}

async::Future<void> IdentityService::runSignOut(Self self) {
    // This comes before the first wait, so that a refresh or sign-in already running finds itself
    // overtaken when it completes.
    ++self->generation_;
    self->scheduler_.cancel();
    self->backoff_.reset();
    // Both values are copied out because they are needed after waits during which the session may
    // change, and the token even after it has been reset.
    std::optional<std::string> refreshToken;
    std::optional<std::string> userId;
    if (self->session_) {
        refreshToken = self->session_->tokens.refreshToken;
        userId = self->session_->userId;
    }
    auto clearing = self->options_.tokenStore->clear();
    co_await clearing;
    if (userId) {
        auto reading = self->options_.sharedSignOn->read(self->issuer(), userId);
        const std::optional<DeviceSsoItem> item = co_await reading;
        // The slot is emptied only if it holds an item for this user and issuer.
        if (item) {
            auto removing = self->options_.sharedSignOn->remove();
            co_await removing;
        }
    }
    if (self->session_) ++self->serial_;
    self->session_.reset();
    self->transitionTo(AccountSessionState::unauthenticated);
    // The server is told last: by then the device is signed out, and a failing logout call reaches
    // the caller without undoing that.
    if (refreshToken) {
        auto revoking = self->options_.hub->logout(*refreshToken);
        co_await revoking;
    }
}

async::Future<void> IdentityService::dispose() {
    // Running work is not awaited. It sees the raised generation or the flag when it resumes, and
    // the disposed scheduler accepts no new timer from it.
    ++generation_;
    disposed_ = true;
    scheduler_.dispose();
    states_.close();
    return async::Future<void>::ready();
}

}  // namespace velmarin::identity
