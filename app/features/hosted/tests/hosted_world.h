// One operator host with the hosted areas, a container signed in to it (or
// not) on a fake clock, and readers of the apps and homes requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/providers/chat_pairing.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_hosted.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"

namespace velmarin::hosted::testing {

// Throws with the offending text, so a mistyped literal stops the test at the parse instead of
// surfacing later as a missing field.
inline jsonkit::Value jsonOf(const std::string& text) {
    auto parsed = jsonkit::parse(text);
    if (!parsed) throw std::runtime_error("bad test JSON: " + text);
    return *parsed;
}

// Member order matters: the host's options take the clock, and fake is a reference obtained from
// the host, so clock, host and fake have to be declared in this order.
struct HostedWorld {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostedFake& fake = test::installHosted(host);
    std::shared_ptr<state::ProviderContainer> c;

    explicit HostedWorld(std::vector<state::Override> more = {}) {
        // The same text as signIn's default token, so a test that passes another token there gets
        // a session that differs from the fake's.
        fake.token = "tok";
        std::vector<state::Override> overrides{
            startup::appClockProvider.overrideWithValue(clock),
            providers::secureStorageProvider.overrideWithValue(
                std::make_shared<keyring::MemoryKeyValueStore>())};
        // The caller's overrides go in after the clock and the in-memory store, and each is moved
        // out of the by-value parameter.
        for (auto& o : more)
            overrides.push_back(std::move(o));
        c = std::make_shared<state::ProviderContainer>(std::move(overrides));
        // Reading the notifier starts the pairing provider. Its first build has to finish here, or
        // its answer could land on top of a state that signIn sets later.
        c->read(providers::chatPairingProvider.notifier());
        async::runUntilIdle();  // its own first build answers first
    }

    // Puts an authenticated session straight into the pairing state, with no pairing exchange. The
    // loop is drained before returning, so work queued by the change has run when the test goes
    // on.
    void signIn(const std::string& base, const std::string& token = "tok") {
        models::Session session;
        session.enrollmentId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        session.token = token;
        session.operatorBaseUrl = base;
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{session}));
        async::runUntilIdle();
    }
    void signIn() { signIn(host.baseUrl()); }
    // Replaces the state through the same notifier, so the container and whatever is listening on
    // it stay in place across a sign-out.
    void signOut() {
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(
                state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
        async::runUntilIdle();
    }

    std::size_t count(std::string_view method, std::string_view pattern) const {
        return host.requests(method, pattern).size();
    }
    static bool spin(const std::function<bool()>& done, int ms = 10000) {
        return test::spinUntil(done, ms);
    }
    // Moves the fake clock and lets the loop answer what that started.
    void advance(async::Duration d) {
        clock->advance(d);
        async::runUntilIdle();
    }
};

}  // namespace velmarin::hosted::testing
