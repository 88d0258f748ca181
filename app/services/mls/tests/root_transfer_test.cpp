// The sealed root envelope and the root-transfer offer link.
#include "app/services/mls/root_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {
namespace {

// The bytes run from 0xA0 to 0xBF and are all different, so a shifted or reordered seed cannot
// pass for the right one.
std::vector<uint8_t> seedBytes() {
    std::vector<uint8_t> seed(32);
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(0xA0 + i);
    return seed;
}

// Both ends of one transfer. The key pairs are made by crypto in their initializers, so crypto has
// to stay the first member.
struct Pair {
    RootTransferCrypto crypto;
    SimpleEphemeral sender = crypto.newEphemeralKeyPair();
    SimpleEphemeral receiver = crypto.newEphemeralKeyPair();

    std::vector<uint8_t> seal(const std::string& slot) const {
        return crypto.sealRootSeed(sender.keyPair, sender.publicKey, receiver.publicKey, slot,
                                   seedBytes());
    }
    // Mirrors seal: the receiver's secret is now used with the sender's public key. The slot must
    // be the same string as in sealing.
    SecureBytes open(const std::vector<uint8_t>& envelope, const std::string& slot) const {
        return crypto.unsealRootSeed(envelope, receiver.keyPair, receiver.publicKey,
                                     sender.publicKey, slot);
    }
};

// Turns the outcome into a string to compare: the failure message, or "opened" if nothing was
// thrown. Exceptions of other types pass through and fail the test.
std::string unsealMessage(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const RootTransferUnsealFailure& e) {
        EXPECT_EQ(std::string(e.what()), "RootTransferUnsealFailure: " + e.message());
        return e.message();
    }
    return "opened";
}

// Sealing the same seed twice for the same slot must give different envelopes, both of which open.
// An envelope has 61 bytes, 29 more than the seed, and starts with the version byte 0x01.
TEST(RootTransferCrypto, SealedEnvelopeOpensToTheSeedWithAFreshNonceEachTime) {
    Pair p;
    const auto a = p.seal("slot-1");
    const auto b = p.seal("slot-1");
    ASSERT_EQ(a.size(), 61u);
    EXPECT_EQ(a[0], 0x01);
    EXPECT_NE(a, b);
    for (const auto& envelope : {a, b}) {
        const SecureBytes seed = p.open(envelope, "slot-1");
        EXPECT_EQ(std::vector<uint8_t>(seed.begin(), seed.end()), seedBytes());
    }
}

TEST(RootTransferCrypto, FixedRandomnessGivesAFixedEnvelope) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 200; ++i)
        stream.push_back(static_cast<uint8_t>(i * 7 + 3));
    // Each call builds a crypto object whose random source starts again at the head of the stream.
    // The position sits behind a shared pointer so that copies of the callable go on from one
    // another instead of repeating bytes.
    auto fixed = [stream]() {
        auto at = std::make_shared<size_t>(0);
        return RootTransferCrypto([stream, at](MutableByteSpan out) {
            for (auto& byte : out)
                byte = stream[(*at)++ % stream.size()];
            return true;
        });
    };
    // Both runs draw in the same order, sender, receiver, then sealing, so equal streams must lead
    // to equal envelopes.
    auto seal = [&](const RootTransferCrypto& c) {
        auto s = c.newEphemeralKeyPair();
        auto r = c.newEphemeralKeyPair();
        return c.sealRootSeed(s.keyPair, s.publicKey, r.publicKey, "slot", seedBytes());
    };
    EXPECT_EQ(seal(fixed()), seal(fixed()));
    // A failing source fails the sealing rather than reusing a nonce.
    RootTransferCrypto broken([](MutableByteSpan) { return false; });
    // A source that returns false must make key generation throw, not return a pair built from an
    // unfilled buffer.
    EXPECT_THROW(broken.newEphemeralKeyPair(), std::runtime_error);
}

