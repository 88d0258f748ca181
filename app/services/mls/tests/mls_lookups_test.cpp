// The look-up caches over the application's HTTP client against the loopback
// host: the caches take their URL functions, so every peer is sent there.
#include "app/services/mls/mls_lookups.h"

#include <gtest/gtest.h>

#include "app/services/mls/velmarin_host.h"
#include "crypto_core/encoding.h"
#include "log_lines.h"
#include "test_support/loopback_mls.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using test::LoopbackHost;
using test::Reply;
using testing::LogLines;
using Bytes = std::vector<uint8_t>;
using jsonkit::Value;
using namespace std::chrono_literals;

const char* kRootRoute = "/v1/endpoints/velmarins/:velmarin/root-key";
const char* kRevocationRoute = "/v1/mls/members/:device/revocation";

Bytes key(uint8_t fill, size_t n = 32) {
    return Bytes(n, fill);
}
RootKey rootKey(uint8_t fill) {
    RootKey k{};
    k.fill(fill);
    return k;
}

class RootKeyCache : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    LoopbackHost host{{false, clock}};
    test::MlsFake& fake = test::installMls(host);
    std::shared_ptr<PeerRootStore> pins =
        std::make_shared<PeerRootStore>(PeerRootStore::Options{mem, {}, clock});
    std::shared_ptr<MlsRootKeyCache> cache = std::make_shared<MlsRootKeyCache>(
        pins, std::make_shared<PersonTagDirectory>(mem), httpLookupClient(clock),
        MlsRootKeyCache::Options{
            [base = host.baseUrl()](const std::string& s) { return rootKeyUrlOn(base, s); },
            [base = host.baseUrl()](const std::string& v, const std::string& tag) {
                return rootKeyUrlOn(base, v, tag);
            },
            clock});

    bool settle() { return async::waitFor(cache->settleMisses()); }
    size_t asked() const { return host.requests("GET", kRootRoute).size(); }
    void publish(const std::string& velmarin, const Bytes& k) {
        fake.roots[velmarin] = base64UrlEncode(k);
    }
};

TEST_F(RootKeyCache, PinnedRootsForeverFetchedOnesFor24Hours) {
    cache->put("me.test", rootKey(1));
    async::runUntilIdle();
    EXPECT_TRUE(async::waitFor(pins->load("me.test"))) << "the own root is pinned";
    publish("peer.test", key(2));

    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(host.last().path, "/v1/endpoints/velmarins/peer.test/root-key");
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
    EXPECT_EQ(cache->lookupSync("peer.test"), key(2));
    clock->advance(23h);
    EXPECT_EQ(cache->lookupSync("peer.test"), key(2));
    clock->advance(std::chrono::hours(24 * 100));
    EXPECT_EQ(cache->lookupSync("me.test"), key(1));
    EXPECT_FALSE(cache->lookupSync("peer.test")) << "a day old: asked again";
    EXPECT_TRUE(settle());
    EXPECT_EQ(asked(), 2u);
    EXPECT_FALSE(settle()) << "nothing missed since";
}

TEST_F(RootKeyCache, OverlappingMissesShareOneFetch) {
    publish("peer.test", key(2));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    auto primed = cache->prime("peer.test");
    EXPECT_TRUE(async::waitFor(primed));
    EXPECT_TRUE(settle());
    EXPECT_EQ(asked(), 1u);
}

TEST_F(RootKeyCache, ARejectedChangeKeepsServingThePinnedRoot) {
    async::waitFor(pins->observe("peer.test", key(1)));
    publish("peer.test", key(2));
    EXPECT_FALSE(cache->lookupSync("peer.test"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync("peer.test"), key(1));
    auto change = async::waitFor(pins->pendingChange("peer.test"));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->offered, rootKey(2));
}

