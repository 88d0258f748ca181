// The device and its remote parties for the pairing tests: the operator
// host on loopback with its enrollment, management and MLS endpoints, the
// account server, a keyring in memory and a provider container over them,
// all on one fake clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/data/multi_session_storage.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "test_support/fake_account_server.h"
#include "test_support/loopback_endpoints.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"

namespace velmarin::providers::testing {

using keyring::MemoryKeyValueStore;
using models::Session;

// Throws with the offending text, so a mistake in a test's JSON shows up where it was written and
// not as an odd value later.
inline jsonkit::Value json(const char* text) {
    auto v = jsonkit::parse(text);
    if (!v) throw std::invalid_argument(std::string("test JSON does not parse: ") + text);
    return *v;
}

// A gtest fixture, so each test gets a fresh world. The clock is declared first because the host
// and the account server take it, and the container last so that it is destroyed before the
// servers and the keyring it uses.
struct PairingWorld : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostApiFake& hostApi = test::installHostApi(host);
    test::EndpointsFake& endpoints = test::installEndpoints(host);
    test::MlsFake& mls = host.area<test::MlsFake>();
    test::FakeAccountServer account{clock};
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::unique_ptr<state::ProviderContainer> c;

    PairingWorld() {
        // A pointer into a member of this same object, so both sides share one account state and
        // it lives as long as the fixture.
        endpoints.accountServer = &account.state;
        restart();
    }

    // A new application over the same keyring.
    void restart(std::vector<state::Override> extra = {}) {
        // The old container goes before the new one is built, so two applications never work on
        // the keyring at once. What it kept in memory is lost; what was written to mem remains.
        c.reset();
        // The test's own overrides come first and win.
        std::vector<state::Override> o = std::move(extra);
        // The registry and the token store are built over the same keyring that the helpers below
        // write to, so the application finds what a test has put there.
        std::vector<state::Override> base = {
            secureStorageProvider.overrideWithValue(mem),
            profileRegistryProvider.overrideWithValue(
                std::make_shared<profiles::ProfileRegistry>(mem)),
            tokenStoreProvider.overrideWithValue(std::make_shared<identity::TokenStore>(mem)),
            startup::appClockProvider.overrideWithValue(clock),
            oidcConfigProvider.overrideWithValue(
                identity::OidcConfig::application(*net::Url::parse(account.baseUrl()))),
        };
        o.insert(o.end(), base.begin(), base.end());
        c = std::make_unique<state::ProviderContainer>(std::move(o));
    }

    // Looked up in the current container on every call. Do not keep the reference across
    // restart(), which destroys the container it came from.
    ChatPairingNotifier& pairing() { return *c->read(chatPairingProvider.notifier()); }
    // Waits for the first build, so methods called on the notifier find a loaded state. Unlike in
    // state(), a failed build throws here.
    BindingNotifier& binding() {
        async::waitFor(c->read(bindingNotifierProvider.future()));
        return *c->read(bindingNotifierProvider.notifier());
    }
    // The state once the current build has finished.
    ChatPairingState state() {
        // A failed build is swallowed on purpose: the value read below decides, and a build that
        // left none ends in the exception at the bottom.
        try {
            async::waitFor(c->read(chatPairingProvider.future()));
        } catch (...) {
        }
        async::runUntilIdle();
        const auto value = c->read(chatPairingProvider);
        if (const auto* v = value.valueOrNull()) return *v;
        throw std::runtime_error("the pairing state has no value");
    }
    // Draining after the result lets follow-up work settle, so a test can check state as soon as
    // this returns. A void result cannot be held in a variable, hence the two branches.
    template <class T>
    T wait(async::Future<T> f) {
        if constexpr (std::is_void_v<T>) {
            async::waitFor(f);
            async::runUntilIdle();
        } else {
            T value = async::waitFor(f);
            async::runUntilIdle();
            return value;
        }
    }
    // Empty for every state other than PairingAuthenticated, so tests can compare sessions without
    // unpacking the variant.
    std::optional<Session> authenticated() {
        const auto s = state();
        if (const auto* a = std::get_if<PairingAuthenticated>(&s)) return a->session;
        return std::nullopt;
    }

    // A session of the loopback host, known to its management API.
    Session session(const std::string& id, const std::string& velmarin,
                    models::SessionAccount account) {
        Session s;
        s.enrollmentId = id;
        s.velmarin = velmarin;
        // Derived from the id, so sessions with different ids have different tokens: "e-1" gives
        // "tok-e-1".
        s.token = "tok-" + id;
        s.operatorBaseUrl = host.baseUrl();
        s.deviceLabel = "Laptop";
        s.account = std::move(account);
        jsonkit::Value e = jsonkit::Value::object();
        e["id"] = id;
        // Each call adds an entry at the host, also for an id used before. Nothing is saved on the
        // device; that takes store().
        hostApi.enrollments.push_back(e);
        return s;
    }
    // Adds one session at a time and waits for each, so they are written in the order given.
    void store(const std::vector<Session>& sessions) {
        data::MultiSessionStorage storage(mem);
        for (const auto& s : sessions)
            async::waitFor(storage.add(s));
    }
    // Reads through a new storage object, so it shows what was persisted and not what the
    // application holds in memory.
    std::vector<Session> stored() {
        return async::waitFor(data::MultiSessionStorage(mem).loadAll());
    }
    profiles::ProfileRegistryDoc registry() {
        return async::waitFor(profiles::ProfileRegistry(mem).load());
    }
    void saveRegistry(const profiles::ProfileRegistryDoc& doc) {
        async::waitFor(profiles::ProfileRegistry(mem).save(doc));
    }
    // Signs `subject` in at the account server, with a token it accepts.
    void signIn(const std::string& subject) {
        models::AccountSession s;
        s.userId = subject;
        s.tokens.accessToken = account.state.accessToken;
        s.tokens.refreshToken = "refresh-" + subject;
        // Measured on the fake clock: the token has an hour to run, however long the test really
        // takes, until the test moves the clock.
        s.tokens.accessExpiresAt =
            jsonkit::DateTime::fromSystemTime(clock->now() + std::chrono::hours(1));
        async::waitFor(identity::TokenStore(mem).write(s));
    }
    // Enrollment ids in the order the host recorded the revocations, with repeats kept, so a
    // double revocation is visible.
    std::vector<std::string> revoked() const {
        std::vector<std::string> ids;
        for (const auto& r : hostApi.revocations)
            ids.push_back(r.enrollmentId);
        return ids;
    }
};

}  // namespace velmarin::providers::testing
