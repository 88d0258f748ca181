// Two devices of one person against one operator host and one account
// server: each with its own keyring, support folder and provider container,
// all on one fake clock. Device A pairs with a pairing code and so holds
// the Velmarin's root; B is new.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profiles/profile_registry.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/client_events.h"
#include "app/providers/device_join.h"
#include "app/providers/identity_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/profile_switch.h"
#include "app/providers/root_transfer.h"
#include "app/providers/version_providers.h"
#include "app/services/device_label.h"
#include "app/storage/root_key_store.h"
#include "test_support/fake_account_server.h"
#include "test_support/loopback_endpoints.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"

namespace velmarin::providers::testing {

inline const std::string kVelmarin = "ann.test";

// Member order counts: the clock is built first because host and account server take it in their
// initialisers, and endpoints and mls are references obtained from the host, so they must come
// after it.
struct TwoDevices : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::EndpointsFake& endpoints = test::installEndpoints(host);
    test::MlsFake& mls = host.area<test::MlsFake>();
    test::FakeAccountServer account{clock};

    struct Device {
        explicit Device(std::string l) : label(std::move(l)) {}
        std::string label;
        std::shared_ptr<keyring::MemoryKeyValueStore> mem =
            std::make_shared<keyring::MemoryKeyValueStore>();
        test::TempDir documents, support;
        async::StreamController<data::ClientEvent> events =
            async::StreamController<data::ClientEvent>::broadcast();
        // Declared last so that it is destroyed first, while the keyring, folders and event stream
        // its providers use still exist.
        std::unique_ptr<state::ProviderContainer> c;

        template <class N>
        std::shared_ptr<N> notifier(const state::NotifierProvider<N>& p) {
            return c->read(p.notifier());
        }
        // A new store object on each call, but all of them work on the same keyring, so nothing is
        // lost between calls.
        crypto::RootKeyStore roots() { return crypto::RootKeyStore(mem); }
        // Reads the seed from the keyring and copies it into a plain vector so tests can compare
        // it; nullopt means no root is stored.
        std::optional<std::vector<uint8_t>> seed() {
            auto s = async::waitFor(roots().loadSeed(kVelmarin));
            if (!s) return std::nullopt;
            return std::vector<uint8_t>(s->begin(), s->end());
        }
        // Gives nullopt both while the pairing provider has no value and when its value is
        // anything but PairingAuthenticated.
        std::optional<models::Session> session() {
            const auto v = c->read(chatPairingProvider);
            if (const auto* s = v.valueOrNull()) {
                if (const auto* a = std::get_if<PairingAuthenticated>(s)) return a->session;
            }
            return std::nullopt;
        }
        std::filesystem::path mlsDir() { return support.path() / "mls" / kVelmarin; }
    };
    Device a{"Desk"}, b{"Laptop"};

    // The endpoints are linked to the account server's state before either device exists, so both
    // see the same accounts from their first request.
    TwoDevices() {
        endpoints.accountServer = &account.state;
        start(a);
        start(b);
    }

    // Also serves as a restart: provider state is dropped with the old container, while the
    // keyring and folders in the Device stay. The old container is released before its successor
    // is built.
    void start(Device& d, std::vector<state::Override> extra = {}) {
        d.c.reset();
        // The overrides keep this pointer, so the Device must not move while its container lives.
        // Both devices are members of the fixture, which ensures that.
        Device* dp = &d;
        std::vector<state::Override> o = std::move(extra);
        std::vector<state::Override> base = {
            secureStorageProvider.overrideWithValue(d.mem),
            profileRegistryProvider.overrideWithValue(
                std::make_shared<profiles::ProfileRegistry>(d.mem)),
            tokenStoreProvider.overrideWithValue(std::make_shared<identity::TokenStore>(d.mem)),
            startup::appClockProvider.overrideWithValue(clock),
            oidcConfigProvider.overrideWithValue(
                identity::OidcConfig::application(*net::Url::parse(account.baseUrl()))),
            services::defaultDeviceLabelProvider.overrideWith(
                [dp](state::Ref&) { return async::Future<std::string>::ready(dp->label); }),
            profiles::profileRemovalEnvironmentProvider.overrideWithValue(
                std::function<profiles::RemovalEnvironment()>([dp] {
                    return profiles::RemovalEnvironment{dp->documents.path().string(), dp->mem,
                                                        dp->support.path().string()};
                })),
            envelopePumpProvider.overrideWithValue(nullptr),
            clientEventStreamProvider.overrideWith(
                [events = d.events.stream()](state::Ref&) { return events; }),
        };
        // Extras stand ahead of the base entries. Both may name the same provider, as the removal
        // environment does in the failing-forget test, so the order should be kept.
        o.insert(o.end(), base.begin(), base.end());
        d.c = std::make_unique<state::ProviderContainer>(std::move(o));
    }

    // A pairs with a pairing code: its root is made here and published.
    void pairA() {
        // The code has to be known to the host first; its name and Velmarin match the credential
        // built below, or enrolling would not succeed.
        endpoints.pairingCodes["pc-a"] = {kVelmarin, std::nullopt, false};
        // Lets the notifier finish its own loading so that it can't overlap with the enrolment.
        async::waitFor(a.c->read(bindingNotifierProvider.future()));
        models::PairingCredential code;
        code.operatorUrl = host.baseUrl();
        code.secret = "pc-a";
        code.velmarin = kVelmarin;
        code.source = "qr";
        const auto result =
            async::waitFor(a.c->read(bindingNotifierProvider.notifier())->enroll(code));
        // A failing ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(result, BindingState(BindingSuccess{}));
        async::runUntilIdle();
        ASSERT_TRUE(a.session());
        ASSERT_TRUE(a.seed());
    }

    // B is signed in at the account server, which knows the Velmarin.
    void signInB() {
        account.state.own(kVelmarin, host.baseUrl());
        models::AccountSession s;
        s.userId = "sub-1";
        s.tokens.accessToken = account.state.accessToken;
        s.tokens.refreshToken = "refresh-sub-1";
        // Counted from the fake clock, which the providers also use, so the token stays valid
        // however far real time is from it. The tests move the clock by minutes at most.
        s.tokens.accessExpiresAt =
            jsonkit::DateTime::fromSystemTime(clock->now() + std::chrono::hours(24));
        async::waitFor(identity::TokenStore(b.mem).write(s));
        // The tokens are in the keyring by now, and the new container starts with them there;
        // initialize() then picks up the session. Anything B had in provider state before this
        // call is gone.
        start(b);
        async::waitFor(b.c->read(identityServiceProvider)->initialize());
    }

    // Moves the fake clock and lets the loop answer what that started.
    void advance(async::Duration d) {
        clock->advance(d);
        settle();
    }
    void settle() {
        // The predicate is never true, so each round waits out its full limit. Loopback requests
        // need real time that the fake clock can't give, and an answer may start further work,
        // hence several rounds.
        for (int i = 0; i < 20; ++i) {
            test::spinUntil([] { return false; }, 5);
            async::runUntilIdle();
        }
    }
    // Waits for a condition rather than a fixed time, which suits chains of requests. On a timeout
    // the ASSERT ends this function only, so the checks after the call still run.
    template <class F>
    void until(F done) {
        ASSERT_TRUE(test::spinUntil([&] { return done(); }, 10000));
    }
};

}  // namespace velmarin::providers::testing
