/*
 * Checks that the entries built on the operator's management endpoints follow the pairing state:
 * empty without a session, loaded from the loopback host with one, and reloaded or closed when the
 * session or the data changes. `paired()` comes first in tests that need a session, because it
 * restarts the world over the stored one; after that a test swaps the host's answers and
 * invalidates or triggers an entry to see the new value. Share links and the idle sign-out notice
 * are checked without a session.
 */
#include <gtest/gtest.h>

#include "app/providers/app_lifecycle.h"
#include "app/providers/clients_providers.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/tests/pairing_world.h"

namespace velmarin::providers::testing {
namespace {

using startup::AppLifecycleState;

struct ClientsEntries : PairingWorld {
    // A session the host knows as an owner's ("GET /v1/me").
    Session paired() {
        // The host makes the id and token and the session copies them, so the host recognises its
        // requests.
        const auto& made = endpoints.addEnrollment("ann.test", "Laptop");
        Session s = session(made.id, "ann.test", models::NoAccount{});
        s.token = made.token;
        // Stored before the restart, because the restarted world takes its session from the store.
        store({s});
        restart();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(authenticated());
        return s;
    }
    // Counts the GETs only; a PUT to the same path is a change, not a reload.
    std::size_t publicationReads() const {
        return host.requests("GET", "/v1/me/publication").size();
    }
};

TEST_F(ClientsEntries, EveryEntryDegradesWithoutASession) {
    ASSERT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    EXPECT_EQ(c->read(clientsApiProvider), nullptr);
    EXPECT_EQ(wait(c->read(meProvider.future())), std::nullopt);
    EXPECT_EQ(wait(c->read(ownPublicationProvider.future())), std::nullopt);
    EXPECT_TRUE(wait(c->read(enrollmentsProvider.future())).empty());
    EXPECT_EQ(wait(c->read(subUsersProvider.future())), std::nullopt);
    // Caught by hand because the message matters as well as the type. ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
        wait(c->read(shareSheetProvider.future()));
        ADD_FAILURE() << "the share sheet loaded";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "not authenticated");
    }
    EXPECT_FALSE(c->read(namedMintWithdrawnProvider));
    // The empty answers above came without asking the host anything.
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(ClientsEntries, TheyFollowThePairingStateAndCloseWhatTheyReplace) {
    const Session s = paired();
    // The management API's form of the list (the enrollment fake lists less).
    host.on("GET", "/v1/endpoints/enrollments", test::Reply::json(200, json(R"({"enrollments":[
        {"id":"e9","device_label":"Phone","role":"human_held","key_custody":"client_held",
         "transport_profile":"qr","created_at":"2026-01-01T00:00:00Z"}]})")));
    // The listener keeps the entry in use, so it is still being followed when the session goes
    // away.
    auto sub = c->listen(enrollmentsProvider, [](const auto*, const auto&) {});
    // Held past the removal below, so the test can call the old client after its entry has dropped
    // it.
    const auto api = c->read(clientsApiProvider);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(wait(c->read(enrollmentsProvider.future())).size(), 1u);
    const auto me = wait(c->read(meProvider.future()));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->role, "owner");

    wait(pairing().removeSession(s.enrollmentId));
    EXPECT_EQ(c->read(clientsApiProvider), nullptr);
    // The replaced client is closed: a late call ends as cancelled instead of going out with the
    // removed session's token.
    EXPECT_THROW(async::waitFor(api->getMe()), async::CancelledError);
    EXPECT_TRUE(wait(c->read(enrollmentsProvider.future())).empty());
}

