#include "identity_provider.h"

#include <gtest/gtest.h>

#include <map>

#include "crypto_core/encoding.h"
#include "test_identities.h"

namespace velmarin::mls::service {
namespace {

using testing::Account;
using testing::Device;

// Notes the subject before searching, so a question that finds no key is recorded too. A missing
// subject gives nullopt, which validate_leaf reports as "published root key unavailable".
struct Roots : RootKeyLookup {
    std::map<std::string, std::array<uint8_t, 32>> keys;
    std::vector<std::string> asked;
    std::optional<std::array<uint8_t, 32>> root_public_key(std::string_view subject) override {
        asked.emplace_back(subject);
        auto it = keys.find(std::string(subject));
        if (it == keys.end()) return std::nullopt;
        return it->second;
    }
};

// Keys are subject and device joined by a slash, such as "acme/d1". A device that was never
// entered is Unknown rather than Active, so a test has to list a device before it can pass a
// revocation check.
struct Devices : RevocationLookup {
    std::map<std::string, DeviceStatus> status;
    std::vector<std::string> asked;
    DeviceStatus device_status(std::string_view subject, std::string_view device) override {
        std::string key = std::string(subject) + "/" + std::string(device);
        asked.push_back(key);
        auto it = status.find(key);
        return it == status.end() ? DeviceStatus::Unknown : it->second;
    }
};

// An empty now stands for a clock that cannot be read.
struct FixedClock : Clock {
    std::optional<uint64_t> now;
    std::optional<uint64_t> now_unix_seconds_checked() override { return now; }
};

// The default expiry lies one second after this time, so the tests sit right on the boundary:
// valid at kNow, expired at kNow + 1.
constexpr uint64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z
const char* kExpires = "2026-01-01T00:00:01Z";

struct World {
    Account acme = testing::account("acme", 0x21);
    // Has the same name as acme but another seed, so a record from it differs in its root key and
    // not in the account it names.
    Account other_root = testing::account("acme", 0x22);
    Device dev = testing::device_key(0x31);
    std::shared_ptr<Roots> roots = std::make_shared<Roots>();
    std::shared_ptr<Devices> devices = std::make_shared<Devices>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    VelmarinIdentityProvider provider;