TEST_F(RootKeyCache, AnswersThatCannotBeUsedLeaveTheSubjectUnknown) {
    LogLines log("velmarin.mls");
    Value list = Value::array();
    struct Case {
        const char* name;
        Reply answer;
        const char* logged;
    };
    const Case cases[] = {
        {"not found", Reply::status(404), "HTTP 404"},
        {"html", Reply::bytes(200, "<html>", "text/html"), "failed: "},
        {"31 bytes", Reply::json(200, Value{{"root_public_key", base64UrlEncode(key(2, 31))}}),
         "wrong key length"},
        {"not a text", Reply::json(200, Value{{"root_public_key", 5}}), "failed: "},
        {"not base64", Reply::json(200, Value{{"root_public_key", "@@"}}), "failed: "},
        {"a list", Reply::json(200, list), "failed: "},
        {"reset", Reply::reset(), "failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        host.on("GET", kRootRoute, c.answer);
        EXPECT_FALSE(cache->lookupSync("peer.test"));
        EXPECT_FALSE(settle());
        EXPECT_FALSE(cache->lookupSync("peer.test"));
        EXPECT_EQ(log.count(c.logged), 1) << (log.lines.empty() ? "" : log.lines[0].text);
        settle();
    }
}

TEST_F(RootKeyCache, AddressesThatAreNotHostNamesAreNeverAsked) {
    for (const char* subject : {"a/b", "..", "x/../../y", "peer.test?x=1", ""}) {
        EXPECT_FALSE(cache->lookupSync(subject));
        EXPECT_FALSE(settle());
    }
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(RootKeyCache, PersonSubjectsNeedATagAndTheirOwnAnswer) {
    const std::string subject = std::string("peer.test\x1F") + "p1";
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_FALSE(settle());
    EXPECT_TRUE(host.requests().empty()) << "no contact tag, no request";

    mem->put("person_tag.v1.peer.test#person:p1", "tag one&two");
    fake.personRoots[{"peer.test", "tag one&two"}] = {base64UrlEncode(key(3)), "p2"};
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_FALSE(settle()) << "answered for another person";
    EXPECT_EQ(host.last().rawQuery, "person=tag+one%26two");
    fake.personRoots[{"peer.test", "tag one&two"}].personId = "p1";
    EXPECT_FALSE(cache->lookupSync(subject));
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync(subject), key(3));
    EXPECT_TRUE(async::waitFor(pins->load(subject)));
}

TEST(RootKeyUrls, AddressAndTagAreEncoded) {
    EXPECT_EQ(defaultRootKeyUrl("peer.test"),
              "https://peer.test/v1/endpoints/velmarins/peer.test/root-key");
    EXPECT_EQ(defaultRootKeyUrl("a/b"), std::nullopt);
    EXPECT_EQ(defaultPersonUrl("peer.test", "t?#/"),
              "https://peer.test/v1/endpoints/velmarins/peer.test/root-key?person=t%3F%23%2F");
    EXPECT_EQ(defaultPersonUrl("..", "t"), std::nullopt);
    EXPECT_EQ(rootKeyUrlOn("http://127.0.0.1:9/ignored?x", "Peer.Test"),
              "http://127.0.0.1:9/v1/endpoints/velmarins/Peer.Test/root-key");
}

// ---- Revocations --------------------------------------------------------------------

class RevocationCache : public ::testing::Test {
protected:
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    // This account's operator, and the host every peer is sent to.
    LoopbackHost own{{false, clock}};
    LoopbackHost peers{{false, clock}};
    test::MlsFake& ownFake = test::installMls(own);
    test::MlsFake& peerFake = test::installMls(peers);
    std::shared_ptr<MlsRevocationCache> cache = std::make_shared<MlsRevocationCache>(
        std::set<std::string>{"Me.Test"}, MlsRevocationCache::routeOn(own.baseUrl()), "tok-1",
        httpLookupClient(clock),
        MlsRevocationCache::Options{
            [base = peers.baseUrl()](const std::string& v,
                                     const std::string& d) -> std::optional<std::string> {
                if (!isVelmarinHost(v)) return std::nullopt;
                return MlsRevocationCache::routeOn(base)(d);
            },
            clock});

    void SetUp() override {
        ownFake.token = "tok-1";
        ownFake.ownDevices = {"mine"};
    }
    bool settle() { return async::waitFor(cache->settleMisses()); }
    size_t asked() const { return peers.requests("GET", kRevocationRoute).size(); }
};

TEST_F(RevocationCache, ActiveFor60SecondsThenAskedAgain) {
    peerFake.devices["d1"] = {"device", false};
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle());
    EXPECT_EQ(cache->lookupSync("Peer.Test", "d1"), true) << "velmarins compare lowercased";
    clock->advance(59s);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), true);
    clock->advance(1s);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle()) << "the engine was told unknown, the fetch says active: news";
    EXPECT_EQ(asked(), 2u);
}

TEST_F(RevocationCache, AKnownRevokedDeviceIsRefusedAtOnceAndAskedAgain) {
    LogLines log("velmarin.mls.revocation");
    peerFake.devices["d1"] = {"device", true};
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt);
    EXPECT_TRUE(settle());
    EXPECT_EQ(log.count("member d1 is revoked; refusing its leaf"), 1);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), false);
    EXPECT_FALSE(settle()) << "revoked again: no news";
    EXPECT_EQ(asked(), 2u);

    peers.on("GET", kRevocationRoute, Reply::reset());
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), false);
    EXPECT_FALSE(settle());
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt) << "a failed fetch forgets it";
    EXPECT_EQ(log.count("revocation of d1 at peer.test: "), 1);
    EXPECT_EQ(log.lines.back().text.substr(log.lines.back().text.size() - 10), "; refusing");
}

