// A signed-in client against the loopback host's ingress endpoints, on a
// fake clock.
#pragma once

#include <memory>
#include <string>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/ingress_providers.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/microtask.h"

namespace velmarin::test {

// An empty time stands for the fixed default instant. The fields that are not parameters are the
// same for every event, so tests tell events apart by id, time and protocol.
inline jsonkit::Value ingressEvent(const std::string& id, const std::string& time = "",
                                   const std::string& protocol = "http.post") {
    jsonkit::Value e = jsonkit::Value::object();
    e["id"] = id;
    e["type"] = "webhook.delivery";
    e["source"] = "github";
    e["time"] = time.empty() ? std::string("2026-01-01T00:00:00Z") : time;
    e["protocol"] = protocol;
    e["velmarin_protocol"] = "ingress/1";
    e["endpoint_id"] = "ep-1";
    e["preview"] = "push to main by ann";
    return e;
}

// The order of the members matters. The host and the container are both built with the clock, and
// the container is declared last, so it is destroyed first, while the host its client talks to
// still exists.
struct SignedIn {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    LoopbackHost host{{false, clock}};
    HostApiFake& fake = installHostApi(host);
    std::unique_ptr<state::ProviderContainer> providers =
        std::make_unique<state::ProviderContainer>(
            std::vector<state::Override>{startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock))});

    // Puts an authenticated state straight into the pairing provider instead of running a pairing.
    // The session's base URL is the loopback host's, so the client's requests end up there.
    void signIn() {
        models::Session s;
        s.enrollmentId = "e-1";
        s.velmarin = "ann.humans.example";
        s.token = "tok";
        s.operatorBaseUrl = host.baseUrl();
        // The stand-in's own build settles first, so it cannot undo the test's state.
        auto pairing =
            providers->listen(providers::chatPairingProvider,
                              [](const state::AsyncValue<providers::ChatPairingState>*,
                                 const state::AsyncValue<providers::ChatPairingState>&) {});
        async::runUntilIdle();
        providers->read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{s}));
        // Lets the providers that depend on the pairing state settle before the test goes on.
        async::runUntilIdle();
    }
    // Waits for the n-th ingress stream the client opened.
    EventChannel& stream(std::size_t n = 1) {
        // Streams are counted from 1 in the order they were opened, so a reconnect is number 2. If
        // the wait runs out, at() throws instead of reading past the end.
        spinUntil([&] { return fake.ingressStreams.size() >= n; });
        return *fake.ingressStreams.at(n - 1);
    }
    // Reads the provider on each call, so a condition inside spinUntil sees the list as it is now.
    providers::IngressEventList list() {
        return providers->read(providers::ingressEventListProvider);
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& e : *list())
            out.push_back(e.id);
        return out;
    }
};

}  // namespace velmarin::test
