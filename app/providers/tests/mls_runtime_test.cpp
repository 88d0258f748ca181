// The MLS runtime as the application builds it: where root keys are looked
// up, the cutover flag through a configuration outage, and the engine's
// life across sign-in and sign-out.
#include <gtest/gtest.h>

#include "app/data/local/message_db.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/preferences.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_mls.h"
#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

namespace {

TEST(RootKeyUrlRule, OnlyTheOwnAddressAndSelfGoToTheOwnOperator) {
    const auto base = *net::Url::parse("http://127.0.0.1:4000");
    const auto rule = rootKeyUrlRule(base, "ann.example");
    struct Case {
        std::string address;
        std::optional<std::string> url;
    };
    // The own address is matched without regard to case, yet the path keeps the spelling it was
    // given, as "Ann.Example" shows. An empty address, or one carrying a path such as
    // "bob.example/../x", yields no URL at all.
    const Case cases[] = {
        {"ann.example", "http://127.0.0.1:4000/v1/endpoints/velmarins/ann.example/root-key"},
        {"Ann.Example", "http://127.0.0.1:4000/v1/endpoints/velmarins/Ann.Example/root-key"},
        {"self.local", "http://127.0.0.1:4000/v1/endpoints/velmarins/self.local/root-key"},
        // Any other name, ".local" or not, is asked at its own host or nowhere.
        {"group.local", crypto::defaultRootKeyUrl("group.local")},
        {"bob.example", "https://bob.example/v1/endpoints/velmarins/bob.example/root-key"},
        {"bob.example/../x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule(c.address), c.url) << c.address;
    // Holds whatever the default rule answers for "group.local": the ".local" ending alone must
    // not send a name to the own operator.
    EXPECT_NE(rule("group.local"), rule("self.local"));
}

// The profile on screen, for a message database per profile.
const state::StateProvider<int> profileOnScreen([](state::Ref&) { return 1; });

// A signed-in device of ann.test against the loopback host.
struct Runtime {
    // Members are destroyed in reverse order, so the subscriptions go before the container, and
    // the container before the directory and the host it uses.
    test::LoopbackHost host;
    test::MlsFake& mls = test::installMls(host);
    test::TempDir dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    // The configuration's answer: a status and "mls_v2_cutover".
    int configStatus = 200;
    // The route handler reads this and configStatus on each request. A test changes them and then
    // invalidates the cutover provider to have the new answer fetched.
    bool cutoverOn = true;
    std::unique_ptr<state::ProviderContainer> container;
    std::optional<state::ProviderSubscription> pairingKept, runtimeKept;

    Runtime() {
        // The handler captures this, so a Runtime must stay where it was constructed. Any status
        // other than 200 is sent without the flag, which is how an outage is played.
        host.on("GET", "/v1/chat/clients/config", [this](const test::HandlerRequest&) {
            if (configStatus != 200) return test::Reply::status(configStatus);
            jsonkit::Value body = jsonkit::Value::object();
            body["features"] = jsonkit::Value::object();
            body["features"]["mls_v2_cutover"] = cutoverOn;
            return test::Reply::json(200, body);
        });
        // A real key pair whose public half the operator publishes and whose seed lies in the
        // keyring. Both must come from the same pair, so that the device's root matches the
        // published one.
        const auto root = *crypto::ed25519Generate();
        mls.roots["ann.test"] = crypto::base64UrlEncode(root.publicKey);
        // Waited for here, so the seed is in place before the container exists and the runtime can
        // look for it.
        async::waitFor(crypto::RootKeyStore(keyring).persistSeed("ann.test", root.seed));
        MlsRuntimeRoutes routes;
        // The rule factory itself is passed, the same one the test above checks; the runtime
        // supplies the base and the own address.
        routes.rootKeyUrlFor = rootKeyUrlRule;
        routes.ownRevocationRoute = [](const net::Url& base) {
            return crypto::MlsRevocationCache::routeOn(base.toString());
        };
        // The peer's address is ignored and the loopback host is asked for every device: "d1"
        // gives the base URL followed by "/v1/mls/members/d1/revocation". The base is captured by
        // value, so the route does not refer back to this object.
        routes.peerRevocationRoute = [base = host.baseUrl()](const std::string&,
                                                             const std::string& device) {
            return std::optional<std::string>(base + "/v1/mls/members/" + device + "/revocation");
        };
        routes.supportDir = dir.path() / "support";
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<data::KeyValueStore>(keyring)),
            mlsRuntimeRoutesProvider.overrideWithValue(routes),
            mlsStateLockProvider.overrideWithValue(std::shared_ptr<crypto::MlsStateLock>()),
            messageDbProvider.overrideWith([this](state::Ref& ref) {
                // Watching, not just reading, makes a profile change rebuild the database. Profile
                // 1 becomes "p1" and so the file "velmarin_messages.p1.db"; profile 2 gets files
                // and a cache key name of its own.
                const std::string profile = "p" + std::to_string(ref.watch(profileOnScreen));
                data::StoreEnvironment env;
                // Answers with the profile captured at build time, so an older database keeps its
                // own profile after the screen has moved on.
                env.resolveProfile = [profile] {
                    return async::Future<data::ProfileId>::ready(profile);
                };
                env.documentsDirectory = [d = dir.path()] { return d; };
                env.names = [](const data::ProfileId& id) {
                    const std::string p = id.value_or("none");
                    return data::ProfileStoreNames{"velmarin_messages." + p + ".db",
                                                   "velmarin_account." + p + ".db",
                                                   "db_cache_key." + p};
                };
                env.keyring = keyring;
                return std::make_shared<data::MessageDb>(env);
            }),
        });
        // The pairing's own first load ends before the test sets it.
        pairingKept.emplace(
            container->listen(chatPairingProvider, [](const auto*, const auto&) {}));
        runtimeKept.emplace(container->listen(mlsRuntimeProvider, [](const auto*, const auto&) {}));
        async::runUntilIdle();
    }