TEST_F(RevocationCache, AnswersThatDoNotNameTheDeviceAreUnknown) {
    auto answer = [](const char* device, const char* kind, Value revoked) {
        return Reply::json(200, Value{{"device_id", device}, {"kind", kind}, {"revoked", revoked}});
    };
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"another device", answer("d2", "device", false)},
        {"unknown kind", answer("d1", "robot", false)},
        {"revoked as text", answer("d1", "device", "false")},
        {"not JSON", Reply::bytes(200, "<html>", "text/html")},
        {"not 200", Reply::status(503)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers.on("GET", kRevocationRoute, c.reply);
        EXPECT_EQ(async::waitFor(cache->status("d1", "peer.test")), std::nullopt);
    }
    for (const char* kind : {"agent_device", "operator_agent"}) {
        peers.on("GET", kRevocationRoute, answer("d1", kind, false));
        EXPECT_EQ(async::waitFor(cache->status("d1", "peer.test")), true);
        clock->advance(61s);
    }
}

TEST_F(RevocationCache, OnlyTheOwnAddressesAndSelfLocalAreOwn) {
    EXPECT_TRUE(cache->isOwn("me.test"));
    EXPECT_TRUE(cache->isOwn("SELF.LOCAL"));
    EXPECT_FALSE(cache->isOwn("x.local"));
    EXPECT_FALSE(cache->isOwn("me.test.evil"));

    ownFake.devices["mine"] = {"device", false};
    EXPECT_EQ(async::waitFor(cache->status("mine", "ME.TEST")), true);
    EXPECT_EQ(own.last().path, "/v1/mls/members/mine/revocation");
    ASSERT_NE(own.last().header("Authorization"), nullptr);
    EXPECT_EQ(*own.last().header("Authorization"), "Bearer tok-1");

    peerFake.devices["mine"] = {"device", false};
    async::waitFor(cache->status("mine", "x.local"));
    EXPECT_EQ(own.requests().size(), 1u) << "x.local is a peer";
    EXPECT_EQ(peers.last().header("Authorization"), nullptr) << "the token never goes to a peer";
}

TEST_F(RevocationCache, DeviceIdsAreEncodedAndDotSegmentsNeverAsked) {
    async::waitFor(cache->status("a/b?c#d%", "peer.test"));
    async::waitFor(cache->status("x", "a/b"));
    async::waitFor(cache->status("..", "peer.test"));
    async::waitFor(cache->status(".", "me.test"));
    async::waitFor(cache->status("", "me.test"));
    ASSERT_EQ(peers.requests().size(), 1u);
    EXPECT_TRUE(own.requests().empty());
    EXPECT_EQ(peers.last().path, "/v1/mls/members/a%2Fb%3Fc%23d%25/revocation");
    EXPECT_EQ(MlsRevocationCache::peerRoute("peer.test", "d1"),
              "https://peer.test/v1/mls/members/d1/revocation");
    EXPECT_EQ(MlsRevocationCache::routeOn("https://ops.test//a//b/?q=1")("d1"),
              "https://ops.test/a/b/v1/mls/members/d1/revocation");
    EXPECT_EQ(MlsRevocationCache::routeOn("not a url")("d1"), std::nullopt);
}

TEST_F(RevocationCache, PersonMembersAreTheirOwnMembers) {
    LogLines log("velmarin.mls.revocation");
    peerFake.devices["d1"] = {"device", true};
    const std::string person = std::string("peer.test\x1F") + "p1";
    cache->lookupSync(person, "d1");
    settle();
    EXPECT_EQ(log.count("member d1 (a person) is revoked"), 1);
    EXPECT_EQ(cache->lookupSync(person, "d1"), false);
    EXPECT_EQ(cache->lookupSync("peer.test", "d1"), std::nullopt) << "not the same member";
}

TEST_F(RevocationCache, DisposingClosesItsClient) {
    peerFake.devices["d1"] = {"device", false};
    cache->dispose();
    EXPECT_EQ(async::waitFor(cache->status("d1", "peer.test")), std::nullopt);
    EXPECT_TRUE(peers.requests().empty());
}

}  // namespace
}  // namespace velmarin::crypto
