/*
 * Drives the root key cache and the revocation cache against scripted answers, an in-memory store
 * and a fake clock, so no test needs a network or real time to pass. The usual path is the same
 * for both: lookupSync answers from what is known and reports a miss as empty, settle waits for
 * the fetches behind those misses and tells whether they brought news, and a second lookupSync
 * shows the outcome. The scripted answer has to be in place before the look-up that needs it.
 */
#include "app/crypto/mls_lookups.h"

#include <gtest/gtest.h>

#include "crypto_core/encoding.h"
#include "log_lines.h"
#include "mls_test_support.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using testing::LogLines;
using testing::ScriptedAnswers;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The length can be varied so that a test can offer a key of the wrong size, such as 31 bytes.
Bytes key(uint8_t fill, size_t n = 32) {
    return Bytes(n, fill);
}
RootKey rootKey(uint8_t fill) {
    RootKey k{};
    k.fill(fill);
    return k;
}
LookupResponse rootAnswer(const Bytes& k, std::optional<std::string> person = std::nullopt) {
    std::string body = R"({"root_public_key":")" + base64UrlEncode(k) + "\"";
    if (person) body += R"(,"person_id":")" + *person + "\"";
    return {200, body + "}"};
}
// The host stands here twice: as the server that is asked and as the path segment naming whose
// root is wanted.
const std::string kPeerUrl = "https://peer.test/v1/endpoints/velmarins/peer.test/root-key";

class RootKeyCache : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::shared_ptr<PeerRootStore> pins =
        std::make_shared<PeerRootStore>(PeerRootStore::Options{mem, {}, clock});
    // The client made from host keeps a pointer to it, so host is declared before the cache: it is
    // built first and destroyed last.
    ScriptedAnswers host;
    std::shared_ptr<MlsRootKeyCache> cache =
        std::make_shared<MlsRootKeyCache>(pins, std::make_shared<PersonTagDirectory>(mem),
                                          host.client(), MlsRootKeyCache::Options{{}, {}, clock});

    // True means that a fetch since the last call changed what a look-up would answer; false
    // covers both no miss and a useless answer.
    bool settle() { return async::waitFor(cache->settleMisses()); }
};

TEST_F(RootKeyCache, PinnedRootsForeverFetchedOnesFor24Hours) {
    cache->put("me.test", rootKey(1));
    // Lets the work queued by put run before the pin store is read.
    async::runUntilIdle();
    EXPECT_TRUE(async::waitFor(pins->load("me.test"))) << "the own root is pinned";
    host.answers[kPeerUrl] = rootAnswer(key(2));

    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync("peer.test"), key(2));
    // 100 days is far beyond the 24 hours of a fetched root, while the pinned one has to survive
    // it.
    clock->advance(std::chrono::hours(24 * 100));
    EXPECT_EQ(cache->lookupSync("me.test"), key(1));
    EXPECT_FALSE(cache->lookupSync("peer.test")) << "a day old: asked again";
    EXPECT_TRUE(settle());
    EXPECT_EQ(host.count(kPeerUrl), 2);
    EXPECT_FALSE(host.requests[0].bearer);
    EXPECT_FALSE(settle()) << "nothing missed since";
}

TEST_F(RootKeyCache, OverlappingMissesShareOneFetch) {
    host.answers[kPeerUrl] = rootAnswer(key(2));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    // prime joins the fetch of the two misses above, so three requests for one subject still reach
    // the host once.
    auto primed = cache->prime("peer.test");
    EXPECT_TRUE(async::waitFor(primed));
    EXPECT_TRUE(settle());
    EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(RootKeyCache, ARejectedChangeKeepsServingThePinnedRoot) {
    // The pin has to exist before the fetch; otherwise there is no earlier root for key 2 to
    // contradict.
    async::waitFor(pins->observe("peer.test", key(1)));
    host.answers[kPeerUrl] = rootAnswer(key(2));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    // Still news although the offered key is refused: the subject was unknown to the look-up
    // before and can now be answered from its pin.
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync("peer.test"), key(1));
    auto change = async::waitFor(pins->pendingChange("peer.test"));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->offered, rootKey(2));
}

