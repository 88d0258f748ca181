// The account side of sign-in as application state: the token store, the
// OpenID Connect configuration and driver, the account server's token and
// authenticated clients, the identity service, and the signed-in account's
// profile (cached in the account database, refreshed in the background).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/data/account/account_repository.h"
#include "app/data/api/account_api.h"
#include "app/data/api/hub_enrollment_api.h"
#include "app/models/session.h"
#include "app/platform/uri_launcher.h"
#include "app/services/identity/hub_auth_api.h"
#include "app/services/identity/hub_client.h"
#include "app/services/identity/identity_service.h"
#include "app/services/identity/oidc.h"
#include "app/services/identity/shared_device_sso.h"
#include "app/services/identity/token_store.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The account server this build signs in at (the build setting
// VELMARIN_ACCOUNT_SERVER); std::invalid_argument when it is not an https
// origin or an http one on a loopback address.
net::Url buildAccountServer();

extern const state::Provider<std::shared_ptr<identity::TokenStore>> tokenStoreProvider;
// The application's configuration with buildAccountServer() as the issuer.
extern const state::Provider<identity::OidcConfig> oidcConfigProvider;
// Opens URIs in the desktop's default application; tests replace it.
extern const state::Provider<platform::UriLauncher> uriLauncherProvider;
extern const state::Provider<std::shared_ptr<identity::OidcDriver>> oidcDriverProvider;
extern const state::Provider<std::shared_ptr<identity::SharedDeviceSso>> sharedDeviceSsoProvider;
extern const state::Provider<std::shared_ptr<identity::HubAuthApi>> hubAuthApiProvider;
// Disposed with its entry; a profile switch invalidates it after making
// another account active in the token store.
extern const state::Provider<std::shared_ptr<identity::IdentityService>> identityServiceProvider;
// Base URL = the issuer; closed (requests in flight finish) with its entry.
extern const state::Provider<std::shared_ptr<identity::HubClient>> hubClientProvider;
extern const state::Provider<std::shared_ptr<data::AccountApi>> accountApiProvider;
extern const state::Provider<std::shared_ptr<data::HubEnrollmentApi>> hubEnrollmentApiProvider;
// The account server refused the refresh token: the user must sign in again.
extern const state::StateProvider<bool> needsReauthProvider;

using AccountValue = std::optional<models::AccountProfile>;

// Starts the identity service, follows its state and holds the signed-in
// account's profile: the cached one at once, then the one fetched from the
// account server.
class AccountNotifier : public state::AsyncNotifier<AccountValue>,
                        public std::enable_shared_from_this<AccountNotifier> {
public:
    struct Deps {
        std::shared_ptr<identity::IdentityService> identity;
        std::shared_ptr<data::AccountRepository> repository;
        std::shared_ptr<data::AccountApi> api;
        std::shared_ptr<state::StateController<bool>> needsReauth;
    };
    explicit AccountNotifier(Deps deps);
    // A notifier that only answers `build` with `answer()`: for tests that
    // set the account state directly.
    static std::shared_ptr<AccountNotifier> answering(
        std::function<async::Future<AccountValue>()> answer);

    async::Future<AccountValue> build() override;

protected:
    void dispose() override;

private:
    using Self = std::shared_ptr<AccountNotifier>;
    static async::Future<AccountValue> load(Self self);
    static async::Future<AccountValue> fetchAndCache(Self self);
    static async::Future<void> refreshInBackground(Self self);
    void onStateChanged(identity::AccountSessionState state);
    void startBackgroundRefresh();
    void setNeedsReauth(bool value);
    bool holdsProfile() const;

    Deps deps_;
    std::function<async::Future<AccountValue>()> answer_;
    async::Subscription subscription_;
    // The session serial the last fetch started for: a transition that
    // brings no new session (a failed refresh) fetches nothing.
    std::optional<std::uint64_t> fetchedFor_;
};

extern const state::AsyncNotifierProvider<AccountNotifier> accountProvider;

}  // namespace velmarin::providers
