/*
 * Checks how credential identities are read, built, written and named, and the exact error texts
 * that come with each refusal. Table-driven tests feed raw bytes to the parser and delegations to
 * the identity builder, then reduce each outcome to one string, so that success and failure are
 * compared in the same way. A round trip ties both directions together by requiring fixed bytes
 * that parse back to an equal identity. The remaining tests cover the account name taken from a
 * credential, its match with the delegation, and the wording of verification errors.
 */
#include "credential.h"

#include <gtest/gtest.h>

#include "test_identities.h"

namespace velmarin::mls::service {
namespace {

// 43 characters of base64url: 31 zero bytes, then 0x01.
std::string key43() {
    // 43 characters carry 258 bits, two more than 32 bytes need. 'E' has the value 4, or 000100:
    // its first four bits finish the last byte as 0x01, and the two spare bits are zero, as strict
    // decoding demands.
    return std::string(42, 'A') + "E";
}

Result<ParsedIdentity, std::string> parse(std::string_view text) {
    return parse_identity(as_bytes(text));
}

// The value of v is pasted in unquoted, so a case can supply any JSON token, such as 1.0 or a
// quoted "1". The root key is placed between quotes, and the delegation is inserted as raw JSON.
std::string identity_json(std::string v, std::string root = key43(),
                          std::string delegation = R"({"velmarin":"acme"})") {
    return R"({"delegation":)" + delegation + R"(,"root_public_key":")" + root + R"(","v":)" + v +
           R"(,"velmarin":"acme"})";
}

// Only an integer v that fits int64 makes the bytes a versioned identity; 1.0, 1e0 and
// 9223372036854775808, which is 2^63, leave the text legacy. An integer outside 1 to 3 is an error
// and does not fall back to legacy.
TEST(ParseIdentity, VersionedLegacyAndErrors) {
    // The root key cases follow from bit counts. 42 characters give 252 bits, so 31 whole bytes,
    // and 44 characters give 33 bytes; neither is 32. Ending in 'B', 000001, sets one of the two
    // spare bits, so decoding itself fails.
    struct Case {
        std::string name;
        std::string bytes;
        std::string want;  // "legacy", "v<N>", or the error text
    } cases[] = {
        {"v1", identity_json("1"), "v1"},
        {"v3", identity_json("3"), "v3"},
        {"no v", R"({"velmarin":"acme"})", "legacy"},
        {"v as fraction", identity_json("1.0"), "legacy"},
        {"v as exponent", identity_json("1e0"), "legacy"},
        {"v as string", identity_json("\"1\""), "legacy"},
        {"v beyond int64", identity_json("9223372036854775808"), "legacy"},
        {"array", "[1,2]", "legacy"},
        {"plain text", "acme", "legacy"},
        {"empty", "", "legacy"},
        {"v 0", identity_json("0"), "unknown identity version 0"},
        {"v 4", identity_json("4"), "unknown identity version 4"},
        {"v -1", identity_json("-1"), "unknown identity version -1"},
        {"no velmarin", R"({"v":1,"root_public_key":")" + key43() + R"(","delegation":{}})",
         "identity missing 'velmarin'"},
        {"velmarin number",
         R"({"v":1,"velmarin":5,"root_public_key":")" + key43() + R"(","delegation":{}})",
         "identity missing 'velmarin'"},
        {"no root", R"({"v":1,"velmarin":"a","delegation":{}})",
         "identity missing 'root_public_key'"},
        {"padded root", identity_json("1", key43() + "="),
         "identity root_public_key base64 decode failed: padding at offset 43"},
        {"standard alphabet", identity_json("1", std::string(41, 'A') + "+E"),
         "identity root_public_key base64 decode failed: invalid character at offset 41"},
        {"trailing bits", identity_json("1", std::string(42, 'A') + "B"),
         "identity root_public_key base64 decode failed: non-zero trailing bits"},
        {"42 characters", identity_json("1", std::string(42, 'A')),
         "identity root_public_key is not 32 bytes"},
        {"44 characters", identity_json("1", std::string(44, 'A')),
         "identity root_public_key is not 32 bytes"},
        {"no delegation", R"({"v":1,"velmarin":"a","root_public_key":")" + key43() + R"("})",
         "identity missing 'delegation' object"},
        {"delegation array", identity_json("1", key43(), "[]"),
         "identity missing 'delegation' object"},
        {"repeated delegation member",
         identity_json("2", key43(), R"({"device_id":"a","device_id":"b"})"),
         "identity repeats a member name"},
        {"neither", "\xff\xfe", "identity bytes are neither versioned JSON nor UTF-8"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.bytes);
        std::string got;
        if (!r.ok()) {
            got = r.error();
        } else if (std::holds_alternative<LegacyIdentity>(*r)) {
            got = "legacy";
            // A legacy identity keeps the complete input unchanged, even when it is empty or
            // happens to be JSON.
            EXPECT_EQ(std::get<LegacyIdentity>(*r).text, c.bytes) << c.name;
        } else {
            got = "v" + std::to_string(std::get<VelmarinIdentity>(*r).version);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The delegation's members choose the version: person_id gives 3 even when its value is null,
// device_id with expires_at gives 2, and device_id alone stays at 1. A bad value therefore does
// not lower the version; it surfaces later as an error from the naming methods.
TEST(VelmarinIdentity, VersionChoiceMemberIdentityAndPinSubject) {
    std::array<uint8_t, 32> root{};
    auto make = [&](std::string velmarin, Json d) {
        return VelmarinIdentity::from_delegation(std::move(velmarin), root, std::move(d));
    };
    // Byte 0x1f joins the parts of a name, so no part may contain it. Otherwise "a" with "b<sep>c"
    // and "a<sep>b" with "c" would give the same joined name.
    const std::string sep(1, '\x1f');
    // The member name includes the device from version 2 on, while the pin subject leaves it out.
    // A version 2 delegation without a usable device therefore still pins to "acme". For a bad
    // person or account name both fail, and only the member error has the "credential malformed: "
    // prefix.
    struct Case {
        const char* name;
        VelmarinIdentity id;
        int version;
        std::string member;  // or the error display
        std::string pin;     // or the error text
    } cases[] = {
        {"v1", make("acme", Json::object()), 1, "acme", "acme"},
        {"v1 with device only", make("acme", Json{{"device_id", "d"}}), 1, "acme", "acme"},
        {"v2", make("acme", Json{{"device_id", "d"}, {"expires_at", "x"}}), 2, "acme" + sep + "d",
         "acme"},
        {"v2 empty device", make("acme", Json{{"device_id", ""}, {"expires_at", "x"}}), 2,
         "delegation missing device id", "acme"},
        {"v2 numeric device", make("acme", Json{{"device_id", 5}, {"expires_at", "x"}}), 2,
         "delegation missing device id", "acme"},
        {"v2 device with separator",
         make("acme", Json{{"device_id", "a" + sep}, {"expires_at", "x"}}), 2,
         "credential malformed: device_id contains the identity separator", "acme"},
        {"v3", make("acme", Json{{"person_id", "p"}, {"device_id", "d"}}), 3,
         "acme" + sep + "p" + sep + "d", "acme" + sep + "p"},
        {"v3 null person", make("acme", Json{{"person_id", nullptr}, {"device_id", "d"}}), 3,
         "credential malformed: v3 delegation missing person_id",
         "v3 delegation missing person_id"},
        {"v3 empty person", make("acme", Json{{"person_id", ""}, {"device_id", "d"}}), 3,
         "credential malformed: v3 delegation missing person_id",
         "v3 delegation missing person_id"},
        {"v3 person with separator", make("acme", Json{{"person_id", sep}, {"device_id", "d"}}), 3,
         "credential malformed: person_id contains the identity separator",
         "person_id contains the identity separator"},
        {"velmarin with separator", make("a" + sep, Json::object()), 1,
         "credential malformed: velmarin contains the identity separator",
         "velmarin contains the identity separator"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id.version, c.version) << c.name;
        auto member = c.id.member_identity();
        // Either the value or the error text is compared, so an unexpected success shows up as a
        // mismatch as well.
        EXPECT_EQ(member.ok() ? *member : member.error().display(), c.member) << c.name;
        auto pin = c.id.pin_subject();
        EXPECT_EQ(pin.ok() ? *pin : pin.error(), c.pin) << c.name;
    }
}

TEST(VelmarinIdentity, BytesRoundTripAndAreStable) {
    std::array<uint8_t, 32> root{};
    // Makes the key equal to what key43() encodes, which the expected text below relies on.
    root[31] = 1;
    // Members are given out of alphabetical order on purpose of the comparison below, where the
    // output has them sorted. The label mixes a non-ASCII letter, quotes and a newline to exercise
    // escaping.
    Json d = {{"velmarin", "acme"},
              {"device_id", "d1"},
              {"expires_at", "2030-01-01T00:00:00Z"},
              {"label", "caf\xc3\xa9 \"x\"\n"}};
    VelmarinIdentity id = VelmarinIdentity::from_delegation("acme", root, d);
    auto bytes = id.to_identity_bytes();
    ASSERT_TRUE(bytes.ok());
    // The exact bytes matter: members sorted at both levels, no spaces, the accented letter kept
    // as raw UTF-8, and only the quotes and the newline escaped. The version is 2 because the
    // delegation has a device and an expiry.
    EXPECT_EQ(
        to_string(*bytes),
        R"({"delegation":{"device_id":"d1","expires_at":"2030-01-01T00:00:00Z",)"
        "\"label\":\"caf\xc3\xa9 \\\"x\\\"\\n\",\"velmarin\":\"acme\"},\"root_public_key\":\"" +
            key43() + R"(","v":2,"velmarin":"acme"})");
    // Writing the same identity twice must give identical bytes.
    EXPECT_EQ(id.to_identity_bytes().value(), *bytes);
    auto back = parse_identity(*bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::get<VelmarinIdentity>(*back), id);
    EXPECT_EQ(id.device_id(), "d1");
    EXPECT_EQ(id.expires_at(), "2030-01-01T00:00:00Z");
}

// The credential type is tested as well as the content: type 2 is refused although its content 'b'
// would pass as a legacy name. For a legacy identity the whole text is the account name.
TEST(Credential, AccountNameAndSignedAccount) {
    Credential basic{kBasicCredentialType, Bytes()};
    const std::string text = identity_json("1");
    basic.content.assign(text.begin(), text.end());
    EXPECT_EQ(velmarin_of(basic).value(), "acme");
    Credential legacy{kBasicCredentialType, {'b', 'o', 'b'}};
    EXPECT_EQ(velmarin_of(legacy).value(), "bob");
    Credential x509{2, {'b'}};
    EXPECT_EQ(velmarin_of(x509).error(), "credential is not a basic credential");
    Credential bad{kBasicCredentialType, {0xff}};
    EXPECT_EQ(velmarin_of(bad).error(), "identity bytes are neither versioned JSON nor UTF-8");

    // The name in the identity must equal the one inside the delegation. A value of another type,
    // such as the number 1, is reported as missing and not as different.
    EXPECT_TRUE(check_signed_velmarin("acme", Json{{"velmarin", "acme"}}).ok());
    EXPECT_EQ(check_signed_velmarin("acme", Json{{"velmarin", "acmf"}}).error(),
              "identity velmarin differs from the delegation's velmarin");
    EXPECT_EQ(check_signed_velmarin("acme", Json{{"velmarin", 1}}).error(),
              "delegation missing velmarin");
    EXPECT_EQ(check_signed_velmarin("acme", Json::object()).error(), "delegation missing velmarin");
}

// Only the malformed kind carries a detail, added after its prefix; the other kinds are built from
// the kind alone and have fixed texts. The identity table above compares against some of these
// strings too, so a change of wording has to be made in both places.
TEST(CredentialVerifyError, DisplayTexts) {
    using K = CredentialVerifyError::Kind;
    EXPECT_EQ(CredentialVerifyError::malformed("x").display(), "credential malformed: x");
    EXPECT_EQ(CredentialVerifyError(K::DelegationSignatureInvalid).display(),
              "delegation signature invalid");
    EXPECT_EQ(CredentialVerifyError(K::RootKeyMismatch).display(), "published root key mismatch");
    EXPECT_EQ(CredentialVerifyError(K::RootKeyUnavailable).display(),
              "published root key unavailable");
    EXPECT_EQ(CredentialVerifyError(K::SessionKeyMismatch).display(),
              "delegation session key mismatch");
    EXPECT_EQ(CredentialVerifyError(K::DelegationExpired).display(), "delegation expired");
    EXPECT_EQ(CredentialVerifyError(K::DeviceRevoked).display(), "device revoked");
    EXPECT_EQ(CredentialVerifyError(K::RevocationUnavailable).display(),
              "device revocation state unavailable");
    EXPECT_EQ(CredentialVerifyError(K::MissingDeviceId).display(), "delegation missing device id");
    EXPECT_EQ(CredentialVerifyError(K::LegacyIdentityRejected).display(),
              "legacy identity rejected");
    EXPECT_EQ(CredentialVerifyError(K::ClockUnavailable).display(), "system clock unavailable");
}

}  // namespace
}  // namespace velmarin::mls::service