TEST_F(RootKeyCache, AnswersThatCannotBeUsedLeaveTheSubjectUnknown) {
    LogLines log("velmarin.mls");
    struct Case {
        const char* name;
        LookupResponse answer;
        const char* logged;
    };
    const Case cases[] = {
        {"not found", {404, "{}"}, "HTTP 404"},
        {"html", {200, "<html>"}, "failed: "},
        {"31 bytes", rootAnswer(key(2, 31)), "wrong key length"},
        {"not a text", {200, R"({"root_public_key":5})"}, "failed: "},
        {"not base64", {200, R"({"root_public_key":"@@"})"}, "failed: "},
        {"a list", {200, "[]"}, "failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts its own lines only, since several cases expect the same text.
        log.lines.clear();
        host.answers[kPeerUrl] = c.answer;
        EXPECT_FALSE(cache->lookupSync("peer.test"));
        EXPECT_FALSE(settle());
        EXPECT_FALSE(cache->lookupSync("peer.test"));
        EXPECT_EQ(log.count(c.logged), 1) << (log.lines.empty() ? "" : log.lines[0].text);
        // The second look-up missed again. Its fetch is drained here, after the count, so that it
        // cannot log into the next case or use that case's answer.
        settle();
    }
    host.failing = true;
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_FALSE(settle());
    EXPECT_EQ(log.count("failed: connection reset"), 1);
}

TEST_F(RootKeyCache, AddressesThatAreNotHostNamesAreNeverAsked) {
    // These would change the path or the query if pasted into a URL, or name no host at all, so
    // the requests list must stay empty.
    for (const char* subject : {"a/b", "..", "x/../../y", "peer.test?x=1", ""}) {
        EXPECT_FALSE(cache->lookupSync(subject));
        EXPECT_FALSE(settle());
    }
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(RootKeyCache, PersonSubjectsNeedATagAndTheirOwnAnswer) {
    // A person's subject is the host, the separator 0x1F and the person id.
    const std::string subject = std::string("peer.test\x1F") + "p1";
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_FALSE(settle());
    EXPECT_TRUE(host.requests.empty()) << "no contact tag, no request";

    // The tag is stored under host and person id. It goes into the query percent-encoded: the
    // space becomes %20 and the ampersand %26, which would otherwise end the parameter.
    mem->put("person_tag.v1.peer.test#person:p1", "tag one&two");
    const std::string url = kPeerUrl + "?person=tag%20one%26two";
    host.answers[url] = rootAnswer(key(3), "p2");
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_FALSE(settle()) << "answered for another person";
    host.answers[url] = rootAnswer(key(3), "p1");
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync(subject), key(3));
    // The pin is kept under the whole subject, not under the host alone.
    EXPECT_TRUE(async::waitFor(pins->load(subject)));
}

TEST(RootKeyUrls, PathAndQueryAreEncoded) {
    EXPECT_EQ(defaultRootKeyUrl("peer.test"), kPeerUrl);
    EXPECT_EQ(defaultRootKeyUrl("a/b"), std::nullopt);
    EXPECT_EQ(defaultPersonUrl("peer.test", "t?#/"), kPeerUrl + "?person=t%3F%23%2F");
    EXPECT_EQ(defaultPersonUrl("..", "t"), std::nullopt);
}

// ---- Revocations --------------------------------------------------------------------

std::string revocation(const std::string& device, bool revoked,
                       const std::string& kind = "device") {
    // The values are pasted in without JSON escaping, so pass plain text only. revoked is written
    // as a JSON boolean, which the cache insists on.
    return R"({"device_id":")" + device + R"(","kind":")" + kind + R"(","revoked":)" +
           (revoked ? "true" : "false") + "}";
}

class RevocationCache : public ::testing::Test {
protected:
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    ScriptedAnswers host;
    // The own address is given in mixed case and the base URL with a path and a trailing slash, so
    // that the tests also cover how both are normalised.
    std::shared_ptr<MlsRevocationCache> cache = std::make_shared<MlsRevocationCache>(
        std::set<std::string>{"Me.Test"}, MlsRevocationCache::routeOn("https://ops.test/base/"),
        "tok-1", host.client(), MlsRevocationCache::Options{{}, clock});
    const std::string peerUrl = "https://peer.test/v1/mls/members/d1/revocation";

    bool settle() { return async::waitFor(cache->settleMisses()); }
};

// The answer has three states: true for active, false for revoked and empty for unknown. The limit
// is exclusive: at 59 seconds the answer still holds, at exactly 60 it is gone.
TEST_F(RevocationCache, ActiveFor60SecondsThenAskedAgain) {
    host.answers[peerUrl] = {200, revocation("d1", false)};
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync("Peer.Test", "d1"), true) << "velmarins compare lowercased";
    clock->advance(59s);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), true);
    clock->advance(1s);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle()) << "the engine was told unknown, the fetch says active: news";
    EXPECT_EQ(host.count(peerUrl), 2);
}

