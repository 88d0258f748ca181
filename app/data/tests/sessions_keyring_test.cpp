#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/data/install_marker.h"
#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "app/providers/keyring_status.h"
#include "app/storage/key_value_store.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::data;

namespace {

models::Session session(std::string enrollmentId, std::string velmarin) {
    models::Session s;
    s.enrollmentId = std::move(enrollmentId);
    s.velmarin = std::move(velmarin);
    s.token = "bearer-" + s.enrollmentId;
    s.operatorBaseUrl = "https://ops.example";
    s.deviceLabel = "Laptop";
    s.createdAt = jsonkit::DateTime::fromUnixMicros(1700000000000000);
    s.account = models::KnownAccount{"sub-1"};
    return s;
}

}  // namespace

// The session list and the owed revocations in a real Secret Service, across
// two runs of the application.
TEST(SessionsKeyring, SessionsSurviveARestartAndADamagedEntryCostsOnlyItself) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.SessionsTest", "session", "Test"});
    {
        MultiSessionStorage first(store);
        auto a = first.add(session("e1", "ann.humans.example"));
        auto b = MultiSessionStorage(store).add(session("e2", "bob.humans.example"));
        async::waitFor(a);
        async::waitFor(b);
        async::waitFor(PendingRevocations(store).record(session("e0", "ann.humans.example")));
    }
    {
        MultiSessionStorage second(store);
        const auto all = async::waitFor(second.loadAll());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].token, "bearer-e1");
        EXPECT_EQ(all[1].velmarin, "bob.humans.example");
        EXPECT_EQ(
            async::waitFor(second.displacedBy(session("e3", "ann.humans.example")))->enrollmentId,
            "e1");
    }
    auto owed = async::waitFor(store->read(PendingRevocations::kKey));
    ASSERT_TRUE(owed);
    EXPECT_EQ(readOwedList(owed).entries.at(0).token, "bearer-e0");

    // One entry damaged by hand: the others still load and the text is kept.
    const auto text = *async::waitFor(store->read(MultiSessionStorage::kSessionsKey));
    const std::string damaged = text.substr(0, text.size() - 1) + R"(,{"velmarin":7}])";
    async::waitFor(store->write(MultiSessionStorage::kSessionsKey, damaged));
    MultiSessionStorage third(store);
    EXPECT_EQ(async::waitFor(third.loadAll()).size(), 2u);
    async::waitFor(third.remove("e2"));
    EXPECT_EQ(async::waitFor(store->read("velmarin_sessions.damaged")), damaged);
    EXPECT_EQ(async::waitFor(third.loadAll()).size(), 1u);

    async::waitFor(third.clear());
    for (const char* key :
         {MultiSessionStorage::kSessionsKey, "velmarin_sessions.damaged", PendingRevocations::kKey})
        async::waitFor(store->remove(key));
    EXPECT_EQ(async::waitFor(store->read(MultiSessionStorage::kSessionsKey)), std::nullopt);
}

// The start of the application revokes what is owed, at its host, once the
// keyring is usable.
TEST(SessionsKeyring, TheStartReplaysOwedRevocations) {
    test::LoopbackHost host;
    auto& fake = test::installHostApi(host);
    fake.enrollments = *jsonkit::parse(R"([{"id":"e-owed"}])");
    auto store = keyringKeyValueStore();
    auto owed = session("e-owed", "ann.humans.example");
    owed.operatorBaseUrl = host.baseUrl();
    async::waitFor(PendingRevocations(store).record(owed));

    async::waitFor(startup::keyringStartup());
    ASSERT_TRUE(test::spinUntil([&] { return !fake.revocations.empty(); }));
    EXPECT_EQ(fake.revocations[0].bearer, "Bearer bearer-e-owed");
    ASSERT_TRUE(test::spinUntil(
        [&] { return !async::waitFor(store->read(PendingRevocations::kKey)).has_value(); }));
}

// The start-up reads its first keys ahead while the install checks run. A
// new install that finds an old install's session clears it, and what was
// read ahead of the clearing is not what the start sees: a signed-out user
// is never shown the inherited session's pages.
TEST(SessionsKeyring, WhatTheInstallChecksClearIsNotReadAhead) {
    auto store = keyringKeyValueStore();
    const auto support = std::filesystem::path(std::getenv("HOME")) / "reinstalled";
    std::filesystem::remove_all(support);  // no marker: a new install
    async::waitFor(MultiSessionStorage(store).add(session("e-old", "ann.humans.example")));

    readKeyringAhead({MultiSessionStorage::kSessionsKey, "install_id"});
    async::waitFor(
        runInstallChecks(std::make_shared<InstallMarker>(store, [support] { return support; }),
                         std::make_shared<CacheReset>(store, [support] { return support; })));

    EXPECT_EQ(async::waitFor(store->read(MultiSessionStorage::kSessionsKey)), std::nullopt);
    EXPECT_TRUE(async::waitFor(MultiSessionStorage(store).loadAll()).empty());
    // The new pair of marker and keyring id, not the one read ahead.
    EXPECT_TRUE(std::filesystem::exists(support / "install.id"));
    EXPECT_TRUE(async::waitFor(store->read("install_id")).has_value());
}