TEST_F(ClientsEntries, ThePublicationReloadsOnReturnToTheForeground) {
    paired();
    hostApi.publication = json(R"({"published":false})");
    auto sub = c->listen(ownPublicationProvider, [](const auto*, const auto&) {});
    EXPECT_FALSE(wait(c->read(ownPublicationProvider.future()))->published);
    EXPECT_EQ(publicationReads(), 1u);
    auto lifecycle = c->read(startup::appLifecycleControllerProvider);
    hostApi.publication = json(R"({"published":true})");
    lifecycle->handleLifecycleState(AppLifecycleState::hidden);
    // Leaves time for an unwanted reload to show itself; going to the background must not cause
    // one.
    test::spinUntil([] { return false; }, 50);
    EXPECT_EQ(publicationReads(), 1u);
    lifecycle->handleLifecycleState(AppLifecycleState::resumed);
    test::spinUntil([&] { return publicationReads() == 2; });
    async::runUntilIdle();
    // Two layers: the loaded state, then an optional that is empty when there is no session.
    EXPECT_TRUE(c->read(ownPublicationProvider).valueOrNull()->value().published);
}

TEST_F(ClientsEntries, AFailedPublicationChangeStillReloadsAndInvalidatesTheShareSheet) {
    paired();
    hostApi.publication = json(R"({"published":false})");
    hostApi.me = json(R"({"velmarin":"ann.test"})");
    auto pub = c->listen(ownPublicationProvider, [](const auto*, const auto&) {});
    auto sheet = c->listen(shareSheetProvider, [](const auto*, const auto&) {});
    wait(c->read(ownPublicationProvider.future()));
    wait(c->read(shareSheetProvider.future()));
    // Counted after both entries have loaded, so a higher number later can only come from the
    // share sheet being read again.
    const auto meReads = host.requests("GET", "/v1/chat/clients/me").size();
    host.on("PUT", "/v1/me/publication",
            test::Reply::json(500, json(R"({"error":{"code":"boom","message":"no"}})")));
    EXPECT_THROW(wait(c->read(ownPublicationProvider.notifier())->setPublished(true)),
                 std::exception);
    // The first load and one reload. The second has already happened when the error reaches the
    // caller, so the screen shows what the host really holds.
    EXPECT_EQ(publicationReads(), 2u);
    // The share sheet's reload is not part of the awaited change, so the test has to wait for it
    // separately.
    test::spinUntil([&] { return host.requests("GET", "/v1/chat/clients/me").size() > meReads; });
    EXPECT_GT(host.requests("GET", "/v1/chat/clients/me").size(), meReads);

    // A change that works.
    host.on("PUT", "/v1/me/publication", test::Reply::status(204));
    // The PUT handler only answers 204 and changes nothing, so the test sets what the reload will
    // find.
    hostApi.publication = json(R"({"published":true})");
    wait(c->read(ownPublicationProvider.notifier())->setPublished(true));
    EXPECT_TRUE(c->read(ownPublicationProvider).valueOrNull()->value().published);
}

