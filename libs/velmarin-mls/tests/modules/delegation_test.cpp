/*
 * Tests the path of a delegation record from JSON text to signable bytes, and from minting to
 * verification. The canonical tests parse text or build values and compare the exact bytes that
 * come out. The minting tests start from one set of good inputs, vary it case by case, and pass a
 * minted record to verify_chain under the matching root key, which ties the signing side to the
 * verifying side. The last test runs the Ed25519 functions against published vectors and is
 * skipped where these are not installed.
 */
#include "delegation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "canonical.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "identity_provider.h"
#include "test_identities.h"

namespace velmarin::mls::service {
namespace {

std::string canonical_text(std::string_view record_json) {
    auto record = parse_delegation_record(record_json);
    EXPECT_TRUE(record.ok()) << record_json;
    return to_string(canonical_delegation_bytes(record.value()).value());
}

// Two spellings of one record must give the same bytes. Member order, spacing and optional escapes
// vanish, so a signature survives a reformatted record, while arrays keep their order.
TEST(CanonicalDelegationBytes, DependOnlyOnTheValues) {
    const std::string canonical =
        R"({"a":{"signature":"inner","z":[1,true,null]},"b":"A\"\\\/x","device_id":"d"})";
    const std::string want =
        R"({"a":{"signature":"inner","z":[1,true,null]},"b":"A\"\\/x","device_id":"d"})";
    EXPECT_EQ(canonical_text(canonical), want);
    EXPECT_EQ(canonical_text(R"({ "signature" : "sig", "device_id":"d", "b":"\u0041\"\\/x",
                                  "a": { "z":[1, true, null], "signature":"inner" } })"),
              want);
}

TEST(CanonicalDelegationBytes, EscapeOnlyWhatJsonRequires) {
    Json record = {{"k", std::string("\x01\x08\x09\x0a\x0c\x0d\x1f\x7f/\xc3\xa9\xe2\x82\xac", 14)}};
    EXPECT_EQ(to_string(canonical_delegation_bytes(record).value()),
              "{\"k\":\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7f/\xc3\xa9\xe2\x82\xac\"}");
    // A text built in code that is not UTF-8 is refused, not repaired.
    EXPECT_FALSE(canonical_delegation_bytes(Json{{"k", "\xff"}}).ok());
    // Keys sort by their bytes: upper case before lower case, ASCII before UTF-8.
    Json keys = {{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"a", 4}};
    EXPECT_EQ(to_string(canonical_delegation_bytes(keys).value()),
              "{\"B\":3,\"a\":4,\"b\":2,\"\xc3\xa9\":1}");
}

// Two readers could pick different values for a repeated member, so it is refused at the top level
// and in nested objects alike. A record must also be an object, not an array.
TEST(DelegationRecord, RepeatedMemberIsRefused) {
    EXPECT_FALSE(parse_delegation_record(R"({"device_id":"a","device_id":"b"})").ok());
    EXPECT_FALSE(parse_delegation_record(R"({"x":{"k":1,"k":2}})").ok());
    EXPECT_FALSE(parse_delegation_record(R"([])").ok());
    EXPECT_TRUE(parse_delegation_record(R"({"device_id":"a"})").ok());
}

// Good inputs with a fixed seed and device key, so results repeat. With issued_at at 0, the times
// in the record count from the start of 1970 and can be worked out by hand.
struct Mint {
    std::array<uint8_t, 32> seed{};
    AgentDelegationParams params;
    testing::Device device = testing::device_key(0x42);
    Mint() {
        seed.fill(0x11);
        params.velmarin = "acme";
        params.device_id = "agent-01";
        params.harness = "claude-code";
        params.device_label = "Build agent";
        params.device_public_key = device.public_key;
        params.issued_at = 0;
    }
};