TEST_F(RevocationCache, AKnownRevokedDeviceIsRefusedAtOnceAndAskedAgain) {
    LogLines log("velmarin.mls.revocation");
    host.answers[peerUrl] = {200, revocation("d1", true)};
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle());
    EXPECT_EQ(log.count("member d1 is revoked; refusing its leaf"), 1);
    // A revoked answer is served and fetched again on the same look-up, unlike an active one,
    // hence the count of 2 below.
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), false);
    EXPECT_FALSE(settle()) << "revoked again: no news";
    EXPECT_EQ(host.count(peerUrl), 2);

    host.failing = true;
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), false);
    EXPECT_FALSE(settle());
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt) << "a failed fetch forgets it";
    // Counted before the miss of the last look-up is settled, as that fetch would fail and log
    // too.
    EXPECT_EQ(log.count("revocation of d1 at peer.test: connection reset; refusing"), 1);
}

TEST_F(RevocationCache, AnswersThatDoNotNameTheDeviceAreUnknown) {
    struct Case {
        const char* name;
        LookupResponse answer;
    };
    // Even a well-formed body is worthless with the wrong device, an unknown kind or a status
    // other than 200; unknown must never turn into active.
    const Case cases[] = {
        {"another device", {200, revocation("d2", false)}},
        {"unknown kind", {200, revocation("d1", false, "robot")}},
        {"revoked as text", {200, R"({"device_id":"d1","kind":"device","revoked":"false"})"}},
        {"not JSON", {200, "<html>"}},
        {"not 200", {503, revocation("d1", false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.answers[peerUrl] = c.answer;
        EXPECT_EQ(async::waitFor(cache->status("d1", "peer.test")), std::nullopt);
    }
    for (const char* kind : {"agent_device", "operator_agent"}) {
        host.answers[peerUrl] = {200, revocation("d1", false, kind)};
        EXPECT_EQ(async::waitFor(cache->status("d1", "peer.test")), true);
        // Passes the 60 seconds of an active answer, so the first kind's result cannot stand in
        // for the second's.
        clock->advance(61s);
    }
}

TEST_F(RevocationCache, OnlyTheOwnAddressesAndSelfLocalAreOwn) {
    EXPECT_TRUE(cache->isOwn("me.test"));
    EXPECT_TRUE(cache->isOwn("SELF.LOCAL"));
    // Neither the ending .local nor an own address used as a prefix makes a name own.
    EXPECT_FALSE(cache->isOwn("x.local"));
    EXPECT_FALSE(cache->isOwn("me.test.evil"));

    // Own members are asked at the operator's base URL with the token, under the base path and
    // with the slash not doubled.
    host.answers["https://ops.test/base/v1/mls/members/d1/revocation"] = {200,
                                                                          revocation("d1", false)};
    EXPECT_EQ(async::waitFor(cache->status("d1", "ME.TEST")), true);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].bearer, "tok-1");

    async::waitFor(cache->status("d1", "x.local"));
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[1].url, "https://x.local/v1/mls/members/d1/revocation");
    EXPECT_FALSE(host.requests[1].bearer) << "the token never goes to a peer";
}

TEST_F(RevocationCache, DeviceIdsAreEncodedAndDotSegmentsNeverAsked) {
    // Only this call may reach the host. Unencoded, the slash would open a new path segment, ? a
    // query and # a fragment.
    async::waitFor(cache->status("a/b?c#d%", "peer.test"));
    async::waitFor(cache->status("x", "a/b"));
    // Percent-encoding leaves dots as they are, and URL handling folds dot segments away, so such
    // ids have to be refused instead of encoded.
    async::waitFor(cache->status("..", "peer.test"));
    async::waitFor(cache->status(".", "me.test"));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].url, "https://peer.test/v1/mls/members/a%2Fb%3Fc%23d%25/revocation");
    EXPECT_EQ(MlsRevocationCache::routeOn("http://127.0.0.1:8080")("d1"),
              "http://127.0.0.1:8080/v1/mls/members/d1/revocation");
    // Repeated slashes in the base collapse and its query is dropped.
    EXPECT_EQ(MlsRevocationCache::routeOn("https://ops.test//a//b/?q=1")("d1"),
              "https://ops.test/a/b/v1/mls/members/d1/revocation");
}

TEST_F(RevocationCache, PersonMembersAreTheirOwnMembers) {
    LogLines log("velmarin.mls.revocation");
    // The person's member is asked at the host's URL for d1, yet the result is filed under the
    // full subject, so the plain host stays unknown.
    host.answers[peerUrl] = {200, revocation("d1", true)};
    const std::string person = std::string("peer.test\x1F") + "p1";
    cache->lookupSync(person, "d1");
    settle();
    EXPECT_EQ(log.count("member d1 (a person) is revoked"), 1);
    EXPECT_EQ(cache->lookupSync(person, "d1"), false);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt) << "not the same member";
}

}  // namespace
}  // namespace velmarin::crypto
