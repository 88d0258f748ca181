/*
 * Checks when group conversations are offered and what happens to the retry queue on sign-out,
 * using a provider container wired to a loopback operator host. A test sets the host's feature
 * configuration where it matters, then puts an authenticated session straight into the pairing
 * state instead of running a pairing. Key custody from that session and the fetched features meet
 * in the group providers, whose results are read after pending microtasks have drained. Custody
 * has to be set after the pairing's first build, or that build could answer later and replace it.
 */
#include "app/providers/group_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

namespace {

models::Session sessionAt(const std::string& url, std::string custody) {
    models::Session s;
    s.enrollmentId = "e-1";
    s.velmarin = "ann.humans.example";
    s.token = "tok-1";
    s.operatorBaseUrl = url;
    s.keyCustody = std::move(custody);
    return s;
}

struct Fixture {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{{false, clock}};
    // A reference to the host's fake, so features() changes what the host answers after
    // construction.
    test::HostApiFake& api = test::installHostApi(host);
    std::unique_ptr<state::ProviderContainer> container =
        std::make_unique<state::ProviderContainer>(
            std::vector<state::Override>{startup::appClockProvider.overrideWithValue(
                                             std::static_pointer_cast<async::Clock>(clock)),
                                         secureStorageProvider.overrideWithValue(
                                             std::make_shared<keyring::MemoryKeyValueStore>())});

    void signIn(std::string custody) {
        // The pairing state's own build answers first.
        async::waitFor(container->read(chatPairingProvider.future()));
        container->read(chatPairingProvider.notifier())
            ->setForTest(AsyncValue<ChatPairingState>::data(
                PairingAuthenticated{sessionAt(host.baseUrl(), std::move(custody))}));
        async::runUntilIdle();
    }
    // The text must be valid JSON, because the parse result is dereferenced unchecked. Call it
    // before signIn(), so that the first fetch already sees it.
    void features(std::string_view json) { api.config = *jsonkit::parse(json); }
};

TEST(GroupProviders, OfferedOnlyWithASequencerAndKeysOnThisDevice) {
    struct Case {
        const char* config;
        const char* custody;
        bool offered;
    };
    // The first row is the one that is offered. The others each change one thing: custody, a
    // missing sequencer, and a flag given as the string "true" where a boolean is needed.
    const Case cases[] = {
        {R"({"features":{"group_conversations":true,"group_sequencer":{"fqdn":"o","kid":"k"}}})",
         "client_held", true},
        {R"({"features":{"group_conversations":true,"group_sequencer":{"fqdn":"o","kid":"k"}}})",
         "operator_held", false},
        {R"({"features":{"group_conversations":true}})", "client_held", false},
        {R"({"features":{"group_conversations":"true","group_sequencer":{"fqdn":"o","kid":"k"}}})",
         "client_held", false},
    };
    for (const auto& c : cases) {
        // A new container and host per row, so no cached features carry over to the next.
        Fixture f;
        f.features(c.config);
        f.signIn(c.custody);
        auto sub = f.container->listen(groupsOfferedProvider, [](const bool*, const bool&) {});
        // The offer is a plain bool with no loading state, so the features must have arrived
        // before it is read.
        async::waitFor(f.container->read(groupFeaturesProvider.future()));
        async::runUntilIdle();
        EXPECT_EQ(f.container->read(groupsOfferedProvider), c.offered) << c.config << c.custody;
    }
}

TEST(GroupProviders, NoServiceForKeysHeldByTheOperatorAndTheQueueEmptiesOnSignOut) {
    Fixture f;
    f.signIn("operator_held");
    EXPECT_EQ(async::waitFor(f.container->read(groupServiceProvider.future())), nullptr);

    auto queue = f.container->read(groupRetryQueueProvider);
    // An operation that fails at once with a 503 refusal, each time it is run.
    auto refused = [] {
        return async::Future<void>::failedWith(
            data::GroupRefusal(data::GroupRefusalKind::sequencerUnavailable, 503, "down"));
    };
    // The caller gets the refusal and the queue still keeps the operation, hence a size of 1.
    EXPECT_THROW(async::waitFor(queue->run("g", refused)), data::GroupRefusal);
    EXPECT_EQ(queue->size(), 1u);
    f.container->read(chatPairingProvider.notifier())
        ->setForTest(AsyncValue<ChatPairingState>::data(PairingUnpaired{}));
    async::runUntilIdle();
    // Asked of the queue object obtained before sign-out, so it must be emptied in place;
    // replacing it with a new one would not pass.
    EXPECT_EQ(queue->size(), 0u);
}

}  // namespace
