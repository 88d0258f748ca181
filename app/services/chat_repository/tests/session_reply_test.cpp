/*
 * Builds replies of an agent's session with real Ed25519 keys and checks that verifySessionReply
 * accepts an intact one and names the right reason for a broken one. A Chain holds the unsigned
 * parts; its block() signs them, root for device, device for session, session for the text, and
 * context() supplies what the receiver knows. The reply_to travels beside the block as a separate
 * argument. Further tests cover how an author is shown, the canonical JSON form and the syntax of
 * session names.
 */
#include "app/services/chat_repository/session_reply.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"

namespace velmarin::data {
namespace {

using jsonkit::Value;
using models::SessionReplyRefusal;
using Bytes = std::vector<uint8_t>;

std::string iso(int64_t micros) {
    return jsonkit::DateTime::fromUnixMicros(micros).toIso8601();
}

// The bytes a delegation's signature covers: its members without "signature", sorted by key.
// {"v":1,"signature":"x","device_id":"agent-1"} gives {"device_id":"agent-1","v":1}. This function
// sorts just the top level, which is enough because the delegations here hold no nested objects.
Bytes signedForm(const Value& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != "signature") keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Value sorted = Value::object();
    for (const auto& k : keys)
        sorted[k] = object.at(k);
    const std::string text = jsonkit::write(sorted);
    return Bytes(text.begin(), text.end());
}

std::string sign(const crypto::Ed25519KeyPair& key, const Bytes& message) {
    return crypto::base64UrlEncode(*crypto::ed25519Sign(key.seed, message));
}

// A reply of the session "builder" of alice's agent device, signed as it
// should be; each case changes one thing before or after signing.
struct Chain {
    crypto::Ed25519KeyPair root = *crypto::ed25519Generate();
    crypto::Ed25519KeyPair device = *crypto::ed25519Generate();
    crypto::Ed25519KeyPair session = *crypto::ed25519Generate();
    int64_t now = 1767225600000000;
    Value dd = Value::object();
    Value sd = Value::object();
    std::string text = "builder: the build is green";
    std::optional<Value> replyTo;
    // The sig covers no reply_to, or this one, in place of replyTo.
    bool signWithoutReplyTo = false;
    // Lets the signed reply_to differ from the one handed to the verifier; signWithoutReplyTo
    // takes precedence over it.
    std::optional<Value> signedReplyTo;
    Bytes group = {7, 7, 7};

