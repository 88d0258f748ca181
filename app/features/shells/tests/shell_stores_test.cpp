// Device keys, host pins and snippets: what each keeps in the keyring.
#include <gtest/gtest.h>

#include "app/features/shells/data/host_pins.h"
#include "app/features/shells/data/snippet_store.h"
#include "app/features/shells/tests/shells_world.h"
#include "crypto_core/encoding.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

TEST(ShellDeviceKeysTest, TheStatementFollowsTheEnrollmentIdsBytes) {
    const Bytes dh(32, 0xaa);
    const Bytes presence = {4, 1, 2};
    const Bytes s = ShellDeviceKeys::deviceKeysStatement(kEnrollment, dh, presence);
    Bytes expected = bytesOf("velmarin.shell.device-keys.v1");
    expected.push_back(0);
    for (int b : {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3,
                  0xd2, 0xe1, 0xf0})
        expected.push_back(static_cast<uint8_t>(b));
    expected.insert(expected.end(), dh.begin(), dh.end());
    for (char c : std::string("p256"))
        expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(0);
    expected.insert(expected.end(), presence.begin(), presence.end());
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.size(), 29u + 1u + 16u + 32u + 4u + 1u + 3u);
    for (const char* bad :
         {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", "0f1e2d3c4b5a69788796a5b4c3d2e1fg", ""}) {
        try {
            ShellDeviceKeys::deviceKeysStatement(bad, dh, presence);
            FAIL() << bad;
        } catch (const jsonkit::FormatError& e) {
            EXPECT_STREQ(e.what(), "not a UUID");
        }
    }
}

TEST(ShellDeviceKeysTest, KeysRegisterOnceAndAgainWhenTheyChange) {
    ShellWorld w;
    auto& store = static_cast<keyring::MemoryKeyValueStore&>(*w.store);
    // No identity seed yet.
    EXPECT_THROW(w.registerKeys(), ShellIdentityUnavailable);
    EXPECT_EQ(w.fake.registrations, 0);
    w.enroll();
    const auto info = w.registerKeys();
    EXPECT_EQ(w.fake.registrations, 1);
    EXPECT_EQ(w.fake.registered->presencePublic, info.publicKey);
    const std::string secret = store.entries().at(ShellDeviceKeys::secretKey(kEnrollment));
    const Bytes dhPublic = w.proto->publicKeyOf(*crypto::base64Decode(secret));
    EXPECT_EQ(w.fake.registered->dhPublic, dhPublic);
    Bytes marker = dhPublic;
    marker.insert(marker.end(), info.publicKey.begin(), info.publicKey.end());
    EXPECT_EQ(store.entries().at(ShellDeviceKeys::markerKey(kEnrollment)),
              crypto::base64Encode(marker));

    w.host.clearRequests();
    w.registerKeys();
    EXPECT_TRUE(w.host.requests().empty());

    // A damaged secret: a new key, the marker gone, registered again.
    store.put(ShellDeviceKeys::secretKey(kEnrollment), "not base64!");
    auto fresh = async::waitFor(w.keys->dhSecret(kEnrollment));
    EXPECT_EQ(fresh.size(), 32u);
    EXPECT_FALSE(store.contains(ShellDeviceKeys::markerKey(kEnrollment)));
    EXPECT_NE(store.entries().at(ShellDeviceKeys::secretKey(kEnrollment)), secret);
    w.registerKeys();
    EXPECT_EQ(w.fake.registrations, 2);
    // A secret of the wrong length counts as none too.
    store.put(ShellDeviceKeys::secretKey(kEnrollment), crypto::base64Encode(Bytes(31, 1)));
    EXPECT_NE(async::waitFor(w.keys->dhSecret(kEnrollment)).size(), 31u);
}

TEST(ShellDeviceKeysTest, AFailedRegistrationStoresNoMarker) {
    ShellWorld w;
    auto& store = static_cast<keyring::MemoryKeyValueStore&>(*w.store);
    w.enroll();
    w.fake.refuseNext("device-keys", {500, "busy"});
    EXPECT_THROW(w.registerKeys(), ShellsApiException);
    EXPECT_FALSE(store.contains(ShellDeviceKeys::markerKey(kEnrollment)));
    w.registerKeys();
    EXPECT_EQ(w.fake.registrations, 1);
    // A keyring that refuses fails the registration.
    store.failOn(Op::read, ShellDeviceKeys::markerKey(kEnrollment));
    EXPECT_THROW(w.registerKeys(), keyring::KeyringError);
}