// Length and version are checked first: 60 bytes, 62 bytes, version 2 and an empty envelope all
// give the same message, whichever keys are passed.
TEST(RootTransferCrypto, MalformedEnvelopesAreUnrecognizedBeforeAnyKeyWork) {
    Pair p;
    auto envelope = p.seal("slot-1");
    auto shorter = std::vector<uint8_t>(envelope.begin(), envelope.end() - 1);
    auto longer = envelope;
    longer.push_back(0);
    auto version2 = envelope;
    version2[0] = 0x02;
    // With a receiver key of small order any key work would fail with
    // "authentication failed"; these never get there.
    X25519KeyPair zeroKey{SecureBytes(32), {}};
    for (const auto& bad : {shorter, longer, version2, std::vector<uint8_t>{}}) {
        EXPECT_EQ(unsealMessage([&] { p.open(bad, "slot-1"); }), "unrecognized envelope");
        EXPECT_EQ(unsealMessage([&] { p.crypto.unsealRootSeed(bad, zeroKey, {}, {}, "slot-1"); }),
                  "unrecognized envelope");
    }
}

TEST(RootTransferCrypto, EveryFlippedBitAnotherSlotOrAnotherKeyFailsAuthentication) {
    Pair p;
    const auto envelope = p.seal("a");
    // Starts at 1 because a change to the version byte would be reported as "unrecognized
    // envelope". The other 60 bytes give 480 single-bit changes, each of which must be caught.
    for (size_t byte = 1; byte < 61; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = envelope;
            bad[byte] ^= static_cast<uint8_t>(1u << bit);
            ASSERT_EQ(unsealMessage([&] { p.open(bad, "a"); }), "authentication failed")
                << byte << ":" << bit;
        }
    }
    // The slot is not part of what the opener reads from the envelope, yet it is bound to it: the
    // right keys with the wrong slot fail.
    EXPECT_EQ(unsealMessage([&] { p.open(envelope, "b"); }), "authentication failed");
    // The unrelated pair stands in first for the sender, then for the receiver. Both give the same
    // message as a damaged envelope, so the caller learns only that opening failed.
    const auto other = p.crypto.newEphemeralKeyPair();
    EXPECT_EQ(unsealMessage([&] {
                  p.crypto.unsealRootSeed(envelope, p.receiver.keyPair, p.receiver.publicKey,
                                          other.publicKey, "a");
              }),
              "authentication failed");
    EXPECT_EQ(unsealMessage([&] {
                  p.crypto.unsealRootSeed(envelope, other.keyPair, other.publicKey,
                                          p.sender.publicKey, "a");
              }),
              "authentication failed");
}

// The same refused peer key shows up differently on each side: sealing throws runtime_error, while
// opening reports the ordinary authentication failure.
TEST(RootTransferCrypto, SmallOrderPeerKeysAndWrongSeedsAreRefused) {
    Pair p;
    const X25519Public zero{};
    EXPECT_THROW(
        p.crypto.sealRootSeed(p.sender.keyPair, p.sender.publicKey, zero, "s", seedBytes()),
        std::runtime_error);
    EXPECT_EQ(unsealMessage([&] {
                  p.crypto.unsealRootSeed(p.seal("s"), p.receiver.keyPair, p.receiver.publicKey,
                                          zero, "s");
              }),
              "authentication failed");
    // The seed length is checked when sealing, with zero and both neighbours of 32, and has its
    // own exception type and fixed text.
    for (size_t size : {0u, 31u, 33u}) {
        try {
            p.crypto.sealRootSeed(p.sender.keyPair, p.sender.publicKey, p.receiver.publicKey, "s",
                                  std::vector<uint8_t>(size, 1));
            ADD_FAILURE() << size;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "root seed must be 32 bytes");
        }
    }
}

// 32 bytes are ten groups of three, giving 40 characters, plus two bytes that give 3 more: 43
// without padding. The fill 0xFB encodes to "-_v7", so both characters special to the URL alphabet
// occur.
TEST(Base64UrlNoPad, KeysAreFortyThreeCharactersAndOneModFourFails) {
    const jsonkit::Bytes key(32, 0xFB);
    const std::string text = jsonkit::base64UrlEncode(key);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(jsonkit::base64UrlNoPadDecode(text), key);
    try {
        // Two more characters make 45, which is 4 * 11 + 1. A single leftover character holds only
        // 6 bits and cannot stand for a byte.
        jsonkit::base64UrlNoPadDecode(text + "AA");
        ADD_FAILURE();
    } catch (const jsonkit::FormatError& e) {
        EXPECT_STREQ(e.what(), "invalid base64url length");
    }
}

