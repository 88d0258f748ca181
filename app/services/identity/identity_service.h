// Whether this device is signed in at the account server, and the one holder
// of the account's tokens in memory. Runs the interactive sign-in through
// the OpenID Connect driver, keeps the session in the keyring, refreshes the
// access token shortly before it expires and on demand, and signs out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/models/session.h"
#include "app/services/identity/hub_auth_api.h"
#include "app/services/identity/oidc.h"
#include "app/services/identity/shared_device_sso.h"
#include "app/services/identity/token_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::identity {

enum class AccountSessionState {
    unauthenticated,  // no session; also a new service before `initialize`
    authenticated,    // a session with tokens is held
    refreshing,       // a refresh runs; the session held so far stays usable
    needsReauth,      // the refresh token was refused: sign in again
};
// "Unauthenticated", "Authenticated", "Refreshing", "NeedsReauth".
std::string_view toString(AccountSessionState state);

// No usable session: signed out, or the refresh token was refused.
class NotAuthenticated : public std::runtime_error {
public:
    NotAuthenticated() : std::runtime_error("NotAuthenticated") {}
};

// A sign-in that completed after a sign-out or after a newer sign-in: it is
// dropped, and its caller hears OidcCancelled with this message.
inline constexpr std::string_view kSignInSuperseded = "Sign-in was overtaken.";

// How far before its expiry an access token counts as expired.
inline constexpr async::Duration kExpirySkew = std::chrono::seconds(60);

// The delays of retries after failed proactive refreshes: 250 ms, 1 s, 5 s,
// 30 s, then 300 s for good.
class BackoffSchedule {
public:
    async::Duration next();
    void reset() { attempt_ = 0; }

private:
    int attempt_ = 0;
};

// One pending timer for the next refresh.
class RefreshScheduler {
public:
    explicit RefreshScheduler(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {}
    // Replaces the pending timer; a negative delay runs at once. Nothing
    // once disposed.
    void schedule(async::Duration delay, std::function<void()> callback);
    void cancel() { timer_.cancel(); }
    void dispose() {
        disposed_ = true;
        cancel();
    }
    bool pending() const { return timer_.isActive(); }

private:
    std::shared_ptr<async::Clock> clock_;
    async::Timer timer_;
    bool disposed_ = false;
};

class IdentityService : public std::enable_shared_from_this<IdentityService> {
public:
    struct Options {
        std::shared_ptr<HubAuthApi> hub;
        std::shared_ptr<SharedDeviceSso> sharedSignOn;  // none: this platform's
        OidcConfig config;
        std::shared_ptr<OidcDriver> driver;
        std::shared_ptr<TokenStore> tokenStore;
        std::shared_ptr<async::Clock> clock;  // none: the system clock
    };
    static std::shared_ptr<IdentityService> create(Options options);

    // Loads the stored session and settles the first state; without one, the
    // shared slot's sign-in is tried.
    async::Future<void> initialize();

    AccountSessionState state() const { return state_; }
    // Each transition, after it happened; no replay for new listeners.
    async::Stream<AccountSessionState> stateStream() const { return states_.stream(); }

    // A usable access token, refreshed first when it expires within 60 s;
    // NotAuthenticated without a usable session. A failure of the refresh
    // it waited for reaches the caller as it is.
    async::Future<std::string> accessToken();
    // A refresh now, joining one in flight.
    async::Future<void> refreshNow();

    async::Future<models::AccountSession> signIn();
    // With the account chooser: to add another account.
    async::Future<models::AccountSession> signInAnother();
    // With re-authentication: the credentials are asked for again.
    async::Future<models::AccountSession> signInFresh();
    // Adopts the sign-in another application left in the shared slot; never
    // fails (none).
    async::Future<std::optional<models::AccountSession>> signInFromSibling();
    // Whether the shared slot holds this user's record for this issuer.
    async::Future<bool> sharesSignIn();
    async::Future<void> signOut();
    // Stops the timer and closes the state stream; later results of work
    // still running are dropped.
    async::Future<void> dispose();

    // Raised by signOut, dispose and every completed sign-in: work that
    // started under an older generation writes nothing when it completes.
    std::uint64_t generation() const { return generation_; }
    // Raised whenever the held session is replaced or forgotten.
    std::uint64_t sessionSerial() const { return serial_; }
    // The subject of the held session.
    std::optional<std::string> subject() const;

private:
    explicit IdentityService(Options options);

    using Self = std::shared_ptr<IdentityService>;
    static async::Future<void> runInitialize(Self self);
    static async::Future<void> runRefresh(Self self);
    static async::Future<void> proactiveRefresh(Self self);
    static async::Future<models::AccountSession> authorize(Self self, OidcConfig config);
    static async::Future<std::optional<models::AccountSession>> fromSibling(Self self);
    static async::Future<bool> shares(Self self);
    static async::Future<void> runSignOut(Self self);
    static async::Future<std::string> tokenAfterRefresh(Self self, async::Future<void> refreshing);

    async::Future<void> refreshSingleFlight();
    // Holds the new session and settles on Authenticated.
    void adopt(models::AccountSession session);
    void scheduleProactive();
    void transitionTo(AccountSessionState state);
    bool isExpired(const jsonkit::DateTime& expiry) const;
    bool isCurrent(std::uint64_t generation) const {
        return !disposed_ && generation_ == generation;
    }
    std::string issuer() const { return issuerText(options_.config.issuer); }

    Options options_;
    RefreshScheduler scheduler_;
    BackoffSchedule backoff_;
    async::StreamController<AccountSessionState> states_ =
        async::StreamController<AccountSessionState>::broadcast();
    AccountSessionState state_ = AccountSessionState::unauthenticated;
    std::optional<models::AccountSession> session_;
    async::SingleFlight<void> refreshing_;
    std::uint64_t generation_ = 0;
    std::uint64_t serial_ = 0;
    bool disposed_ = false;
};

}  // namespace velmarin::identity