TEST_F(ClientsEntries, TheShareLinkTakesWhatTheRecordHas) {
    struct Case {
        const char* me;
        const char* link;
    };
    // A missing field, or one of the wrong type such as the number 7, leaves its parameter empty
    // but present. Values are percent-encoded, so the `&` in "a b&c" becomes %26 and cannot begin
    // another parameter.
    const Case cases[] = {
        {R"({"velmarin":"ann.test","operator_base_url":"https://op.example/x?y=1",
             "velmarin_root_public_key":{"public_key":"AbC-_"}})",
         "velmarin-chat://pair?a=ann.test&u=https%3A%2F%2Fop.example%2Fx%3Fy%3D1&k=AbC-_"},
        {R"({"velmarin":"ann.test","operator_base_url":"https://op.example"})",
         "velmarin-chat://pair?a=ann.test&u=https%3A%2F%2Fop.example&k="},
        {R"({"velmarin":7,"velmarin_root_public_key":"flat"})", "velmarin-chat://pair?a=&u=&k="},
        {R"({"velmarin":"a b&c","velmarin_root_public_key":{"public_key":3}})",
         "velmarin-chat://pair?a=a%20b%26c&u=&k="},
        {"[1]", "velmarin-chat://pair?a=&u=&k="},
    };
    for (const Case& k : cases)
        EXPECT_EQ(shareLinkFrom(json(k.me)), k.link) << k.me;
    // Only a whole answer gives a link to offer: one that a device opens.
    const std::string whole =
        R"({"velmarin":"ann.test","operator_base_url":"https://op.example",
            "velmarin_root_public_key":{"public_key":"AbC-_"}})";
    EXPECT_EQ(openableShareLinkFrom(json(whole.c_str())),
              "velmarin-chat://pair?a=ann.test&u=https%3A%2F%2Fop.example&k=AbC-_");
    // Each row lacks one thing: the key, the name, the address, https in the address, or the
    // record itself. Any one of them is enough to give no link.
    for (
        const char* partial :
        {R"({"velmarin":"ann.test","operator_base_url":"https://op.example"})",
         R"({"operator_base_url":"https://op.example","velmarin_root_public_key":{"public_key":"k"}})",
         R"({"velmarin":"ann.test","velmarin_root_public_key":{"public_key":"k"}})",
         R"({"velmarin":"a","operator_base_url":"http://op.example","velmarin_root_public_key":{"public_key":"k"}})",
         "[1]", "{}"})
        EXPECT_FALSE(openableShareLinkFrom(json(partial))) << partial;
}

TEST_F(ClientsEntries, SubUsersAreTheOwnersOnly) {
    paired();
    hostApi.subUsers = {
        json(R"({"id":"u1","display_name":"Kid","created_at":"2026-01-01T00:00:00Z"})")};
    EXPECT_EQ(wait(c->read(subUsersProvider.future()))->size(), 1u);

    host.on("GET", "/v1/admin/sub-users", test::Reply::status(500));
    // The loaded list is kept until invalidated, so the new answer would otherwise go unseen.
    c->invalidate(subUsersProvider);
    // For an owner a failed read is an empty list; nullopt is kept for someone who may not have
    // sub-users at all.
    EXPECT_EQ(wait(c->read(subUsersProvider.future())), std::vector<data::SubUser>{});

    host.on("GET", "/v1/me", test::Reply::json(200, json(R"({"id":"p","role":"member"})")));
    // Only the role entry is invalidated; the sub-user entry depends on it and follows. The host
    // still answers 500 for the list, so nullopt shows that the role decided.
    c->invalidate(meProvider);
    EXPECT_EQ(wait(c->read(subUsersProvider.future())), std::nullopt);

    // A record without its role, or an answer that is no record, is none.
    for (const char* body : {R"({"id":"p"})", R"({"id":"p","role":1})", "[]"}) {
        host.on("GET", "/v1/me", test::Reply::json(200, json(body)));
        c->invalidate(meProvider);
        EXPECT_EQ(wait(c->read(meProvider.future())), std::nullopt) << body;
    }
    // The connection drops without any answer, and this too reads as no record instead of
    // throwing.
    host.on("GET", "/v1/me", test::Reply::close());
    c->invalidate(meProvider);
    EXPECT_EQ(wait(c->read(meProvider.future())), std::nullopt);
}

TEST_F(ClientsEntries, TheIdleSignOutNoticeKeepsTheLatest) {
    auto notice = c->read(idleSignedOutProvider.notifier());
    EXPECT_EQ(c->read(idleSignedOutProvider), std::nullopt);
    notice->setState(IdleSignOut{"ann.test", "https://op.example"});
    // Replaces the first notice; none are queued, so clearing once leaves nothing behind.
    notice->setState(IdleSignOut{"bob.test", "https://op2.example"});
    EXPECT_EQ(c->read(idleSignedOutProvider), (IdleSignOut{"bob.test", "https://op2.example"}));
    notice->setState(std::nullopt);
    EXPECT_EQ(c->read(idleSignedOutProvider), std::nullopt);
}

}  // namespace
}  // namespace velmarin::providers::testing