TEST(MintAgentDelegation, BuildsTheRecordAndSignsItDeterministically) {
    Mint m;
    auto record = mint_agent_delegation(m.seed, m.params);
    ASSERT_TRUE(record.ok()) << record.error().display();
    EXPECT_EQ((*record)["issued_at"], "1970-01-01T00:00:00Z");
    // 30 days are 30 * 86400 = 2592000 seconds, so an issue at 0 expires on 31 January.
    EXPECT_EQ((*record)["expires_at"], "1970-01-31T00:00:00Z");
    EXPECT_EQ((*record)["device_class"], "agent");
    EXPECT_EQ((*record)["device_kind"], "agent");
    EXPECT_EQ((*record)["role"], "human_held");
    EXPECT_EQ((*record)["harness"], "claude-code");
    EXPECT_EQ((*record)["device_session_public_key"], crypto::base64UrlEncode(m.device.public_key));
    EXPECT_EQ(record->size(), 11u);
    EXPECT_EQ(mint_agent_delegation(m.seed, m.params).value(), *record);

    // Verifies as the agent's leaf until 30 days after issue.
    auto root = testing::account("acme", 0x11);
    // The root account is made from the same 0x11 as the minting seed, so its public key has to
    // match the key that signed the record.
    VelmarinIdentity id = VelmarinIdentity::from_delegation("acme", root.root_public_key, *record);
    EXPECT_EQ(id.version, 2);
    ByteView leaf_key(m.device.public_key);
    // The end is exclusive: second 2591999 still passes, and second 2592000, the expires_at
    // instant itself, is already refused.
    EXPECT_TRUE(verify_chain(id, leaf_key, nullptr, nullptr, {true, 2591999}).ok());
    EXPECT_EQ(verify_chain(id, leaf_key, nullptr, nullptr, {true, 2592000}).error().display(),
              "delegation expired");

    // Any changed member breaks the signature.
    for (const char* member :
         {"velmarin", "device_id", "harness", "device_label", "issued_at", "role"}) {
        // Each round starts from the good identity, so one member alone is wrong. With an x
        // appended, issued_at is no longer a valid time, yet the error still names the signature,
        // so the signature is judged before that value.
        VelmarinIdentity tampered = id;
        tampered.delegation[member] = (*record)[member].get<std::string>() + "x";
        EXPECT_EQ(verify_chain(tampered, leaf_key, nullptr, nullptr, {true, 1}).error().display(),
                  "delegation signature invalid")
            << member;
    }
}