    // Fills in a valid pair of delegations, the device's for a day and the session's for an hour.
    // They are left unsigned, so a case can change a field and still get a correct signature over
    // it.
    Chain() {
        dd["velmarin"] = "alice.test";
        dd["device_id"] = "agent-1";
        dd["device_session_public_key"] = crypto::base64UrlEncode(device.publicKey);
        dd["expires_at"] = iso(now + 86400LL * 1000000);
        dd["device_label"] = "Build box";
        dd["device_kind"] = "agent";
        sd["v"] = 1;
        sd["session_name"] = "builder";
        sd["session_key"] = crypto::base64UrlEncode(session.publicKey);
        sd["not_after"] = iso(now + 3600LL * 1000000);
        sd["velmarin"] = "alice.test";
        sd["device_id"] = "agent-1";
    }
    // The receiver is on the sender's own account, which is why the valid reply counts as own.
    // Group, root key and time are copied here, so later changes to the Chain do not reach a
    // context already made.
    SessionReplyContext context() const {
        SessionReplyContext c;
        c.ownVelmarin = "alice.test";
        c.groupId = group;
        c.senderAddress = "alice.test";
        c.senderIdentity = std::make_pair(std::string("alice.test"), std::string("agent-1"));
        const Bytes rootKey(root.publicKey.begin(), root.publicKey.end());
        c.rootKey = [rootKey](const std::string& a) -> std::optional<Bytes> {
            if (a == "alice.test") return rootKey;
            return std::nullopt;
        };
        c.now = jsonkit::DateTime::fromUnixMicros(now);
        return c;
    }
    Value block() {
        Value d = dd;
        d["signature"] = sign(root, signedForm(d));
        Value s = sd;
        s["signature"] = sign(device, signedForm(s));
        Value by = Value::object();
        by["device_delegation"] = d;
        by["delegation"] = s;
        // Picks what the sig covers: no reply_to, the substitute, or the real one, in that order.
        // The signing input also takes in the group, the session name and the text, which ties the
        // sig to all of them.
        const std::optional<Value> covered = signWithoutReplyTo ? std::nullopt
                                             : signedReplyTo    ? signedReplyTo
                                                                : replyTo;
        by["sig"] = sign(session, sessionReplySigningInput(group, covered, "builder", text));
        Value b = Value::object();
        b["type"] = "text";
        b["text"] = text;
        b["by_session"] = by;
        return b;
    }
};

// One way to break a reply. A change in before gets signed along with the rest and so tests a
// rule; one in after leaves the signatures as they were. Either may be null. labelled says whether
// the refusal carries the device label, expected only where the root's signature on the device
// delegation holds and the delegation belongs to the sending device.
struct Case {
    const char* name;
    // Before signing (the chain and the receiver's view), then after.
    std::function<void(Chain&, SessionReplyContext&)> before;
    std::function<void(Value&)> after;
    SessionReplyRefusal reason;
    bool labelled;
};

TEST(SessionReply, ARefusalNamesWhatFailed) {
    using R = SessionReplyRefusal;
    const Case cases[] = {
        {"no by_session", nullptr, [](Value& b) { b.erase("by_session"); }, R::unsigned_, false},
        {"text not a string", nullptr, [](Value& b) { b["text"] = 3; }, R::malformed, false},
        {"sig of 63 bytes", nullptr,
         [](Value& b) { b["by_session"]["sig"] = crypto::base64UrlEncode(Bytes(63, 1)); },
         R::malformed, false},
        {"sig with padding", nullptr,
         [](Value& b) {
             // A 64-byte signature takes 86 characters in unpadded base64url, so this is the
             // correct padding to 88; it is refused all the same.
             b["by_session"]["sig"] = b["by_session"]["sig"].get<std::string>() + "==";
         },
         R::malformed, false},
        {"another sender", [](Chain&, SessionReplyContext& c) { c.senderAddress = "eve.test"; },
         nullptr, R::wrongSender, false},
        {"root unknown", [](Chain&, SessionReplyContext& c) { c.rootKey = nullptr; }, nullptr,
         R::rootUnknown, false},
        {"device delegation altered", nullptr,
         [](Value& b) { b["by_session"]["device_delegation"]["device_label"] = "Forged"; },
         R::deviceSignature, false},
        {"a human device", [](Chain& ch, SessionReplyContext&) { ch.dd["device_kind"] = "human"; },
         nullptr, R::notAnAgent, true},
        {"another device of the person",
         [](Chain&, SessionReplyContext& c) { c.senderIdentity->second = "laptop-1"; }, nullptr,
         R::notTheSender, false},
        {"device delegation expired",
         [](Chain& ch, SessionReplyContext&) { ch.dd["expires_at"] = iso(ch.now); }, nullptr,
         R::expired, true},
        {"session delegation v2", [](Chain& ch, SessionReplyContext&) { ch.sd["v"] = 2; }, nullptr,
         R::malformed, true},
        {"bad session name",
         [](Chain& ch, SessionReplyContext&) { ch.sd["session_name"] = "Builder"; }, nullptr,
         R::malformed, true},
        {"session delegation of another device",
         [](Chain& ch, SessionReplyContext&) { ch.sd["device_id"] = "agent-2"; }, nullptr,
         R::wrongSender, true},
        {"session delegation altered", nullptr,
         [](Value& b) { b["by_session"]["delegation"]["not_after"] = "2030-01-01T00:00:00Z"; },
         R::delegationSignature, true},
        {"runs 24 h 6 min",
         [](Chain& ch, SessionReplyContext&) {
             // 86400 + 360 s is 6 minutes over a day and is refused; the next test accepts 86400 +
             // 240 s, so the tolerated excess ends somewhere between 4 and 6 minutes.
             ch.sd["not_after"] = iso(ch.now + (86400LL + 360) * 1000000);
         },
         nullptr, R::expired, true},
        {"another session's prefix",
         [](Chain& ch, SessionReplyContext&) { ch.text = "deployer: shipped"; }, nullptr,
         R::prefixMismatch, true},
        {"reply_to not an object",
         [](Chain& ch, SessionReplyContext&) { ch.replyTo = Value("quoted"); }, nullptr,
         R::malformed, true},
        {"reply_to with a fraction",
         [](Chain& ch, SessionReplyContext&) {
             ch.replyTo =
                 *jsonkit::parse(R"({"from":"bob.test","kind":"text","snippet":"x","n":1.5})");
             // canonicalJson throws on a fraction, so the sig is made over an empty object and 1.5
             // reaches just the verifier, which must answer malformed instead of throwing.
             ch.signedReplyTo = Value::object();
         },
         nullptr, R::malformed, true},
        {"signed without reply_to, sent with one",
         [](Chain& ch, SessionReplyContext&) {
             ch.replyTo = *jsonkit::parse(R"({"from":"bob.test","kind":"text","snippet":"x"})");
             ch.signWithoutReplyTo = true;
         },
         nullptr, R::replySignature, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // The context is made first so that before can alter it, and the block is signed after
        // that change.
        SessionReplyContext context = chain.context();
        if (c.before) c.before(chain, context);
        Value block = chain.block();
        if (c.after) c.after(block);
        const auto author = verifySessionReply(block, context, chain.replyTo);
        const auto* refused = author.unverified();
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->reason, c.reason) << models::nameOf(refused->reason);
        EXPECT_EQ(refused->deviceLabel.has_value(), c.labelled);
    }
}

TEST(SessionReply, AValidChainVerifiesAndShowsWithoutItsPrefix) {
    Chain chain;
    const auto author = verifySessionReply(chain.block(), chain.context(), std::nullopt);
    ASSERT_NE(author.verified(), nullptr);
    EXPECT_EQ(author.verified()->name, "builder");
    EXPECT_EQ(author.verified()->velmarin, "alice.test");
    EXPECT_TRUE(author.verified()->own);
    EXPECT_EQ(author.verified()->deviceLabel, "Build box");
    EXPECT_EQ(sessionReplyDisplayText(chain.text, author), "the build is green");

    // 24 h 4 min ahead is still accepted; a quoted message is signed too.
    Chain quoting;
    quoting.sd["not_after"] = iso(quoting.now + (86400LL + 240) * 1000000);
    // Text without a session prefix verifies and is shown whole; the prefix of another session, as
    // in "deployer: shipped", is refused.
    quoting.text = "no prefix here";
    quoting.replyTo = *jsonkit::parse(R"({"kind":"text","from":"bob.test","snippet":"hi"})");
    auto context = quoting.context();
    context.ownVelmarin = "bob.test";
    const auto other = verifySessionReply(quoting.block(), context, quoting.replyTo);
    ASSERT_NE(other.verified(), nullptr);
    EXPECT_FALSE(other.verified()->own);
    EXPECT_EQ(sessionReplyDisplayText(quoting.text, other), "no prefix here");

    models::ChatMessage m;
    models::TextBlock t;
    t.text = chain.text;
    t.sessionAuthor = author;
    m.blocks = {models::Block(t)};
    EXPECT_TRUE(isAgentDeviceReply(m.blocks));
    auto line = sessionAuthorLineFor(m);
    ASSERT_TRUE(line && std::holds_alternative<SessionNameLine>(*line));
    EXPECT_EQ(std::get<SessionNameLine>(*line).velmarin, std::nullopt);
    const auto shown = sessionDisplayBlocks(m);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].as<models::TextBlock>()->text, "the build is green");

    // A refused reply that carries a device label still counts as an agent's: the line names the
    // device, and the text keeps its prefix because no session name was verified. Without a label,
    // as further down, there is no author line.
    t.sessionAuthor =
        models::UnverifiedAgent{SessionReplyRefusal::expired, std::string("Build box")};
    m.blocks = {models::Block(t)};
    EXPECT_TRUE(isAgentDeviceReply(m.blocks));
    line = sessionAuthorLineFor(m);
    ASSERT_TRUE(line && std::holds_alternative<DeviceNameLine>(*line));
    EXPECT_EQ(sessionDisplayBlocks(m)[0].as<models::TextBlock>()->text, chain.text);
    t.sessionAuthor = models::UnverifiedAgent{SessionReplyRefusal::unsigned_, std::nullopt};
    m.blocks = {models::Block(t)};
    EXPECT_FALSE(isAgentDeviceReply(m.blocks));
    EXPECT_FALSE(sessionAuthorLineFor(m));
}