    World() {
        clock->now = kNow;
        provider.set_clock(clock);
        roots->keys["acme"] = acme.root_public_key;
        // The person has an entry of its own beside the plain account, under the subject that
        // person3 builds. Without it the version 3 cases would find no published key, as happens
        // for "sam".
        roots->keys[testing::person3("acme", "pat")] = acme.root_public_key;
        devices->status["acme/d1"] = DeviceStatus::Active;
        devices->status["acme/gone"] = DeviceStatus::Revoked;
        devices->status[testing::person3("acme", "pat") + "/d1"] = DeviceStatus::Active;
    }
    // Kept out of the constructor because several cases need a provider with nothing registered.
    void lookups() {
        provider.set_root_key_lookup(roots);
        provider.set_revocation_lookup(devices);
    }
    // Builds an identity for device d1 that expires at kExpires, signed by acme. Fields in extra
    // are laid over these defaults before signing: {"device_id": "gone"} replaces d1, and
    // {"person_id": "pat"} adds a field and makes it a version 3 identity.
    SigningIdentity v2(Json extra = {}) {
        Json d = {{"device_id", "d1"}, {"expires_at", kExpires}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            d[it.key()] = it.value();
        return testing::identity_of(acme, dev, testing::signed_delegation(acme, dev, d));
    }
};

// Turns success and failure into one string, so a table row needs a single expected value.
std::string verdict(const Status<CredentialVerifyError>& s) {
    return s.ok() ? "ok" : s.error().display();
}

// Before the cutover a missing lookup is tolerated; after it a version 2 identity needs both.
// Legacy identities pass only while neither a lookup nor the cutover is in force.
TEST(ValidateLeaf, VersionsCutoverAndLookups) {
    struct Case {
        const char* name;
        // A function rather than a finished identity, because it is built from the World that the
        // loop makes for its case.
        std::function<SigningIdentity(World&)> identity;
        bool lookups;
        bool cutover;
        std::string want;
    } cases[] = {
        {"legacy, nothing registered", [](World&) { return testing::legacy_identity("acme"); },
         false, false, "ok"},
        {"legacy with lookups", [](World&) { return testing::legacy_identity("acme"); }, true,
         false, "legacy identity rejected"},
        {"legacy after cutover", [](World&) { return testing::legacy_identity("acme"); }, false,
         true, "legacy identity rejected"},
        {"v1 after cutover, unsigned", [](World&) { return testing::v1("acme"); }, true, true,
         "legacy identity rejected"},
        {"v1 signed, no device",
         [](World& w) {
             // The record names no device, so the revocation lookup has nothing to be asked about
             // and the identity passes on its signature and root key.
             return testing::identity_of(w.acme, w.dev,
                                         testing::signed_delegation(w.acme, w.dev, Json::object()));
         },
         true, false, "ok"},
        {"v2 with lookups", [](World& w) { return w.v2(); }, true, false, "ok"},
        {"v2 without lookups before cutover", [](World& w) { return w.v2(); }, false, false, "ok"},
        {"v2 cutover without root lookup", [](World& w) { return w.v2(); }, false, true,
         "published root key unavailable"},
        {"v2 cutover with lookups", [](World& w) { return w.v2(); }, true, true, "ok"},
        {"v2 revoked device",
         [](World& w) {
             // Looked up as "acme/gone", which the World lists as Revoked.
             return w.v2({{"device_id", "gone"}});
         },
         true, false, "device revoked"},
        {"v2 unknown device",
         [](World& w) {
             // "acme/new" is not in the table and comes back Unknown. A state that cannot be told
             // refuses the leaf just as a revoked one does, though with another error.
             return w.v2({{"device_id", "new"}});
         },
         true, false, "device revocation state unavailable"},
        {"v2 expired now",
         [](World& w) {
             // Expiry equals the clock's time exactly. The end second is already outside the
             // lifetime, so this is refused.
             return w.v2({{"expires_at", "2026-01-01T00:00:00Z"}});
         },
         true, false, "delegation expired"},
        {"v2 expires_at not RFC 3339",
         [](World& w) {
             return w.v2({{"expires_at", "tomorrow"}});
         },
         true, false, "credential malformed: delegation expires_at is not RFC 3339"},
        {"v2 without expiry",
         [](World& w) {
             // Built by hand because World::v2 always supplies expires_at. The final 2 fixes the
             // version: the same record without it is accepted in TimeAndClock, where no expiry is
             // demanded.
             return testing::identity_of(
                 w.acme, w.dev, testing::signed_delegation(w.acme, w.dev, {{"device_id", "d1"}}),
                 2);
         },
         true, false, "credential malformed: v2 delegation missing expires_at"},
        {"v3 without expiry",
         [](World& w) {
             // No version argument is needed here, as the person_id is enough for the record to be
             // held to the version 3 rules.
             return testing::identity_of(
                 w.acme, w.dev,
                 testing::signed_delegation(w.acme, w.dev,
                                            {{"device_id", "d1"}, {"person_id", "pat"}}));
         },
         true, false, "credential malformed: v3 delegation missing expires_at"},
        {"v2 empty device",
         [](World& w) {
             // An empty device id has an error of its own and is not reported as a malformed
             // credential.
             return w.v2({{"device_id", ""}});
         },
         true, false, "delegation missing device id"},
        {"v2 device with separator",
         [](World& w) {
             // Byte 0x1f joins account and device in the member key. If a part could contain it,
             // account "x" with device "y\x1fz" would get the same key as account "x\x1fy" with
             // device "z".
             return w.v2({{"device_id", "a\x1f"}});
         },
         true, false, "credential malformed: device_id contains the identity separator"},
        {"v3 under the person",
         [](World& w) {
             // Passes only because both the root key and the status of d1 are entered under the
             // person's subject.
             return w.v2({{"person_id", "pat"}});
         },
         true, false, "ok"},
        {"v3 unknown person",
         [](World& w) {
             // The account acme has a published key, yet it is not used in place of the missing
             // one for this person.
             return w.v2({{"person_id", "sam"}});
         },
         true, false, "published root key unavailable"},
        {"root not the published one",
         [](World& w) {
             // The record is consistent in itself, signed by the root it comes with. Only the
             // comparison with the key published for "acme" can tell it apart.
             return testing::identity_of(
                 w.other_root, w.dev,
                 testing::signed_delegation(w.other_root, w.dev,
                                            {{"device_id", "d1"}, {"expires_at", kExpires}}));
         },
         true, false, "published root key mismatch"},
        {"another account's delegation",
         [](World& w) {
             Account beta = testing::account("beta", 0x23);
             // The record names beta but is signed again with acme's account, so that the refusal
             // comes from the two names and not from the signature.
             Json d = testing::signed_delegation(beta, w.dev,
                                                 {{"device_id", "d1"}, {"expires_at", kExpires}});
             return testing::identity_of(w.acme, w.dev, testing::sign(w.acme, d));
         },
         false, false,
         "credential malformed: identity velmarin differs from the delegation's velmarin"},
        {"leaf key is not the delegated key",
         [](World& w) {
             SigningIdentity s = w.v2();
             // Flipping one bit after the delegation was signed leaves the record intact but makes
             // the leaf's key differ from the one it delegates to.
             s.signature_key[0] ^= 1;
             return s;
         },
         true, false, "delegation session key mismatch"},
        {"signature over another record",
         [](World& w) {
             Json d = testing::signed_delegation(w.acme, w.dev,
                                                 {{"device_id", "d1"}, {"expires_at", kExpires}});
             // Changed after signing: the signature covers d1 while the record now says d2.
             d["device_id"] = "d2";
             return testing::identity_of(w.acme, w.dev, d);
         },
         false, false, "delegation signature invalid"},
        {"signature missing",
         [](World& w) {
             Json d = testing::signed_delegation(w.acme, w.dev,
                                                 {{"device_id", "d1"}, {"expires_at", kExpires}});
             d.erase("signature");
             return testing::identity_of(w.acme, w.dev, d);
         },
         false, false, "credential malformed: delegation missing signature"},
        {"signature short",
         [](World& w) {
             Json d = testing::signed_delegation(w.acme, w.dev,
                                                 {{"device_id", "d1"}, {"expires_at", kExpires}});
             // One byte short of 64. Since 63 is a multiple of 3, it encodes to 84 characters with
             // no padding, so the length check is what refuses it and not the base64 reader.
             d["signature"] = crypto::base64UrlEncode(std::vector<uint8_t>(63, 1));
             return testing::identity_of(w.acme, w.dev, d);
         },
         false, false, "credential malformed: signature is not 64 bytes"},
        {"signature padded",
         [](World& w) {
             Json d = testing::signed_delegation(w.acme, w.dev,
                                                 {{"device_id", "d1"}, {"expires_at", kExpires}});
             // 64 bytes take 86 base64 characters, to which "==" is the usual padding. The reader
             // refuses the padded spelling.
             d["signature"] = d["signature"].get<std::string>() + "==";
             return testing::identity_of(w.acme, w.dev, d);
         },
         false, false, "credential malformed: signature base64 invalid"},
        {"not a basic credential",
         [](World& w) {
             SigningIdentity s = w.v2();
             // Changes only the type number; the content is still that of a valid identity.
             s.credential.credential_type = 2;
             return s;
         },
         false, false, "credential malformed: credential is not a basic credential"},
    };
    for (const Case& c : cases) {
        // A new World for each case, since the cutover and the registered lookups would otherwise
        // carry over into the next one.
        World w;
        if (c.lookups) w.lookups();
        if (c.cutover) w.provider.set_v2_cutover();
        SigningIdentity id = c.identity(w);
        // With no time given, the provider takes it from the World's clock, which reads kNow.
        EXPECT_EQ(verdict(w.provider.validate_leaf(id, std::nullopt)), c.want) << c.name;
    }
}

// With the root key lookup in place, the remaining refusal can only come from the missing
// revocation lookup.
TEST(ValidateLeaf, CutoverNeedsTheRevocationLookupToo) {
    World w;
    w.provider.set_root_key_lookup(w.roots);
    w.provider.set_v2_cutover();
    EXPECT_EQ(verdict(w.provider.validate_leaf(w.v2(), std::nullopt)),
              "device revocation state unavailable");
}

TEST(ValidateLeaf, LookupsAreAskedUnderThePinSubject) {
    World w;
    w.lookups();
    ASSERT_TRUE(w.provider.validate_leaf(w.v2({{"person_id", "pat"}}), std::nullopt).ok());
    // Comparing the whole list also proves that the lookup was asked once, and not a second time
    // under plain "acme".
    EXPECT_EQ(w.roots->asked, std::vector<std::string>{testing::person3("acme", "pat")});
    EXPECT_EQ(w.devices->asked, std::vector<std::string>{testing::person3("acme", "pat") + "/d1"});

    // A version 1 identity without a device is not looked up; with one it is.
    World v;
    // A second World, so that its list of questions starts empty.
    v.lookups();
    Json bare = testing::signed_delegation(v.acme, v.dev, Json::object());
    ASSERT_TRUE(
        v.provider.validate_leaf(testing::identity_of(v.acme, v.dev, bare), std::nullopt).ok());
    EXPECT_TRUE(v.devices->asked.empty());
    // Has a device but no expiry or person, so it stays a version 1 record while giving the
    // revocation lookup something to ask about.
    Json with_device = testing::signed_delegation(v.acme, v.dev, {{"device_id", "d1"}});
    ASSERT_TRUE(
        v.provider.validate_leaf(testing::identity_of(v.acme, v.dev, with_device), std::nullopt)
            .ok());
    EXPECT_EQ(v.devices->asked, std::vector<std::string>{"acme/d1"});
}

TEST(ValidateLeaf, TimeAndClock) {
    World w;
    w.lookups();
    // A time passed in takes the place of the clock, which still reads kNow here.
    EXPECT_EQ(verdict(w.provider.validate_leaf(w.v2(), kNow + 1)), "delegation expired");
    EXPECT_EQ(verdict(w.provider.validate_leaf(w.v2(), kNow)), "ok");
    w.clock->now = std::nullopt;
    // Without a time the expiry cannot be judged, so the leaf is refused instead of being taken as
    // unexpired.
    EXPECT_EQ(verdict(w.provider.validate_leaf(w.v2(), std::nullopt)), "system clock unavailable");
    // A record without an expiry never needs the time, and so passes even with the clock gone.
    Json no_expiry = testing::signed_delegation(w.acme, w.dev, {{"device_id", "d1"}});
    EXPECT_EQ(verdict(w.provider.validate_leaf(testing::identity_of(w.acme, w.dev, no_expiry),
                                               std::nullopt)),
              "ok");
    EXPECT_EQ(w.provider.now(std::nullopt).valid, false);
    EXPECT_EQ(w.provider.now(5).seconds, 5u);
}

TEST(MemberFacts, NamesAndSuccessors) {
    World w;
    auto facts = w.provider.member_facts(w.v2());
    ASSERT_TRUE(facts.ok());
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x1fd1"
    // would be read as one escape and not as the separator followed by d1.
    EXPECT_EQ(facts->member_key, std::string("acme\x1f") + "d1");
    EXPECT_EQ(facts->root_public_key, w.acme.root_public_key);
    auto legacy = w.provider.member_facts(testing::legacy_identity("old"));
    EXPECT_EQ(legacy->member_key, "old");
    // A legacy identity carries no delegation, so there is no root key to report.
    EXPECT_FALSE(legacy->root_public_key);

    Device fresh = testing::device_key(0x32);
    Json renewed =
        testing::signed_delegation(w.acme, fresh, {{"device_id", "d1"}, {"expires_at", kExpires}});
    // A successor may bring a new session key as long as the account, its root key and the device
    // stay the same. The next two checks change the root key and then the device, and both are
    // refused.
    EXPECT_TRUE(
        w.provider.valid_successor(w.v2(), testing::identity_of(w.acme, fresh, renewed)).value());
    Json foreign = testing::signed_delegation(w.other_root, fresh,
                                              {{"device_id", "d1"}, {"expires_at", kExpires}});
    EXPECT_FALSE(
        w.provider.valid_successor(w.v2(), testing::identity_of(w.other_root, fresh, foreign))
            .value());
    Json moved =
        testing::signed_delegation(w.acme, fresh, {{"device_id", "d2"}, {"expires_at", kExpires}});
    EXPECT_FALSE(
        w.provider.valid_successor(w.v2(), testing::identity_of(w.acme, fresh, moved)).value());
    // Sharing the name "acme" is not enough for a version 1 identity to follow a legacy one.
    EXPECT_FALSE(
        w.provider.valid_successor(testing::legacy_identity("acme"), testing::v1("acme")).value());

    // Set only now, because the legacy facts read above would be refused after the cutover.
    w.provider.set_v2_cutover();
    EXPECT_EQ(w.provider.member_facts(testing::legacy_identity("old")).error().display(),
              "legacy identity rejected");
    EXPECT_EQ(w.provider.member_facts(w.v2({{"device_id", ""}})).error().display(),
              "delegation missing device id");
}

TEST(IdentityProvider, CopiesShareTheSlots) {
    World w;
    // Copied before anything is registered, so whatever the copy sees later must come through
    // state shared with the original.
    VelmarinIdentityProvider copy = w.provider;
    w.provider.set_revocation_lookup(w.devices);
    EXPECT_EQ(copy.registered_revocation_lookup(), w.devices);
    EXPECT_TRUE(copy.revocation_for_check().ok());
    w.provider.set_revocation_lookup(nullptr);
    // Registering null clears the lookup. Before the cutover this is a success holding a null
    // pointer; after it the same call is an error, as the last check shows.
    EXPECT_EQ(copy.revocation_for_check().value(), nullptr);
    // Set on the copy and read from the original, to show that sharing works in both directions.
    copy.set_v2_cutover();
    EXPECT_TRUE(w.provider.v2_cutover());
    EXPECT_EQ(w.provider.revocation_for_check().error().display(),
              "device revocation state unavailable");
}

}  // namespace
}  // namespace velmarin::mls::service
