/*
 * Checks how the operator base URL is derived from the pairing state in one container. The test
 * sets the pairing by hand, drains the queue after each change, and compares both a direct read
 * and the values a listener collected.
 */
#include "app/providers/chat_repository_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

TEST(OperatorBaseUrl, FollowsThePairingState) {
    state::ProviderContainer c;
    std::vector<std::string> heard;
    auto sub = c.listen(operatorBaseUrlProvider, [&](const net::Url*, const net::Url& next) {
        heard.push_back(next.toString());
    });
    async::runUntilIdle();
    EXPECT_EQ(c.read(operatorBaseUrlProvider).toString(), "http://127.0.0.1:8080");

    auto pairing = c.read(chatPairingProvider.notifier());
    models::Session session;
    session.operatorBaseUrl = "https://ops.ann.example:8443/base";
    pairing->setForTest(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session}));
    async::runUntilIdle();
    const net::Url url = c.read(operatorBaseUrlProvider);
    EXPECT_EQ(url.host(), "ops.ann.example");
    EXPECT_EQ(url.port(), 8443);
    // The path is replaced, not appended: "/base" from the session does not appear in the result.
    EXPECT_EQ(url.with(net::Path("/v1/chat/conversations")),
              "https://ops.ann.example:8443/v1/chat/conversations");

    pairing->setForTest(AsyncValue<ChatPairingState>::data(PairingAuthError{"gone"}));
    async::runUntilIdle();
    EXPECT_EQ(c.read(operatorBaseUrlProvider).toString(), "http://127.0.0.1:8080");
    // The starting default is absent here, since the listener hears changes only.
    EXPECT_EQ(heard, (std::vector<std::string>{"https://ops.ann.example:8443/base",
                                               "http://127.0.0.1:8080"}));

    // An address that does not parse gives no fallback; the read itself throws.
    session.operatorBaseUrl = "not a url";
    pairing->setForTest(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session}));
    async::runUntilIdle();
    EXPECT_THROW(c.read(operatorBaseUrlProvider), std::invalid_argument);
}
