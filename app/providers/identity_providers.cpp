/*
 * Wires the account sign-in objects into state entries and keeps the signed-in profile current.
 * The configuration supplies the issuer to the token, enrollment and authenticated clients, and
 * the authenticated client asks the identity service for its access token. AccountNotifier first
 * initializes that service, then subscribes to its state, then reads the cached profile; the state
 * decides whether that profile is returned, fetched anew or refreshed behind the screen. Both
 * fetch paths compare the service's generation before and after waiting, so an answer for an ended
 * session is neither saved nor shown.
 */
#include "app/providers/identity_providers.h"

#include <stdexcept>

#include "app/providers/database_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"

#ifndef VELMARIN_ACCOUNT_SERVER
// Used only when the build does not define the macro. The value must be a string literal, because
// the error message below joins it to another literal at compile time.
#define VELMARIN_ACCOUNT_SERVER "https://accounts.velmarin.co"
#endif

namespace velmarin::providers {

using identity::AccountSessionState;
using identity::IdentityService;
using models::AccountProfile;

net::Url buildAccountServer() {
    auto url = net::Url::parse(VELMARIN_ACCOUNT_SERVER);
    // Text that does not parse gives an empty result, so that is tested before the endpoint check
    // dereferences it.
    if (!url || !identity::isAllowedEndpoint(*url)) {
        throw std::invalid_argument(
            "the account server of this build is not an https URL: " VELMARIN_ACCOUNT_SERVER);
    }
    return *url;
}

const state::Provider<std::shared_ptr<identity::TokenStore>> tokenStoreProvider(
    [](state::Ref& ref) {
        return std::make_shared<identity::TokenStore>(ref.watch(secureStorageProvider));
    },
    {"tokenStore"});

// The address is checked when this entry is built, so a bad build setting shows up as an exception
// from here and not at program start.
const state::Provider<identity::OidcConfig> oidcConfigProvider(
    [](state::Ref&) { return identity::OidcConfig::application(buildAccountServer()); },
    {"oidcConfig"});

const state::Provider<platform::UriLauncher> uriLauncherProvider(
    [](state::Ref&) { return platform::UriLauncher(platform::launchDefaultForUri); },
    {"uriLauncher"});

const state::Provider<std::shared_ptr<identity::OidcDriver>> oidcDriverProvider(
    [](state::Ref& ref) {
        return identity::createPlatformDriver(
            {ref.watch(startup::appClockProvider), ref.watch(uriLauncherProvider)});
    },
    {"oidcDriver"});

const state::Provider<std::shared_ptr<identity::SharedDeviceSso>> sharedDeviceSsoProvider(
    [](state::Ref&) { return identity::SharedDeviceSso::platform(); }, {"sharedDeviceSso"});

const state::Provider<std::shared_ptr<identity::HubAuthApi>> hubAuthApiProvider(
    [](state::Ref& ref) {
        auto api = std::make_shared<identity::HubAuthApi>(ref.watch(oidcConfigProvider).issuer,
                                                          ref.watch(startup::appClockProvider));
        // The callback holds its own reference, so the client still exists to be closed when the
        // entry goes.
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"hubAuthApi"});

const state::Provider<std::shared_ptr<IdentityService>> identityServiceProvider(
    [](state::Ref& ref) {
        auto service = IdentityService::create(
            {ref.watch(hubAuthApiProvider), ref.watch(sharedDeviceSsoProvider),
             ref.watch(oidcConfigProvider), ref.watch(oidcDriverProvider),
             ref.watch(tokenStoreProvider), ref.watch(startup::appClockProvider)});
        // Disposal is asynchronous and this callback cannot wait for it, so the future is
        // detached; the captured pointer keeps the service alive until dispose has been called.
        ref.onDispose([service] { async::detach(service->dispose(), "dispose the identity"); });
        return service;
    },
    {"identityService"});

const state::Provider<std::shared_ptr<identity::HubClient>> hubClientProvider(
    [](state::Ref& ref) {
        const auto config = ref.watch(oidcConfigProvider);
        // Held weakly so that the client does not prolong the life of the identity service. Once
        // the service is gone, both token callbacks fail with NotAuthenticated.
        std::weak_ptr<IdentityService> service = ref.watch(identityServiceProvider);
        auto client =
            identity::HubClient::create(config.issuer, ref.watch(startup::appClockProvider));
        // The interceptor given to the client needs the client itself for its last callback. A
        // shared pointer there would make the two own each other, and neither would be freed.
        std::weak_ptr<identity::HubClient> weakClient = client;
        client->setInterceptor(std::make_shared<identity::AuthInterceptor>(
            [service] {
                if (auto s = service.lock()) return s->accessToken();
                return async::Future<std::string>::failedWith(identity::NotAuthenticated());
            },
            [service] {
                if (auto s = service.lock()) return s->refreshNow();
                return async::Future<void>::failedWith(identity::NotAuthenticated());
            },
            [weakClient](identity::HubRequest request) {
                if (auto c = weakClient.lock()) return c->fetch(std::move(request));
                return async::Future<net::HttpResponse>::failedWith(async::CancelledError());
            }));
        ref.onDispose([client] { client->close(); });
        return client;
    },
    {"hubClient"});

const state::Provider<std::shared_ptr<data::AccountApi>> accountApiProvider(
    [](state::Ref& ref) {
        return std::make_shared<data::AccountApi>(ref.watch(hubClientProvider),
                                                  ref.watch(startup::appClockProvider));
    },
    {"accountApi"});

const state::Provider<std::shared_ptr<data::HubEnrollmentApi>> hubEnrollmentApiProvider(
    [](state::Ref& ref) {
        auto api = std::make_shared<data::HubEnrollmentApi>(ref.watch(oidcConfigProvider).issuer,
                                                            ref.watch(startup::appClockProvider));
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"hubEnrollmentApi"});

// Written by AccountNotifier: true in the needsReauth state, false again once the session is
// authenticated or signed out.
const state::StateProvider<bool> needsReauthProvider([](state::Ref&) { return false; },
                                                     {"needsReauth"});

// ---- AccountNotifier ------------------------------------------------------------

AccountNotifier::AccountNotifier(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<AccountNotifier> AccountNotifier::answering(
    std::function<async::Future<AccountValue>()> answer) {
    // Empty dependencies are enough here: build returns answer_() before it reaches load, so no
    // subscription is made and the null pointers are not followed.
    auto notifier = std::make_shared<AccountNotifier>(Deps{});
    notifier->answer_ = std::move(answer);
    return notifier;
}

async::Future<AccountValue> AccountNotifier::build() {
    if (answer_) return answer_();
    // shared_from_this requires that a shared_ptr already owns the notifier, as accountProvider
    // arranges with make_shared.
    return load(shared_from_this());
}

void AccountNotifier::dispose() {
    // Ends the state notices but not work already waiting for an answer; load and
    // refreshInBackground check mounted() themselves when they resume.
    subscription_.cancel();
}

void AccountNotifier::setNeedsReauth(bool value) {
    if (deps_.needsReauth) deps_.needsReauth->setState(value);
}

bool AccountNotifier::holdsProfile() const {
    // There are two kinds of absence: a null pointer means the state has no value yet, an empty
    // AccountValue means it is settled that there is no profile. Both count as holding none.
    const AccountValue* value = state().valueOrNull();
    return value != nullptr && value->has_value();
}

// Static, with the owner passed by value, so that the coroutine itself keeps the notifier alive
// while it waits. Alive does not mean mounted, hence the checks after waiting.
async::Future<AccountValue> AccountNotifier::load(Self self) {
    auto identity = self->deps_.identity;
    auto initializing = identity->initialize();
    co_await initializing;
    if (!self->mounted()) co_return std::nullopt;
    std::weak_ptr<AccountNotifier> weak = self;
    // Subscribed after initialize has finished but before the state is read below, so a change
    // during the profile load still reaches onStateChanged. The weak pointer keeps the
    // subscription, which the notifier owns, from owning the notifier in turn.
    self->subscription_ = identity->stateStream().listen([weak](const AccountSessionState& s) {
        if (auto notifier = weak.lock(); notifier && notifier->mounted()) {
            notifier->onStateChanged(s);
        }
    });
    // Signed out there is no profile to show, and the account database of
    // the active profile need not be opened.
    const auto settled = identity->state();
    if (settled == AccountSessionState::unauthenticated ||
        settled == AccountSessionState::refreshing) {
        co_return std::nullopt;
    }
    auto loading = self->deps_.repository->loadProfile();
    const std::optional<AccountProfile> cached = co_await loading;
    if (!self->mounted()) co_return cached;
    // Read again because the state can change while the cache is being read. If the session ended
    // meanwhile, the result is empty even though a profile was cached.
    switch (identity->state()) {
        case AccountSessionState::authenticated:
            // With nothing cached there is nothing to show, so the build waits for the server and
            // a failed request becomes the build's error.
            if (!cached) {
                auto fetching = fetchAndCache(self);
                AccountValue fetched = co_await fetching;
                co_return fetched;
            }
            self->startBackgroundRefresh();
            co_return cached;
        case AccountSessionState::needsReauth:
            // No fetch is tried in this state; the cached profile stays visible while the flag
            // asks for a new sign-in.
            self->setNeedsReauth(true);
            co_return cached;
        case AccountSessionState::unauthenticated:
        case AccountSessionState::refreshing:
            break;
    }
    co_return std::nullopt;
}

async::Future<AccountValue> AccountNotifier::fetchAndCache(Self self) {
    auto identity = self->deps_.identity;
    // Marks the session this request belongs to. For example, 4 is noted here, the user signs out
    // and it becomes 5: the profile that then arrives is not saved, and the value already in the
    // state is returned in its place.
    const auto generation = identity->generation();
    // Noted before waiting, so that an authenticated notice for the same session does not start a
    // second fetch from onStateChanged.
    self->fetchedFor_ = identity->sessionSerial();
    auto getting = self->deps_.api->getMe();
    AccountProfile profile = co_await getting;
    if (identity->generation() == generation) {
        auto saving = self->deps_.repository->saveProfile(profile);
        co_await saving;
    }
    // Signed out or in as someone else meanwhile: what the state change set
    // stands.
    if (identity->generation() != generation) {
        const AccountValue* current = self->state().valueOrNull();
        co_return current != nullptr ? *current : std::nullopt;
    }
    co_return profile;
}

void AccountNotifier::startBackgroundRefresh() {
    fetchedFor_ = deps_.identity->sessionSerial();
    async::detach(refreshInBackground(shared_from_this()), "account profile refresh");
}

async::Future<void> AccountNotifier::refreshInBackground(Self self) {
    auto identity = self->deps_.identity;
    const auto generation = identity->generation();
    // Errors are kept here and judged only after the session check below, so a failure that
    // belongs to an ended session is dropped just like its answer.
    std::exception_ptr failure;
    std::optional<AccountProfile> profile;
    try {
        auto getting = self->deps_.api->getMe();
        profile = co_await getting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && identity->generation() == generation && self->mounted()) {
        try {
            auto saving = self->deps_.repository->saveProfile(*profile);
            co_await saving;
        } catch (...) {
            // A failed save counts as a failed refresh: the fetched profile is not published, and
            // the state does not run ahead of the cache.
            failure = std::current_exception();
        }
    }
    // Checked a second time because saving waits as well, and the session may have changed during
    // it.
    if (!self->mounted() || identity->generation() != generation) co_return;
    if (failure) {
        // A held profile (or an error already shown) stays.
        if (self->holdsProfile() || self->state().hasError()) co_return;
        // No profile is held at this point, so this is either null, when the state has no value
        // yet, or an empty value. The error keeps that difference.
        const AccountValue* held = self->state().valueOrNull();
        self->setState(state::AsyncValue<AccountValue>::error(
            failure, held != nullptr ? std::optional<AccountValue>(*held) : std::nullopt));
        co_return;
    }
    self->setState(state::AsyncValue<AccountValue>::data(std::move(profile)));
}

void AccountNotifier::onStateChanged(AccountSessionState s) {
    switch (s) {
        case AccountSessionState::unauthenticated:
            setNeedsReauth(false);
            // The profile disappears from the state at once; clearing the cached copy may take
            // longer and runs detached.
            setState(state::AsyncValue<AccountValue>::data(std::nullopt));
            async::detach(deps_.repository->clearProfile(), "clear the cached account");
            return;
        case AccountSessionState::authenticated:
            setNeedsReauth(false);
            // Only a session not yet fetched for starts a fetch. If the last fetch was for serial
            // 3, returning to authenticated with serial 3 does nothing, while a new session with
            // serial 4 refreshes the profile.
            if (fetchedFor_ != deps_.identity->sessionSerial()) startBackgroundRefresh();
            return;
        case AccountSessionState::needsReauth:
            setNeedsReauth(true);
            return;
        case AccountSessionState::refreshing:
            return;
    }
}

const state::AsyncNotifierProvider<AccountNotifier> accountProvider(
    [](state::Ref& ref) {
        // The flag's controller is read, not watched, because the notifier only writes the flag
        // and does not depend on its value.
        return std::make_shared<AccountNotifier>(AccountNotifier::Deps{
            ref.watch(identityServiceProvider), ref.watch(accountRepositoryProvider),
            ref.watch(accountApiProvider), ref.read(needsReauthProvider.notifier())});
    },
    {"account"});

}  // namespace velmarin::providers
