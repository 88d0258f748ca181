/*
 * Covers four small chat providers: a stored display flag, a feature flag from the host's
 * configuration, a snapshot of a group record, and message search. The cases share a container
 * over a fake host and an in-memory keyring; signIn() puts a session into the pairing state, and
 * settled() waits for a provider to leave loading before its value is read. Several cases check
 * that absent or odd input ends in a plain default value and not in an error.
 */
#include "app/providers/chat_small_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/mls_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/services/mls/mls_group_directory.h"

using namespace velmarin;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using keyring::MemoryKeyValueStore;
using state::AsyncValue;
using test::HostApiFake;

namespace {

struct SmallProvidersTest : ChatWorld {
    void signIn(const std::string& custody) {
        models::Session s;
        s.enrollmentId = "e1";
        s.velmarin = owner;
        s.token = "tok";
        s.operatorBaseUrl = host.baseUrl();
        s.keyCustody = custody;
        container->read(chatPairingProvider.notifier())
            ->setForTest(AsyncValue<ChatPairingState>::data(PairingAuthenticated{s}));
        async::runUntilIdle();
    }
    // Returns the whole async value, not its content, so a caller that dereferences valueOrNull()
    // also relies on the provider not having failed.
    template <class P>
    auto settled(const P& provider) {
        until([&] { return !container->read(provider).isLoading(); }, "settled");
        return container->read(provider);
    }
};

}  // namespace

TEST_F(SmallProvidersTest, TechnicalDetailsOffDeletesTheKeyAndAKeyringFailureKeepsTheValue) {
    auto flag = container->read(technicalDetailsProvider.notifier());
    EXPECT_FALSE(*settled(technicalDetailsProvider).valueOrNull());
    async::waitFor(flag->setEnabled(true));
    EXPECT_EQ(stores.keyring->entries().at("velmarin_message_technical_details"), "true");
    EXPECT_TRUE(*container->read(technicalDetailsProvider).valueOrNull());
    async::waitFor(flag->setEnabled(false));
    EXPECT_FALSE(stores.keyring->contains("velmarin_message_technical_details"));
    EXPECT_FALSE(*container->read(technicalDetailsProvider).valueOrNull());
    // The failed write must reach the caller through the future, while the state keeps the false
    // that still matches the store.
    stores.keyring->failOn(MemoryKeyValueStore::Op::write, "velmarin_message_technical_details");
    EXPECT_ANY_THROW(async::waitFor(flag->setEnabled(true)));
    EXPECT_FALSE(*container->read(technicalDetailsProvider).valueOrNull());

    // A stored text other than "true" does not switch the flag on.
    stores.keyring->put("velmarin_message_technical_details", "yes");
    open();
    EXPECT_FALSE(*settled(technicalDetailsProvider).valueOrNull());
}

TEST_F(SmallProvidersTest, PersonMlsOnlyForAJsonTrueInAFeaturesObject) {
    EXPECT_FALSE(*settled(personMlsProvider).valueOrNull());  // no clients API
    signIn("operator_held");
    struct Case {
        const char* config;
        bool expected;
    };
    const Case cases[] = {
        {R"({"features":{"person_mls":true}})", true},
        {R"({"features":{"person_mls":"true"}})", false},
        {R"({"features":{"person_mls":false}})", false},
        {R"({"features":["person_mls"]})", false},
        {R"({"features":"person_mls"})", false},
        {R"({})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        fake.config = jsonOf(c.config);
        // Drops the value computed for the previous case; without this the next read could repeat
        // the old answer instead of using the new configuration.
        container->invalidate(personMlsProvider);
        EXPECT_EQ(*settled(personMlsProvider).valueOrNull(), c.expected);
    }
    // A failed request still gives a value, false, so callers need no error branch.
    host.on("GET", "/v1/chat/clients/config", test::Reply::status(500));
    container->invalidate(personMlsProvider);
    EXPECT_FALSE(*settled(personMlsProvider).valueOrNull());
}

TEST_F(SmallProvidersTest, TheGroupSnapshotTriesTheConversationScopeThenTheTargetAddress) {
    fake.conversations = {HostApiFake::conversation("c1", "bob.example")};
    auto snapshot = [&](const char* id) {
        return *settled(mlsGroupSnapshotProvider(id)).valueOrNull();
    };
    signIn("operator_held");
    EXPECT_EQ(snapshot("c1"), MlsGroupSnapshot{});

    signIn("client_held");
    // The list supplies the target address of c1, so it has to be there before the snapshot is
    // taken.
    until([&] { return container->read(visibleConversationsProvider).hasValue(); }, "list");
    crypto::MlsGroupDirectory directory(stores.keyring);
    // The record is filed under the address and not under "c1", so only the second attempt can
    // find it. The bytes 0x0a and 0xff become "0aff", keeping the leading zero.
    async::waitFor(directory.record(owner, "bob.example", {0x0a, 0xff}));
    const auto found = snapshot("c1");
    EXPECT_EQ(found.groupIdHex, "0aff");
    EXPECT_EQ(found.scope, "bob.example");
    EXPECT_EQ(found.epoch, std::nullopt);  // the runtime is not ready here
    EXPECT_EQ(snapshot("unknown"), MlsGroupSnapshot{});
}

TEST_F(SmallProvidersTest, SearchAnswersEmptyWithoutAQueryOrASession) {
    EXPECT_TRUE(
        async::waitFor(container->read(searchResultsProvider("").future())).messages.empty());
    owner = "";
    EXPECT_TRUE(
        async::waitFor(container->read(searchResultsProvider("hello").future())).messages.empty());
    EXPECT_FALSE(db->isOpen());  // the store was never touched
}
