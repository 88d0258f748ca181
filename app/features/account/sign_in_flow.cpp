/*
 * Runs one sign-in at a time and turns each way it can end into a SignInOutcome. run() claims the
 * busy flag and finds the identity service; attempt() waits for the session, records its user and
 * releases the flag.
 */
#include "app/features/account/sign_in_flow.h"

#include <typeinfo>

#include "app/providers/identity_providers.h"
#include "app/services/identity/oidc.h"
#include "toolkit/log/logger.h"

namespace velmarin::features {

namespace {

const log::Logger& accountLog() {
    static const log::Logger logger("velmarin.account");
    return logger;
}

async::Future<SignInOutcome> attempt(state::ProviderContainer* providers,
                                     std::shared_ptr<identity::IdentityService> identity,
                                     SignInFlow::Kind kind, std::shared_ptr<bool> busy,
                                     std::shared_ptr<std::string> user) {
    // Stays `failed` unless sign-in succeeds or is cancelled, so the logging handlers needn't set
    // it.
    SignInOutcome outcome = SignInOutcome::failed;
    try {
        auto started = kind == SignInFlow::Kind::anotherAccount ? identity->signInAnother()
                                                                : identity->signIn();
        models::AccountSession session = co_await started;
        *user = session.userId;
        // Makes readers of the account fetch it again for the new session.
        providers->invalidate(providers::accountProvider);
        outcome = SignInOutcome::signedIn;
    } catch (const identity::OidcCancelled&) {
        outcome = SignInOutcome::cancelled;
    } catch (const std::exception& e) {
        // Logs just the exception's type, not its message.
        accountLog().warning(std::string("sign-in failed: ") + typeid(e).name());
    } catch (...) {
        accountLog().warning("sign-in failed: unknown");
    }
    *busy = false;
    co_return outcome;
}

}  // namespace

async::Future<SignInOutcome> SignInFlow::run(state::ProviderContainer& providers, Kind kind) {
    if (*busy_) return async::Future<SignInOutcome>::ready(SignInOutcome::busy);
    *busy_ = true;
    std::shared_ptr<identity::IdentityService> identity;
    try {
        identity = providers.read(providers::identityServiceProvider);
    } catch (...) {
        *busy_ = false;
        // The flag is released first, or every later run would answer `busy`.
        return async::Future<SignInOutcome>::ready(SignInOutcome::failed);
    }
    // The flag and user are shared, so they outlast this flow; `providers` must outlive the
    // attempt.
    return attempt(&providers, std::move(identity), kind, busy_, user_);
}

}  // namespace velmarin::features