TEST(MintAgentDelegation, RefusesBadInputsByName) {
    const std::string label80 = [] {
        std::string s;
        // 80 letters of three bytes are 240 bytes, so this label passes only if the limit counts
        // characters and not bytes.
        for (int i = 0; i < 80; ++i)
            s += "\xe0\xa4\x95";  // a three-byte letter
        return s;
    }();
    const std::string label81 = std::string(81, 'a');
    const std::string v253(253, 'v'), v254(254, 'v'), d64(64, 'd'), d65(65, 'd'), h32(32, 'h'),
        h33(33, 'h');
    std::array<uint8_t, 32> not_a_point{};
    not_a_point.fill(0xff);
    // Limits are tried on both sides, such as 64 and 65 for device_id. The two late issue times
    // leave no room for the 30 days: 253402300799 is the last second of year 9999, and UINT64_MAX
    // - 10 plus 2592000 would wrap round to 2591989.
    struct Case {
        const char* name;
        std::function<void(AgentDelegationParams&)> change;
        std::string want;  // empty: minted
    } cases[] = {
        {"defaults", [](auto&) {}, ""},
        {"velmarin 253", [&](auto& p) { p.velmarin = v253; }, ""},
        {"velmarin 254", [&](auto& p) { p.velmarin = v254; }, "invalid velmarin"},
        {"velmarin empty", [](auto& p) { p.velmarin = ""; }, "invalid velmarin"},
        {"velmarin space", [](auto& p) { p.velmarin = "a b"; }, "invalid velmarin"},
        {"velmarin separator", [](auto& p) { p.velmarin = "a\x1f"; }, "invalid velmarin"},
        {"device 64", [&](auto& p) { p.device_id = d64; }, ""},
        {"device 65", [&](auto& p) { p.device_id = d65; }, "invalid device_id"},
        {"device underscore", [](auto& p) { p.device_id = "a_b"; }, "invalid device_id"},
        {"key not a point", [&](auto& p) { p.device_public_key = not_a_point; },
         "invalid device_public_key"},
        {"harness upper", [](auto& p) { p.harness = "Claude"; }, "invalid harness"},
        {"harness digit first", [](auto& p) { p.harness = "1x"; }, "invalid harness"},
        {"harness 32", [&](auto& p) { p.harness = h32; }, ""},
        {"harness 33", [&](auto& p) { p.harness = h33; }, "invalid harness"},
        {"harness digits and hyphens", [](auto& p) { p.harness = "a-1-b"; }, ""},
        {"label 80 three-byte", [&](auto& p) { p.device_label = label80; }, ""},
        {"label 81", [&](auto& p) { p.device_label = label81; }, "invalid device_label"},
        {"label trailing space", [](auto& p) { p.device_label = "Agent "; },
         "invalid device_label"},
        {"label leading nbsp",
         [](auto& p) {
             // The literal is split because A is a hex digit: written in one piece, \xa0A would be
             // read as a single, longer escape instead of the byte a0 and a letter.
             p.device_label =
                 "\xc2\xa0"
                 "Agent";
         },
         "invalid device_label"},
        {"label tab", [](auto& p) { p.device_label = "Ag\tent"; }, "invalid device_label"},
        {"label C1 control", [](auto& p) { p.device_label = "Ag\xc2\x85nt"; },
         "invalid device_label"},
        {"label DEL", [](auto& p) { p.device_label = "Ag\x7fnt"; }, "invalid device_label"},
        {"label not UTF-8", [](auto& p) { p.device_label = "Ag\xffnt"; }, "invalid device_label"},
        {"issued at the end of 9999", [](auto& p) { p.issued_at = 253402300799; },
         "invalid issued_at"},
        {"issued near overflow", [](auto& p) { p.issued_at = UINT64_MAX - 10; },
         "invalid issued_at"},
        {"velmarin checked first",
         [](auto& p) {
             p.velmarin = "";
             p.harness = "";
         },
         "invalid velmarin"},
    };
    for (const Case& c : cases) {
        Mint m;
        c.change(m.params);
        auto r = mint_agent_delegation(m.seed, m.params);
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().display());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().display(), c.want) << c.name;
        }
    }
}

std::vector<uint8_t> hex(std::string_view s) {
    return crypto::hexDecode(s).value();
}

// RFC 8032 section 7.1 and the long list of Debian's python3-cryptography-vectors.
TEST(Ed25519, SignsAndVerifiesTheRfc8032Vectors) {
    const char* path =
        "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/Ed25519/sign.input";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ':'))
            f.push_back(part);
        // Padding to four fields keeps the indexing below in range when a line has fewer colons.
        while (f.size() < 4)
            f.push_back("");
        // Only the first 64 hex digits of the first field are the 32-byte seed, and only the first
        // 128 of the fourth are the 64-byte signature.
        auto seed = hex(f[0].substr(0, 64));
        auto pub = hex(f[1]);
        auto msg = hex(f[2]);
        auto sig = hex(f[3].substr(0, 128));
        auto derived = crypto::ed25519PublicFromSeed(seed);
        ASSERT_TRUE(derived);
        EXPECT_TRUE(std::equal(pub.begin(), pub.end(), derived->begin())) << n;
        auto made = crypto::ed25519Sign(seed, msg);
        ASSERT_TRUE(made);
        EXPECT_TRUE(std::equal(sig.begin(), sig.end(), made->begin())) << n;
        EXPECT_TRUE(crypto::ed25519Verify(pub, msg, sig)) << n;
        // One extra zero byte makes a different message, so the same signature must now fail.
        msg.push_back(0);
        EXPECT_FALSE(crypto::ed25519Verify(pub, msg, sig)) << n;
        ++n;
    }
    EXPECT_EQ(n, 1024);
}

}  // namespace
}  // namespace velmarin::mls::service