TEST(HostPinsTest, PinsAreKeptPerServerAndHostName) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    auto clock = std::make_shared<async::FakeClock>();
    HostPins pins(store, clock);
    auto fp = [](const Bytes& k) { return "fp-" + std::to_string(k[0]); };
    const Bytes a(32, 1);
    const Bytes b(32, 2);
    EXPECT_EQ(async::waitFor(pins.check("srv", "studio", a, fp)), PinCheck(PinFirstUse{"fp-1"}));
    async::waitFor(pins.pin("srv", "studio", a));
    EXPECT_EQ(
        store->entries().at("shell_host_pin.srv.studio"),
        R"({"key":")" + crypto::base64Encode(a) + R"(","pinnedAt":"2026-01-01T00:00:00.000Z"})");
    EXPECT_EQ(async::waitFor(pins.check("srv", "studio", a, fp)), PinCheck(PinMatches{}));
    EXPECT_EQ(async::waitFor(pins.check("srv", "studio", b, fp)),
              PinCheck(PinChanged{"fp-1", "fp-2"}));
    // Another host of the server, or the same host renamed: a first use.
    EXPECT_EQ(async::waitFor(pins.check("srv", "laptop", a, fp)), PinCheck(PinFirstUse{"fp-1"}));
    EXPECT_EQ(async::waitFor(pins.pinned("other", "studio")), std::nullopt);

    for (const std::string& bad : {std::string("{"), std::string("[]"), std::string(R"({"key":5})"),
                                   R"({"key":")" + crypto::base64Encode(Bytes(31, 1)) + R"("})",
                                   std::string(R"({"key":"%%%"})")}) {
        store->put("shell_host_pin.srv.studio", bad);
        EXPECT_EQ(async::waitFor(pins.pinned("srv", "studio")), std::nullopt) << bad;
        EXPECT_EQ(async::waitFor(pins.check("srv", "studio", a, fp)),
                  PinCheck(PinFirstUse{"fp-1"}));
    }
    store->failOn(Op::read, "shell_host_pin.srv.studio");
    EXPECT_THROW(async::waitFor(pins.pinned("srv", "studio")), keyring::KeyringError);
}

TEST(SnippetStoreTest, WritingNormalisesAndReadingTolerates) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    SnippetStore snippets(store);
    const std::string key = SnippetStore::keyFor("srv.example", "my host", "p/1");
    EXPECT_EQ(key, "shell_snippets.srv.example.my%20host.p%2F1");
    EXPECT_NE(SnippetStore::keyFor("a", "b c", "d"), SnippetStore::keyFor("a", "b", "c d"));

    std::vector<Snippet> many;
    many.push_back({"empty", ""});
    for (int i = 0; i < 39; ++i)
        many.push_back({"s" + std::to_string(i), "t" + std::to_string(i)});
    many[5].text = std::string(5000, 'x');
    many[6].label = "";
    async::waitFor(snippets.write("srv.example", "my host", "p/1", many));
    auto back = async::waitFor(snippets.read("srv.example", "my host", "p/1"));
    ASSERT_EQ(back.size(), 31u);  // the first 32, one of them empty
    EXPECT_EQ(back[0].label, "s0");
    EXPECT_EQ(back[4].text.size(), 4096u);
    EXPECT_EQ(back[5].label, back[5].text);  // an empty label reads as the text
    EXPECT_EQ(back.back().label, "s30");

    // UTF-16 units: a character outside the BMP counts two.
    const std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(SnippetStore::cutToUtf16Units(std::string(4095, 'a') + emoji, 4096),
              std::string(4095, 'a'));
    EXPECT_EQ(SnippetStore::cutToUtf16Units("\xC3\xA4" + emoji, 3), "\xC3\xA4" + emoji);

    async::waitFor(snippets.write("srv.example", "my host", "p/1", {{"x", ""}}));
    EXPECT_FALSE(store->contains(key));
    async::waitFor(snippets.write("srv.example", "my host", "p/1", {}));
    EXPECT_FALSE(store->contains(key));

    for (const char* bad : {"{", "{}", "[1,{\"label\":\"a\"},{\"label\":2,\"text\":\"b\"}]"}) {
        store->put(key, bad);
        EXPECT_TRUE(async::waitFor(snippets.read("srv.example", "my host", "p/1")).empty()) << bad;
        EXPECT_EQ(store->entries().at(key), bad);  // not rewritten by reading
    }
    store->put(key,
               R"([{"label":"","text":"ls"},{"label":"x","text":""},{"label":"ok","text":"pwd"}])");
    EXPECT_EQ(async::waitFor(snippets.read("srv.example", "my host", "p/1")),
              (std::vector<Snippet>{{"ls", "ls"}, {"ok", "pwd"}}));
    store->failOn(Op::write, key);
    EXPECT_THROW(async::waitFor(snippets.write("srv.example", "my host", "p/1", {{"a", "b"}})),
                 keyring::KeyringError);
}

}  // namespace