    // The address must be the one whose root key the constructor stored and published, or the
    // runtime would find no matching key.
    void signIn() {
        models::Session session;
        session.velmarin = "ann.test";
        session.token = "tok-ann";
        session.operatorBaseUrl = host.baseUrl();
        session.deviceLabel = "Laptop";
        session.enrollmentId = "enr-1";
        set(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session}));
    }
    // Signing out is played by an error state, which carries no session.
    void signOut() { set(AsyncValue<ChatPairingState>::data(PairingAuthError{"signed out"})); }
    // Draining after the change lets the providers that depend on the pairing rebuild before the
    // test goes on.
    void set(AsyncValue<ChatPairingState> state) {
        container->read(chatPairingProvider.notifier())->setForTest(std::move(state));
        async::runUntilIdle();
    }
    bool cutover() { return async::waitFor(container->read(mlsV2CutoverProvider.future())); }
    // Polls until the runtime has settled, for at most 2000 rounds. The start does work beyond the
    // microtask queue, so draining that queue once is not enough.
    MlsRuntimeState runtime() {
        for (int i = 0; i < 2000; ++i) {
            // The loading check matters after a change: a value being rebuilt can still carry the
            // previous result, such as MlsReady just after a sign-out.
            auto value = container->read(mlsRuntimeProvider);
            if (const auto* v = value.valueOrNull();
                v && !std::holds_alternative<MlsStarting>(*v) && !value.isLoading())
                return *v;
            // The condition is never true, so this spins for its full time and gives pending work
            // a chance to run before the next look.
            test::spinUntil([] { return false; }, 5);
        }
        // Giving up returns a state that none of the tests expect, so the caller's assertion fails
        // instead of the test hanging.
        return MlsStarting{};
    }
};

TEST(CutoverFlag, AReadableAnswerDecidesAndAnOutageKeepsWhatWasSeen) {
    Runtime r;
    r.signIn();
    const std::string key = cutoverSeenKey("ann.test");
    // A readable "on" is both returned and recorded in the keyring under a key for this address.
    EXPECT_TRUE(r.cutover());
    EXPECT_EQ(r.keyring->entries().at(key), "true");

    r.configStatus = 503;
    // Without invalidating, the cached answer would be returned and the 503 never met. The true
    // that follows comes from the recorded value.
    r.container->invalidate(mlsV2CutoverProvider);
    EXPECT_TRUE(r.cutover());  // not an engine without sender binding

    r.configStatus = 200;
    r.cutoverOn = false;
    r.container->invalidate(mlsV2CutoverProvider);
    EXPECT_FALSE(r.cutover());
    // A readable "off" erases the record; it does not store "false".
    EXPECT_EQ(r.keyring->entries().count(key), 0u);

    r.configStatus = 500;
    r.container->invalidate(mlsV2CutoverProvider);
    // The same kind of outage as before now gives false, because no record is left to fall back
    // on.
    EXPECT_FALSE(r.cutover());
}

TEST(MlsRuntime, SignOutDisposesTheEngineOnce) {
    Runtime r;
    r.signIn();
    const auto ready = r.runtime();
    ASSERT_TRUE(std::holds_alternative<MlsReady>(ready));
    // Copied out so that the same engine can still be asked after the runtime has let go of it.
    const auto session = std::get<MlsReady>(ready).session;
    EXPECT_TRUE(session->v2Cutover());
    EXPECT_FALSE(session->disposed());

    r.signOut();
    // runtime() waits for the rebuild to settle, so the disposal is checked after it, not in the
    // middle of it.
    EXPECT_TRUE(std::holds_alternative<MlsInactive>(r.runtime()));
    EXPECT_TRUE(session->disposed());
    // Nothing else holds the engine to dispose it again.
    r.container->invalidate(mlsRuntimeProvider);
    EXPECT_TRUE(std::holds_alternative<MlsInactive>(r.runtime()));
}

TEST(ChatRepositorySeam, AProfileSwitchClosesTheOldRepositoryFirst) {
    Runtime r;
    r.signIn();
    // Holds one entry per notification, telling whether the replaced repository was already closed
    // when the listener ran. This captures the order, which a check after the switch could not.
    std::vector<bool> previousClosed;
    auto kept = r.container->listen(
        chatRepositoryProvider, [&](const std::shared_ptr<data::ChatRepository>* previous,
                                    const std::shared_ptr<data::ChatRepository>&) {
            // The previous value may be absent or of another repository type; both are recorded as
            // false.
            auto held = previous
                            ? std::dynamic_pointer_cast<data::ClientHeldChatRepository>(*previous)
                            : nullptr;
            previousClosed.push_back(held && held->closed());
        });
    auto first = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        r.container->read(chatRepositoryProvider));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->closed());

    // The new profile rebuilds the message database, and the repository built on it follows.
    r.container->read(profileOnScreen.notifier())->setState(2);
    async::runUntilIdle();
    auto second = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        r.container->read(chatRepositoryProvider));
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(second->closed());
    // Exactly one notification, and the old repository was closed before it arrived.
    EXPECT_EQ(previousClosed, std::vector<bool>{true});

    // Signed out: the server-held repository, and the device-held one closed.
    r.signOut();
    // A repository is still provided after sign-out, but it is no longer the client-held type.
    EXPECT_FALSE(std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        r.container->read(chatRepositoryProvider)));
    EXPECT_TRUE(second->closed());
}

}  // namespace
