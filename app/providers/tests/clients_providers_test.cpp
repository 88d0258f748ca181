/*
 * Drives the provider of the clients API through pairing states set by hand and checks which
 * client it hands out: a new one for a usable session, none while unpaired or when the session's
 * URL is not http(s). A loopback host records the requests, so the token and path a client sends
 * can be compared with its session. After a pairing state is set, the event queue is drained
 * before the provider is read, because the change reaches it asynchronously. The client held from
 * the step before is then expected to be closed.
 */
#include "app/providers/clients_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

namespace {

models::Session sessionAt(const std::string& url, const std::string& token) {
    models::Session s;
    s.enrollmentId = "e-" + token;
    s.velmarin = "ann.humans.example";
    s.token = token;
    s.operatorBaseUrl = url;
    return s;
}

// A closed client cancels a new call instead of answering it, so one that was replaced but left
// open would fail here.
void expectClosed(const std::shared_ptr<data::ClientsApi>& api) {
    EXPECT_THROW(async::waitFor(api->getMe()), async::CancelledError);
}

}  // namespace

TEST(ClientsApiProvider, FollowsTheAuthenticatedSessionAndClosesWhatItReplaces) {
    auto clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host({false, clock});
    auto& fake = test::installHostApi(host);
    fake.me = *jsonkit::parse(R"({"velmarin":"ann.humans.example"})");
    auto container = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{startup::appClockProvider.overrideWithValue(
            std::static_pointer_cast<async::Clock>(clock))});
    std::shared_ptr<data::ClientsApi> current;
    // Records the value pushed to listeners, so the unpaired step can check that the loss of the
    // client was announced and not just found by a read.
    auto sub = container->listen(
        clientsApiProvider, [&](const std::shared_ptr<data::ClientsApi>*,
                                const std::shared_ptr<data::ClientsApi>& next) { current = next; });
    async::runUntilIdle();
    EXPECT_EQ(container->read(clientsApiProvider), nullptr);  // the stand-in is unpaired

    auto pairing = container->read(chatPairingProvider.notifier());
    // The URL carries an extra path, yet the request arrives at /v1/chat/clients/me, so "/base" is
    // dropped.
    pairing->setForTest(AsyncValue<ChatPairingState>::data(
        PairingAuthenticated{sessionAt(host.baseUrl() + "/base", "tok-1")}));
    async::runUntilIdle();
    auto first = container->read(clientsApiProvider);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(async::waitFor(first->getMe())["velmarin"], "ann.humans.example");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(host.last().path, "/v1/chat/clients/me");

    pairing->setForTest(AsyncValue<ChatPairingState>::data(
        PairingAuthenticated{sessionAt(host.baseUrl(), "tok-2")}));
    async::runUntilIdle();
    auto second = container->read(clientsApiProvider);
    ASSERT_NE(second, nullptr);
    // `first` is still held, so its address cannot have been reused and unequal pointers do mean a
    // new client.
    EXPECT_NE(second, first);
    expectClosed(first);
    async::waitFor(second->getMe());
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok-2");

    // A session whose host is no http(s) URL gets no client.
    pairing->setForTest(
        AsyncValue<ChatPairingState>::data(PairingAuthenticated{sessionAt("ftp://x", "tok-3")}));
    async::runUntilIdle();
    EXPECT_EQ(container->read(clientsApiProvider), nullptr);
    expectClosed(second);

    pairing->setForTest(AsyncValue<ChatPairingState>::data(
        PairingAuthenticated{sessionAt(host.baseUrl(), "tok-4")}));
    async::runUntilIdle();
    auto third = container->read(clientsApiProvider);
    ASSERT_NE(third, nullptr);
    pairing->setForTest(AsyncValue<ChatPairingState>::data(PairingUnpaired{}));
    async::runUntilIdle();
    EXPECT_EQ(current, nullptr);
    expectClosed(third);

    pairing->setForTest(AsyncValue<ChatPairingState>::data(
        PairingAuthenticated{sessionAt(host.baseUrl(), "tok-5")}));
    async::runUntilIdle();
    auto last = container->read(clientsApiProvider);
    // `last` keeps its own reference past the teardown, so the client must be closed explicitly
    // and not by its last owner letting go.
    sub.close();
    container.reset();
    expectClosed(last);
}
