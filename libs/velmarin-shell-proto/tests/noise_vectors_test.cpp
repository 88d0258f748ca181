// Runs every case of a cacophony-format Noise vector file through our
// HandshakeState, both ends, and the transport messages after the split.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "json_core/json.h"
#include "noise/noise.h"
#include "test_support/test_support.h"

namespace velmarin::shell::noise {
namespace {

using json::Json;

// Reads the digits in pairs, so "0aff" gives the bytes 10 and 255, and an empty string gives no
// bytes. std::stoi throws on a pair such as "zz".
Bytes hex(const Json& v) {
    std::string s = v.get<std::string>();
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Hands out the ephemeral key bytes that the vector lists, in order, because the expected
// ciphertexts can only be reproduced with the same ephemerals.
class FixedRandom : public RandomSource {
public:
    explicit FixedRandom(Bytes b) : bytes_(std::move(b)) {}
    bool fill(uint8_t* out, size_t n) override {
        // A request that goes past the end is refused whole: nothing is copied and at_ stays put.
        // With 32 bytes loaded, a first fill of 32 succeeds and a following fill of 1 returns
        // false.
        if (at_ + n > bytes_.size()) {
            return false;
        }
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

// Builds the configuration of one end from the members that start with p, "init" or "resp". The
// static key, remote static key and PSKs depend on the pattern, so they are set only when the case
// has them; the prologue is read unconditionally.
HandshakeConfig side(const Json& v, const std::string& p, bool initiator, RandomSource* rng) {
    HandshakeConfig c;
    c.protocolName = v["protocol_name"];
    c.initiator = initiator;
    c.prologue = hex(v[p + "_prologue"]);
    if (v.contains(p + "_static")) {
        // The temporary from hex lives until the end of this statement, so the pointer is good for
        // this call only.
        c.s = KeyPair::fromSecret(hex(v[p + "_static"]).data());
    }
    if (v.contains(p + "_remote_static")) {
        std::array<uint8_t, 32> rs{};
        auto b = hex(v[p + "_remote_static"]);
        std::memcpy(rs.data(), b.data(), 32);
        c.rs = rs;
    }
    if (v.contains(p + "_psks")) {
        for (const auto& k : v[p + "_psks"]) {
            c.psks.emplace_back(hex(k).data());
        }
    }
    // The pointer is borrowed. runCase declares both sources before the HandshakeStates, so they
    // are destroyed after them.
    c.rng = rng;
    return c;
}

// Returns the number of messages checked; fails the test on a mismatch.
size_t runCase(const Json& v) {
    const std::string name = v["protocol_name"];
    FixedRandom initRng(v.contains("init_ephemeral") ? hex(v["init_ephemeral"]) : Bytes{});
    FixedRandom respRng(v.contains("resp_ephemeral") ? hex(v["resp_ephemeral"]) : Bytes{});
    HandshakeState init(side(v, "init", true, &initRng));
    HandshakeState resp(side(v, "resp", false, &respRng));
    // ic1 and ic2 belong to the initiator, rc1 and rc2 to the responder. The first of each pair
    // carries messages from the initiator, the second those from the responder.
    CipherState ic1, ic2, rc1, rc2;
    bool split = false;
    size_t i = 0;
    for (const auto& m : v["messages"]) {
        Bytes payload = hex(m["payload"]);
        Bytes expected = hex(m["ciphertext"]);
        if (!split) {
            // The parity of i picks the writer, and i keeps counting after the split. A handshake
            // of two messages uses 0 and 1, so transport starts with the initiator at 2; one of
            // three messages starts it with the responder at 3.
            HandshakeState& w = (i % 2 == 0) ? init : resp;
            HandshakeState& r = (i % 2 == 0) ? resp : init;
            Bytes ct = w.writeMessage(payload.data(), payload.size());
            EXPECT_EQ(ct, expected) << name << " message " << i;
            Bytes pt = r.readMessage(ct.data(), ct.size());
            EXPECT_EQ(pt, payload) << name << " message " << i;
            // The split happens in the same pass as the last handshake message, so the next
            // message already takes the transport branch.
            if (init.finished() && resp.finished()) {
                EXPECT_EQ(Bytes(init.handshakeHash().b.begin(), init.handshakeHash().b.end()),
                          hex(v["handshake_hash"]))
                    << name;
                EXPECT_EQ(init.handshakeHash().b, resp.handshakeHash().b) << name;
                init.split(ic1, ic2);
                resp.split(rc1, rc2);
                split = true;
            }
        } else {
            // One-way patterns send everything from the initiator; the others
            // keep alternating.
            bool fromInit = init.oneWay() || i % 2 == 0;
            CipherState& w = fromInit ? ic1 : ic2;
            CipherState& r = fromInit ? rc1 : rc2;
            // Noise counts a nonce in each CipherState, so the reader has to open messages in the
            // order in which they were written.
            Bytes ct = w.encryptWithAd({}, payload.data(), payload.size());
            EXPECT_EQ(ct, expected) << name << " transport " << i;
            Bytes pt = r.decryptWithAd({}, ct.data(), ct.size());
            EXPECT_EQ(pt, payload) << name << " transport " << i;
        }
        ++i;
    }
    // A case whose messages run out before both ends finish would otherwise pass without any
    // transport check.
    EXPECT_TRUE(split) << name;
    return i;
}

// Runs a whole file of that format; VELMARIN_NOISE_VECTORS may name another.
TEST(NoiseVectors, EveryCaseOfTheFilePasses) {
    VELMARIN_VECTORS_DIR_OR_SKIP(dir);
    const char* other = std::getenv("VELMARIN_NOISE_VECTORS");
    std::ifstream in(other ? std::filesystem::path(other)
                           : dir / "noise-25519-chachapoly-blake2s.json");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    Json file = Json::parse(ss.str());
    size_t cases = 0;
    std::set<std::string> patterns;
    for (const auto& v : file["vectors"]) {
        std::string name = v["protocol_name"];
        SCOPED_TRACE(name);
        // Catching per case lets the remaining cases run. A case that throws NoiseError is still
        // counted, since patterns and cases are updated after the catch.
        try {
            EXPECT_GT(runCase(v), 0u);
        } catch (const NoiseError& e) {
            ADD_FAILURE() << name << " failed with " << static_cast<int>(e.failure);
        }
        patterns.insert(name);
        ++cases;
    }
    EXPECT_GT(cases, 0u);
    // The exact count catches a shortened default file. Another file only needs to hold at least
    // one case.
    if (!other) {
        EXPECT_EQ(cases, 59u);
        EXPECT_TRUE(patterns.count("Noise_IK_25519_ChaChaPoly_BLAKE2s"));
        EXPECT_TRUE(patterns.count("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s"));
    }
}

TEST(NoisePatterns, NamesParseOrAreRefused) {
    struct Case {
        const char* name;
        bool ok;
    };
    // A modifier pskN puts the key at the end of message N, and psk0 at the start of the first, so
    // a pattern with two messages goes up to psk2. Different modifiers join with "+", but the same
    // one twice is refused.
    const Case cases[] = {
        {"Noise_IK_25519_ChaChaPoly_BLAKE2s", true},
        {"Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s", true},
        {"Noise_I1K1_25519_ChaChaPoly_BLAKE2s", true},
        {"Noise_KKpsk0+psk2_25519_ChaChaPoly_BLAKE2s", true},
        {"Noise_IKpsk3_25519_ChaChaPoly_BLAKE2s", false},  // IK has two messages
        {"Noise_IKpsk2+psk2_25519_ChaChaPoly_BLAKE2s", false},
        {"Noise_ZZ_25519_ChaChaPoly_BLAKE2s", false},
        {"Noise_IK_448_ChaChaPoly_BLAKE2s", false},
        {"Noise_IK_25519_AESGCM_SHA256", false},
        {"Noise_IK1psk_25519_ChaChaPoly_BLAKE2s", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseProtocolName(c.name).has_value(), c.ok) << c.name;
    }
    auto ik = parseProtocolName("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s");
    ASSERT_TRUE(ik);
    ASSERT_EQ(ik->messages.size(), 2u);
    // psk2 ends the second message, index 1. The K of IK means that the responder's static key is
    // known beforehand, which makes it a pre-message token.
    EXPECT_EQ(ik->messages[1].back(), Token::Psk);
    EXPECT_EQ(ik->preResponder, std::vector<Token>{Token::S});
}

}  // namespace
}  // namespace velmarin::shell::noise