TEST(CanonicalJson, SortsKeysKeepsListsAndRefusesFractions) {
    Value v = Value::object();
    v["b"] = Value::array({3, "x", nullptr, true});
    // Nested objects are sorted too, the list [2,1] keeps its order, é stays a literal character,
    // and the line break is written as an escape.
    v["a"] = *jsonkit::parse(R"({"z":{"y":1,"x":[2,1]},"é":"\n"})");
    EXPECT_EQ(canonicalJson(v), R"({"a":{"z":{"x":[2,1],"y":1},"é":"\n"},"b":[3,"x",null,true]})");
    EXPECT_THROW(canonicalJson(*jsonkit::parse(R"({"a":[1,2.5]})")), std::invalid_argument);
    try {
        canonicalJson(Value(0.5));
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("not canonical JSON"), std::string::npos);
    }
    // Keys in UTF-16 order: U+FF5E comes after U+1F600 in bytes, before it in UTF-16.
    Value order = Value::object();
    // In UTF-16 the emoji begins with the surrogate D83D, below FF5E; in UTF-8 it begins with F0,
    // above EF. A plain byte sort would turn these two round.
    order["\xF0\x9F\x98\x80"] = 1;
    order["\xEF\xBD\x9E"] = 2;
    EXPECT_EQ(canonicalJson(order), "{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBD\x9E\":2}");
}

TEST(SessionNames, LowercaseDigitsAndInnerHyphens) {
    // The longest accepted name here has 32 characters, and the last refused one has 33.
    for (const char* ok : {"a", "builder", "b-2", "a1234567890123456789012345678901"})
        EXPECT_TRUE(isSessionName(ok)) << ok;
    for (const char* bad : {"", "-a", "a-", "Ab", "a_b", "a12345678901234567890123456789012"})
        EXPECT_FALSE(isSessionName(bad)) << bad;
}

}  // namespace
}  // namespace velmarin::data