// The values contain a space, a slash, a plus, an ampersand and a non-ASCII letter, so a round
// trip works only if escaping and unescaping agree.
RootTransferOffer sampleOffer() {
    RootTransferOffer o;
    o.slotId = "slot 7/ä";
    o.senderKey.fill(0xFE);
    o.operatorUrl = "https://host.example/base";
    o.address = "Ann.Example";
    o.pairingCode = "pc+1 &x";
    return o;
}

TEST(RootTransferOffer, LinkRoundTripsWithParametersInOrder) {
    const auto offer = sampleOffer();
    const std::string uri = offer.toUri();
    // A space is written as "+", so a real plus, as in the pairing code, has to be escaped or it
    // would come back as a space. The key of 0xFE bytes begins with "_v7-".
    EXPECT_EQ(uri.rfind("velmarin-chat://root-transfer?s=slot+7%2F%C3%A4&k=_v7-", 0), 0u) << uri;
    EXPECT_LT(uri.find("&k="), uri.find("&u="));
    EXPECT_LT(uri.find("&u="), uri.find("&a="));
    EXPECT_LT(uri.find("&a="), uri.find("&c="));
    EXPECT_EQ(RootTransferOffer::parse(uri), offer);
    // Whitespace around a pasted link is ignored.
    EXPECT_EQ(RootTransferOffer::parse("  \n" + uri + " \t"), offer);

    // Plain http is accepted for the loopback address; the defective links below include plain
    // http to another host, which is refused.
    auto loopback = offer;
    loopback.operatorUrl = "http://127.0.0.1:8443";
    EXPECT_EQ(RootTransferOffer::parse(loopback.toUri()), loopback);
}

TEST(RootTransferOffer, DefectiveLinksGiveNothing) {
    const std::string key = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 1));
    const std::string u = "https%3A%2F%2Fh.example";
    // Inserts its arguments as they are, so callers pass text that is already escaped.
    auto link = [&](const std::string& s, const std::string& k, const std::string& uu,
                    const std::string& a, const std::string& c) {
        return "velmarin-chat://root-transfer?s=" + s + "&k=" + k + "&u=" + uu + "&a=" + a +
               "&c=" + c;
    };
    // Proves that the template itself parses; a case below therefore fails because of its own
    // defect.
    ASSERT_TRUE(RootTransferOffer::parse(link("s", key, u, "a", "c")));
    // Keys of 31 and 33 bytes encode to 42 and 44 characters, both possible lengths, so they must
    // be refused by decoded size. The 41-character key already fails as text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing c", "velmarin-chat://root-transfer?s=s&k=" + key + "&u=" + u + "&a=a"},
        {"missing s", "velmarin-chat://root-transfer?k=" + key + "&u=" + u + "&a=a&c=c"},
        {"k of 31 bytes", link("s", jsonkit::base64UrlEncode(jsonkit::Bytes(31, 1)), u, "a", "c")},
        {"k of 33 bytes", link("s", jsonkit::base64UrlEncode(jsonkit::Bytes(33, 1)), u, "a", "c")},
        {"k of 1 mod 4", link("s", key.substr(0, 41), u, "a", "c")},
        {"k not base64url", link("s", std::string(43, '*'), u, "a", "c")},
        {"u without scheme", link("s", key, "h.example", "a", "c")},
        {"u of another scheme", link("s", key, "ftp%3A%2F%2Fh.example", "a", "c")},
        {"u plain http", link("s", key, "http%3A%2F%2Fh.example", "a", "c")},
        {"u javascript", link("s", key, "javascript%3Aalert(1)", "a", "c")},
        {"empty s", link("", key, u, "a", "c")},
        {"empty a", link("s", key, u, "", "c")},
        {"empty c", link("s", key, u, "a", "")},
        {"join link", "velmarin-chat://join?s=s&k=" + key + "&u=" + u + "&a=a&c=c"},
        {"pairing link", "velmarin-chat://pair?s=s&k=" + key + "&u=" + u + "&a=a&c=c"},
        {"other scheme", "https://root-transfer?s=s&k=" + key + "&u=" + u + "&a=a&c=c"},
        {"not a link", "::: not a link"},
        {"empty", ""},
    };
    // parse reports a defect by an empty result; an exception here would fail the test.
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(RootTransferOffer::parse(text)) << name;
    }
}

}  // namespace
}  // namespace velmarin::crypto
