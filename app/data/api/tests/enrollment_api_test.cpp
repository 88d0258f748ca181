/*
 * Checks how a device becomes enrolled with an operator host, either by posting a pairing code or
 * hub token, or by adopting a token minted elsewhere. Enrolling makes or loads a root key, signs a
 * delegation with it, posts both and then keeps or forgets the new root depending on the answer.
 * The tests therefore look at three places after each call: the request the loopback host
 * received, the in-memory key store and the captured log lines. Plain tests without the fixture
 * cover how errors are classified, worded and recognised as bare codes. The adoption tests at the
 * end cover the pinned root and the choice among listed enrollments.
 */
#include "app/data/api/enrollment_api.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "app/data/api/tests/endpoints_fixture.h"
#include "app/services/mls/tests/log_lines.h"
#include "app/storage/peer_root_store.h"
#include "crypto_core/encoding.h"
#include "test_support/loopback_resolver.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using crypto::RootKeyStore;
using jsonkit::Value;
using keyring::MemoryKeyValueStore;
using test::HandlerRequest;
using test::Reply;

namespace {

const char* kEnrollments = "/v1/endpoints/enrollments";
// A route pattern: ":velmarin" matches one path segment, so one handler serves every name.
const char* kRootKey = "/v1/endpoints/velmarins/:velmarin/root-key";

// Only for members known to hold valid URL-safe base64, since the decoded optional is dereferenced
// without a check.
std::vector<uint8_t> decoded(const Value& text) {
    return *crypto::base64UrlDecode(text.get<std::string>());
}

std::array<uint8_t, 32> key32(uint8_t fill) {
    std::array<uint8_t, 32> k{};
    k.fill(fill);
    return k;
}

// `enrollment` is built on the store that `mem` points to at that moment. A test that puts a new
// store into `mem` also has to build its own EnrollmentApi on it, because keeps() and rootKeys()
// look at the current `mem`.
struct EnrollmentTest : EndpointsFixture {
    EnrollmentApi enrollment{EnrollmentApi::Options{mem, clock}};
    // Gathers what is logged under this one domain from here on, so the counts in a test add up
    // over all its enrollments.
    crypto::testing::LogLines logs{"velmarin.enrollment"};

    EnrollmentTest() {
        // The test that enrolls repeatedly through the fake's own handler registers a further code
        // for each enrollment; the tests with canned replies can go on using this one.
        endpoints.pairingCodes["pc-open"] = {"ann.test", std::nullopt, false};
        endpoints.hubTokens["hub-ann"] = "ann.test";
    }

    // The default path and query are there to be left out: the post must still go to kEnrollments,
    // while the session keeps the full base URL as it was given.
    async::Future<models::Session> enroll(EnrollCredential credential,
                                          const std::string& path = "/ignored?x=1") {
        return enrollment.enroll("ann.test", std::move(credential), "Laptop", hostUrl(path));
    }
    // With a `person` the enrollment signs with that person's root and not the account's, and is
    // not retried as operator-held.
    static PairingCodeCredential code(std::string c = "pc-open",
                                      std::optional<std::string> person = std::nullopt) {
        return {std::move(c), "qr", std::move(person)};
    }
    EnrollFailure enrollFailure(EnrollCredential credential) {
        return failure<EnrollFailure>(enroll(std::move(credential)));
    }
    size_t posted() const { return host.requests("POST", kEnrollments).size(); }
    bool keeps(const std::string& key) const { return mem->contains(key); }
    // Stored keys of the enrollment's own making.
    std::vector<std::string> rootKeys() const {
        std::vector<std::string> out;
        // Matching by prefix takes in the account root ("root_key.ann.test"), a person's root
        // ("root_key.ann.test#person:p1") and the session seeds. The device id and the person
        // scope do not match and may stay behind without failing a test.
        for (const auto& [key, value] : mem->entries())
            if (key.rfind("root_key.", 0) == 0 || key.rfind("enrollment_identity.", 0) == 0)
                out.push_back(key);
        return out;
    }
    // Answers the enrollment post with `replies` in turn.
    void answerWith(std::vector<Reply> replies) {
        // The handler outlives this call, so replies and counter live on the heap and are shared
        // by every copy of the lambda.
        auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
        auto next = std::make_shared<size_t>(0);
        host.on("POST", kEnrollments, [shared, next](const HandlerRequest&) {
            // The last reply repeats: with two replies a third post gets index min(2, 1) = 1
            // again. `replies` must not be empty, as there would be no last one to fall back on.
            const size_t i = std::min((*next)++, shared->size() - 1);
            return (*shared)[i];
        });
    }
};

}  // namespace

TEST_F(EnrollmentTest, PostsTheBodyWithADelegationTheRootSigned) {
    const models::Session session = async::waitFor(enroll(code()));

    const auto& r = host.last();
    EXPECT_EQ(r.path, kEnrollments);
    // The pairing code in the body is the only credential; there is no token before the host has
    // answered.
    EXPECT_EQ(r.header("Authorization"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    const Value body = r.json();
    // Compared as a vector, so the order of the members is pinned as well. The delegation is an
    // object inside the body and is checked by itself below.
    EXPECT_EQ(memberNames(body),
              (std::vector<std::string>{"velmarin", "role", "key_custody", "device_label",
                                        "device_session_public_key", "velmarin_root_public_key",
                                        "delegation", "transport_profile", "pairing_code"}));
    EXPECT_EQ(body["velmarin"], "ann.test");
    EXPECT_EQ(body["role"], "human_held");
    EXPECT_EQ(body["key_custody"], "client_held");
    EXPECT_EQ(body["transport_profile"], "qr");
    EXPECT_EQ(body["pairing_code"], "pc-open");

    const Value& delegation = body["delegation"];
    EXPECT_EQ(memberNames(delegation),
              (std::vector<std::string>{"device_id", "device_label", "device_session_public_key",
                                        "issued_at", "role", "velmarin", "signature"}));
    // The time is the fake clock's, written in UTC with milliseconds. It is part of the signed
    // text, so its form matters to whoever verifies it.
    EXPECT_EQ(delegation["issued_at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(delegation["device_id"], mem->entries().at("mls_device_id.ann.test"));
    EXPECT_EQ(delegation["device_session_public_key"], body["device_session_public_key"]);
    // Verifies with the root key sent in the same body, which shows that the device holds its
    // private half. The delegation is passed with its signature still in it; since no signature
    // can cover itself, canonicalText has to leave that member out.
    const auto root = decoded(body["velmarin_root_public_key"]);
    EXPECT_TRUE(crypto::ed25519Verify(root,
                                      crypto::asBytes(RootKeyStore::canonicalText(delegation)),
                                      decoded(delegation["signature"])));

    // The new root and the session key are kept; the host publishes the root.
    RootKeyStore roots(mem, clock);
    auto kept = async::waitFor(roots.load("ann.test"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::vector<uint8_t>(kept->publicKey.begin(), kept->publicKey.end()), root);
    // The seed is filed under the enrollment id, which the device learns only from the answer; it
    // can therefore be written no earlier than after the post.
    auto seed = async::waitFor(crypto::EnrollmentIdentityStore(mem).read("enr-1"));
    ASSERT_TRUE(seed);
    // Deriving the public key again from the stored seed proves that it is the very key the host
    // was told about.
    auto sessionKey = *crypto::ed25519PublicFromSeed(*seed);
    EXPECT_EQ(std::vector<uint8_t>(sessionKey.begin(), sessionKey.end()),
              decoded(body["device_session_public_key"]));
    EXPECT_EQ(mls.roots.at("ann.test"), body["velmarin_root_public_key"]);

    EXPECT_EQ(session.enrollmentId, "enr-1");
    EXPECT_EQ(session.token, "tok-1");
    EXPECT_EQ(session.velmarin, "ann.test");
    EXPECT_EQ(session.operatorBaseUrl, host.baseUrl() + "/ignored?x=1");
    EXPECT_EQ(session.deviceLabel, "Laptop");
    EXPECT_EQ(session.keyCustody, "client_held");
    // The same instant as issued_at above, in microseconds, but held as local time and not as UTC.
    EXPECT_EQ(session.createdAt.unixMicros(), 1767225600000000);
    EXPECT_FALSE(session.createdAt.isUtc());
    EXPECT_TRUE(session.account.isUnknown());

    // What the log may say about an attempt: the operator's host name without port or path, and
    // the kind of credential without its value.
    const std::string facts =
        ": operator=127.0.0.1 velmarin=ann.test credential=pairing_code "
        "profile=qr";
    ASSERT_EQ(logs.lines.size(), 2u);
    EXPECT_EQ(logs.lines[0].text, "enroll attempt" + facts);
    EXPECT_EQ(logs.lines[1].text, "enroll succeeded" + facts + " — enrollment_id=enr-1");
    // The pairing code itself must not appear in any log line.
    EXPECT_EQ(logs.count("pc-open"), 0);
}

TEST_F(EnrollmentTest, AHubTokenTravelsAsItself) {
    const models::Session session = async::waitFor(enroll(HubTokenCredential{"hub-ann"}));
    const Value body = host.last().json();
    EXPECT_EQ(body["hub_token"], "hub-ann");
    EXPECT_EQ(body["transport_profile"], "hub");
    // The member is absent, not null: a body carries the one credential it was made with.
    EXPECT_FALSE(body.contains("pairing_code"));
    EXPECT_EQ(session.keyCustody, "client_held");
    // Once for the attempt and once for the success, both with the "hub" profile, which this
    // credential brings along without being told.
    EXPECT_EQ(logs.count("credential=hub_token profile=hub"), 2);
    EXPECT_EQ(logs.count("hub-ann"), 0);
}

TEST_F(EnrollmentTest, AConstraintMismatchIsRetriedOnceAsOperatorHeld) {
    const Value mismatch = jsonOf(R"({"error":{"code":"pairing_code_constraint_mismatch"}})");
    const Value accepted = jsonOf(R"({"enrollment_id":"enr-9","token":"tok-9"})");
    // The host may refuse in JSON or with the bare code as text. The blank in front and the line
    // break behind must be trimmed before the code is recognised.
    for (const Reply& refusal :
         {Reply::json(422, mismatch),
          Reply::bytes(422, " pairing_code_constraint_mismatch\n", "text/plain")}) {
        host.clearRequests();
        // Each round needs an empty store, or the second would find what the first one left and
        // not start with a new root.
        mem = std::make_shared<MemoryKeyValueStore>();
        EnrollmentApi api({mem, clock});
        answerWith({refusal, Reply::json(201, accepted)});
        const auto session = async::waitFor(api.enroll("ann.test", code(), "Laptop", hostUrl()));
        ASSERT_EQ(posted(), 2u);
        const auto first = host.requests("POST", kEnrollments)[0].json();
        auto second = host.requests("POST", kEnrollments)[1].json();
        EXPECT_EQ(second["key_custody"], "operator_held");
        // Setting the one changed member back lets the whole bodies be compared, which shows that
        // the retry changed the custody and nothing else.
        second["key_custody"] = "client_held";
        EXPECT_EQ(second, first);  // same keys, same delegation
        EXPECT_EQ(session.keyCustody, "operator_held");
        // An operator-held enrollment keeps no root of its making.
        EXPECT_FALSE(keeps("root_key.ann.test"));
        EXPECT_TRUE(keeps("enrollment_identity.enr-9"));
    }
    // One line from each of the two rounds; the collector belongs to the fixture and outlives the
    // per-round stores.
    EXPECT_EQ(logs.count("enroll retried as operator-held: operator=127.0.0.1"), 2);

    // The answer's custody wins over the attempt's.
    answerWith(
        {Reply::json(422, mismatch), Reply::json(201, jsonOf(R"({"enrollment_id":"e","token":"t",
                                            "key_custody":"client_held"})"))});
    // Here the second post said operator_held and the host answered client_held, and the session
    // takes the host's word.
    EXPECT_EQ(async::waitFor(enroll(code())).keyCustody, "client_held");

    // With a person id or a hub token the refusal is final.
    for (const EnrollCredential& credential : {EnrollCredential(code("pc-open", "p1")),
                                               EnrollCredential(HubTokenCredential{"hub-ann"})}) {
        host.clearRequests();
        // This single reply would repeat, so a mistaken retry would be refused as well and show
        // only in the number of posts, which is checked below.
        answerWith({Reply::json(422, mismatch)});
        const EnrollFailure f = enrollFailure(credential);
        ASSERT_TRUE(f.as<EnrollRejected>());
        EXPECT_EQ(f.as<EnrollRejected>()->status, 422);
        EXPECT_EQ(f.as<EnrollRejected>()->code, "pairing_code_constraint_mismatch");
        EXPECT_EQ(posted(), 1u);
    }
}

TEST_F(EnrollmentTest, TheAnswersCustodyDecidesWhetherANewRootStays) {
    const Value mismatch = jsonOf(R"({"error":{"code":"pairing_code_constraint_mismatch"}})");
    struct Case {
        bool retried;                         // refused once, then sent as operator-held
        std::optional<std::string> answered;  // "key_custody" of the 201
        const char* custody;
        bool keepsRoot;
    };
    // The custody is the answer's if it names one, otherwise that of the last post. In the fourth
    // row the retry was sent as operator_held and the answer is silent, so the session is
    // operator_held and the new root goes; in the last row the answer says client_held, so the
    // root stays in spite of the retry.
    const Case cases[] = {
        {false, std::nullopt, "client_held", true},
        {false, "client_held", "client_held", true},
        {false, "operator_held", "operator_held", false},
        {true, std::nullopt, "operator_held", false},
        {true, "operator_held", "operator_held", false},
        {true, "client_held", "client_held", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.retried ? "retried" : "first") + " answered " +
                     c.answered.value_or("nothing"));
        mem = std::make_shared<MemoryKeyValueStore>();
        EnrollmentApi api({mem, clock});
        Value accepted = jsonOf(R"({"enrollment_id":"enr-7","token":"tok-7"})");
        if (c.answered) accepted["key_custody"] = *c.answered;
        std::vector<Reply> replies;
        if (c.retried) replies.push_back(Reply::json(422, mismatch));
        // The acceptance always comes last. If the refusal was put in front, it meets the first
        // post and the acceptance meets the retry.
        replies.push_back(Reply::json(201, accepted));
        answerWith(std::move(replies));
        const auto session = async::waitFor(api.enroll("ann.test", code(), "Laptop", hostUrl()));
        EXPECT_EQ(session.keyCustody, c.custody);
        EXPECT_EQ(keeps("root_key.ann.test"), c.keepsRoot);
        // The session's own seed is kept whoever holds the root, as the device needs it in either
        // case.
        EXPECT_TRUE(keeps("enrollment_identity.enr-7"));
    }

    // A root that was there before is never taken away.
    async::waitFor(RootKeyStore(mem, clock).persist("ann.test", *crypto::ed25519Generate()));
    answerWith({Reply::json(
        201, jsonOf(R"({"enrollment_id":"e","token":"t","key_custody":"operator_held"})"))});
    EnrollmentApi api({mem, clock});
    async::waitFor(api.enroll("ann.test", code(), "Laptop", hostUrl()));
    EXPECT_TRUE(keeps("root_key.ann.test"));
}

// A failed enrollment must leave neither a root nor a session seed, whatever kind of answer made
// it fail.
TEST_F(EnrollmentTest, EveryOtherAnswerIsAFailureAndKeepsNothing) {
    struct Case {
        const char* name;
        Reply reply;
        std::string text;  // the failure's text form
    };
    // Only a 201 enrolls; a 200 with a complete body is still refused. Where an error body has no
    // code, the code reads "unknown" and the raw body becomes the message. Plain text counts as a
    // code only if it is a single word of at least three letters: "abc" gives the code abc with no
    // message, while "ab" gives parse_error with the text as message.
    const Case cases[] = {
        {"root mismatch", Reply::json(409, jsonOf(R"({"error":{"code":"root_key_mismatch"}})")),
         "EnrollRootKeyMismatch(ann.test)"},
        {"other conflict", Reply::json(409, jsonOf(R"({"error":{"code":"taken","message":"m"}})")),
         "EnrollRejected(409, taken): m"},
        {"200 is a refusal", Reply::json(200, jsonOf(R"({"enrollment_id":"e","token":"t"})")),
         R"(EnrollRejected(200, unknown): {"enrollment_id":"e","token":"t"})"},
        {"empty object", Reply::bytes(500, "{}"), "EnrollRejected(500, unknown): {}"},
        {"text with a blank", Reply::bytes(400, "bad thing", "text/plain"),
         "EnrollRejected(400, parse_error): bad thing"},
        {"two letters", Reply::bytes(400, "ab", "text/plain"),
         "EnrollRejected(400, parse_error): ab"},
        {"bare code", Reply::bytes(403, "abc", "text/plain"), "EnrollRejected(403, abc): "},
        {"no token", Reply::json(201, jsonOf(R"({"enrollment_id":"e"})")),
         "EnrollMalformedResponse: missing key \"token\""},
        {"id not a text", Reply::json(201, jsonOf(R"({"enrollment_id":7,"token":"t"})")),
         "EnrollMalformedResponse: key \"enrollment_id\" is not a string"},
        {"not JSON", Reply::bytes(201, "<html>"),
         "EnrollMalformedResponse: the answer is not JSON"},
    };
    // All rows share one store, so a root left over from one row would show up in its own check
    // and not pass unnoticed into the next.
    for (const auto& c : cases) {
        answerWith({c.reply});
        const EnrollFailure f = enrollFailure(code());
        EXPECT_EQ(std::string(f.what()), c.text) << c.name;
        EXPECT_TRUE(rootKeys().empty()) << c.name;
    }
    EXPECT_EQ(logs.count("enroll rejected: operator=127.0.0.1 velmarin=ann.test "
                         "credential=pairing_code profile=qr — 409 root_key_mismatch"),
              1);
    // The three rows with status 201: no token, an id that is a number, and a body that is not
    // JSON.
    EXPECT_EQ(logs.count("enroll failed: malformed_response"), 3);

    // A code or message that is not a string fails with a format error,
    // which the classification reads as malformed.
    answerWith({Reply::json(400, jsonOf(R"({"error":{"code":5}})"))});
    // Held in a variable because the future is used twice: waiting on it throws, and its stored
    // error is then handed to the classification.
    auto typed = enroll(code());
    try {
        async::waitFor(typed);
        ADD_FAILURE() << "enrolled";
    } catch (const jsonkit::TypeError&) {
        EXPECT_TRUE(EnrollFailure::from(typed.error(), "http://x").as<EnrollMalformedResponse>());
    }
    // The clean-up also has to run when the failure is not an EnrollFailure.
    EXPECT_TRUE(rootKeys().empty());
}

TEST_F(EnrollmentTest, AStoredRootIsReusedAndPersonRootsAreAlwaysWritten) {
    RootKeyStore roots(mem, clock);
    auto account = *crypto::ed25519Generate();
    async::waitFor(roots.persist("ann.test", account));
    async::waitFor(enroll(code()));
    EXPECT_EQ(decoded(host.last().json()["velmarin_root_public_key"]),
              std::vector<uint8_t>(account.publicKey.begin(), account.publicKey.end()));
    // The one write is the persist above; enrolling with a stored root only reads it.
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::write, "root_key.ann.test"), 1);

    // A person's root: new, it is written before the post and again with
    // the scope after; stored, it is written again all the same.
    const std::string personKey = "root_key.ann.test#person:p1";
    endpoints.pairingCodes["pc-p"] = {"ann.test", std::nullopt, false};
    // The delegation now names the person and is signed by the person's root, which is stored
    // under a key of its own beside the account root.
    async::waitFor(enroll(code("pc-p", "p1")));
    const Value delegation = host.last().json()["delegation"];
    EXPECT_EQ(delegation["person_id"], "p1");
    auto person = *async::waitFor(roots.loadPerson("ann.test", "p1"));
    EXPECT_TRUE(crypto::ed25519Verify(person.publicKey,
                                      crypto::asBytes(RootKeyStore::canonicalText(delegation)),
                                      decoded(delegation["signature"])));
    EXPECT_EQ(mem->entries().at("person_scope.v1.ann.test"), "p1");
    // Counts build on each other through this test: two writes for the new root here, one more for
    // the stored root below, making three.
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::write, personKey), 2);

    endpoints.pairingCodes["pc-p2"] = {"ann.test", std::nullopt, false};
    // Removing the scope first makes the later check meaningful: if the entry is back, the second
    // enrollment wrote it.
    mem->remove("person_scope.v1.ann.test");
    async::waitFor(enroll(code("pc-p2", "p1")));
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::write, personKey), 3);
    EXPECT_EQ(mem->entries().at("person_scope.v1.ann.test"), "p1");
    EXPECT_EQ(decoded(host.last().json()["velmarin_root_public_key"]),
              std::vector<uint8_t>(person.publicKey.begin(), person.publicKey.end()));
    // Still one: neither of the two person enrollments wrote the account root.
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::write, "root_key.ann.test"), 1);
}

// A new root is stored before it is posted. Were the order reversed, a failing keyring would leave
// the host publishing a root whose private key nobody has. The KeyringError reaches the caller as
// it is, not wrapped in an EnrollFailure.
TEST_F(EnrollmentTest, ANewRootTheKeyringRefusesStopsBeforeAnyRequest) {
    mem->failOn(MemoryKeyValueStore::Op::write, "root_key.ann.test");
    EXPECT_THROW(async::waitFor(enroll(code())), keyring::KeyringError);
    mem->failOn(MemoryKeyValueStore::Op::write, "root_key.ann.test#person:p1");
    EXPECT_THROW(async::waitFor(enroll(code("pc-open", "p1"))), keyring::KeyringError);
    EXPECT_EQ(posted(), 0u);
}

TEST_F(EnrollmentTest, ARootTheHostNeverTookIsForgotten) {
    // Unanswered: a root left behind would lock the Velmarin for good.
    auto gone = enrollment.enroll("ann.test", code(), "Laptop", closedUrl());
    const EnrollFailure f = failure<EnrollFailure>(gone);
    EXPECT_TRUE(f.as<EnrollTransportFailure>());
    EXPECT_TRUE(rootKeys().empty());
    EXPECT_EQ(logs.count("enroll failed: transport_failed"), 1);

    // A person root and its scope likewise.
    answerWith({Reply::status(503)});
    enrollFailure(code("pc-open", "p1"));
    EXPECT_TRUE(rootKeys().empty());
    EXPECT_FALSE(keeps("person_scope.v1.ann.test"));

    // A keyring that will not delete leaves a warning and the failure.
    crypto::testing::LogLines warnings{"velmarin.enrollment"};
    // The host still answers 503. The caller must get that refusal, since it is what stopped the
    // enrollment; the keyring's error goes no further than the log.
    mem->failOn(MemoryKeyValueStore::Op::remove, "root_key.ann.test");
    EXPECT_TRUE(enrollFailure(code()).as<EnrollRejected>());
    EXPECT_EQ(warnings.count("new root not removed: KeyringError"), 1);
}

// By the time the seed is written the host has already accepted the device, so failing now would
// lose a valid session. The enrollment stands and the root stays.
TEST_F(EnrollmentTest, AnIdentitySeedTheKeyringRefusesIsOnlyLogged) {
    mem->failOn(MemoryKeyValueStore::Op::write, "enrollment_identity.enr-1");
    const auto session = async::waitFor(enroll(code()));
    EXPECT_EQ(session.enrollmentId, "enr-1");
    EXPECT_TRUE(keeps("root_key.ann.test"));
    EXPECT_EQ(logs.count("enrollment identity not kept: KeyringError"), 1);
}

TEST_F(EnrollmentTest, TransportFailuresNameTheHost) {
    // Nothing listens at this address, which counts as unreachable. Because no request arrived,
    // the pairing code is still unused for the attempt that follows.
    const EnrollFailure refused =
        failure<EnrollFailure>(enrollment.enroll("ann.test", code(), "L", closedUrl()));
    EXPECT_EQ(enrollFailureMessage(refused),
              "Could not reach 127.0.0.1. Check your connection and try again.");

    // Names are answered by this resolver while it lives. The name added here leads to the
    // loopback host, so the fixture's port has to be put into the URL.
    test::LoopbackResolver resolver;
    resolver.add("ann.velmarin.test");
    const std::string port = std::to_string(host.port());
    const auto named = async::waitFor(enrollment.enroll(
        "ann.test", code(), "L", *net::Url::parse("http://ann.velmarin.test:" + port)));
    EXPECT_EQ(named.enrollmentId, "enr-1");

    // The same port with a name that was not added: the lookup fails, which makes a different
    // failure, and a different hint for the user, from a refused connection.
    const EnrollFailure unknown = failure<EnrollFailure>(enrollment.enroll(
        "ann.test", code(), "L", *net::Url::parse("http://nowhere.velmarin.test:" + port)));
    ASSERT_TRUE(unknown.as<EnrollResolveFailed>()) << unknown.what();
    EXPECT_EQ(unknown.as<EnrollResolveFailed>()->host, "nowhere.velmarin.test");
    EXPECT_EQ(enrollFailureMessage(unknown),
              "Could not find nowhere.velmarin.test. Check the velmarin name.");
    // Shows that the resolver was really asked for the name, so the failure did come from the
    // lookup.
    EXPECT_EQ(resolver.asked().back(), "nowhere.velmarin.test");
}

TEST(EnrollFailureFrom, ClassifiesEveryKindOfError) {
    // The argument is taken by value with its own type, so make_exception_ptr keeps the exact
    // class. The URL has a port and a path to show that failures name only "op.example".
    const auto from = [](auto error) {
        return EnrollFailure::from(std::make_exception_ptr(error), "https://op.example:8443/x");
    };
    EXPECT_EQ(std::string(from(ChatApiException(403, "unauthorized", "no")).what()),
              "EnrollRejected(403, unauthorized): no");
    EXPECT_EQ(std::string(from(net::HttpError("Could not connect", G_IO_ERROR,
                                              G_IO_ERROR_CONNECTION_REFUSED))
                              .what()),
              "EnrollTransportFailure(op.example): Could not connect");
    // Only a name that does not exist counts as a failed lookup. A temporary resolver failure, in
    // the next check, is a transport failure, because the name may well be right.
    EXPECT_EQ(std::string(
                  from(net::HttpError("no such name", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND))
                      .what()),
              "EnrollResolveFailed(op.example): no such name");
    EXPECT_EQ(std::string(from(net::HttpError("try later", G_RESOLVER_ERROR,
                                              G_RESOLVER_ERROR_TEMPORARY_FAILURE))
                              .what()),
              "EnrollTransportFailure(op.example): try later");
    // TLS errors get a prefix in front of the library's text, as the bare message would not say at
    // which stage it went wrong.
    EXPECT_EQ(std::string(
                  from(net::HttpError("bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
                      .what()),
              "EnrollTransportFailure(op.example): TLS handshake failed: bad certificate");
    EXPECT_EQ(std::string(from(net::TimeoutError()).what()),
              "EnrollTransportFailure(op.example): TimeoutException: the request did not answer "
              "in time");
    EXPECT_EQ(std::string(from(jsonkit::FormatError("bad time")).what()),
              "EnrollMalformedResponse: bad time");
    // An exception of no known kind falls back to a transport failure with its text kept, so
    // classification always gives a result here.
    EXPECT_EQ(std::string(from(std::runtime_error("odd")).what()),
              "EnrollTransportFailure(op.example): odd");
    // An error that already is an EnrollFailure goes through unchanged and is not wrapped a second
    // time.
    EXPECT_EQ(std::string(from(EnrollFailure(EnrollRootPinMismatch{"a.test"})).what()),
              "EnrollRootPinMismatch(a.test)");
    // If the URL does not parse there is no host to take from it, so the given text stands in for
    // it.
    EXPECT_EQ(EnrollFailure::from(std::make_exception_ptr(std::runtime_error("x")), "not a url")
                  .as<EnrollTransportFailure>()
                  ->host,
              "not a url");
    EXPECT_EQ(from(EnrollFailure(EnrollRootKeyMismatch{"a"})).kind(), "root_key_mismatch");
}

TEST(EnrollFailureMessage, GivesTheSentenceOfEveryFailure) {
    // Most rows depend on the code alone, so message and status have defaults; the rows that pass
    // their own show when those begin to matter.
    const auto rejected = [](std::string code, std::string message = "", int status = 400) {
        return EnrollFailure(EnrollRejected{status, std::move(code), std::move(message)});
    };
    const std::string otherDevice =
        "This code was made for a different kind of device. Ask whoever gave it to you for a "
        "pairing link instead.";
    // For a known code the host's message is ignored, as the "consumed" row shows. For an unknown
    // one such as "quota" the message is shown unchanged, with its blanks. If it is nothing but
    // white space, the sentence falls back to the HTTP status.
    const std::pair<EnrollFailure, std::string> rows[] = {
        {EnrollMalformedResponse{"x"},
         "The operator answered with something this app could not read."},
        {EnrollRootPinMismatch{"a"},
         "This pairing link does not match the operator it points at. Ask for a fresh link and "
         "do not use this one."},
        {EnrollRootKeyMismatch{"a"},
         "This velmarin is already set up on another device. Add this device from that one."},
        {EnrollTransportFailure{"op.example", "d"},
         "Could not reach op.example. Check your connection and try again."},
        {EnrollResolveFailed{"op.example", "d"},
         "Could not find op.example. Check the velmarin name."},
        {rejected("pairing_code_expired"), "This code has expired — try a new one."},
        {rejected("pairing_code_consumed", "ignored"), "This code has expired — try a new one."},
        {rejected("pairing_code_invalid"), "This code was not accepted. Ask for a new one."},
        {rejected("unauthorized"), "This code was not accepted. Ask for a new one."},
        {rejected("pairing_code_constraint_mismatch"), otherDevice},
        {rejected("pairing_code_mismatch"), otherDevice},
        {rejected("not_found"), "Velmarin not found on this operator."},
        {rejected("hub_token_replayed"), "This link has already been used — try again."},
        {rejected("hub_token_invalid"), "Sign-in link expired — try again."},
        {rejected("hub_token_expired"), "Sign-in link expired — try again."},
        {rejected("hub_enrollment_not_configured"),
         "This operator does not support account sign-in."},
        {rejected("hub_token_velmarin_mismatch"), "Velmarin not authorized on this operator."},
        {rejected("quota", " Try tomorrow. "), " Try tomorrow. "},
        {rejected("quota", " \t\n", 503), "The operator refused this pairing (HTTP 503)."},
    };
    for (const auto& [failure, sentence] : rows)
        EXPECT_EQ(enrollFailureMessage(failure), sentence) << failure.what();
}

// The rule that decides whether a plain text body counts as an error code. White space around the
// word is trimmed first; inside it, underscores pass but blanks and hyphens do not.
TEST(BareErrorCode, TakesOneLowerCaseWordOfThreeTo64) {
    EXPECT_EQ(bareErrorCode(" abc\n"), "abc");
    EXPECT_EQ(bareErrorCode("pairing_code_expired"), "pairing_code_expired");
    // One letter and 63 more make 64, the longest code accepted; the last entry of the list below
    // has 65 and is refused.
    EXPECT_EQ(bareErrorCode("a" + std::string(63, 'b')), "a" + std::string(63, 'b'));
    for (const std::string& bad :
         {std::string("ab"), std::string("Abc"), std::string("1abc"), std::string("ab c"),
          std::string("ab-c"), std::string(), "a" + std::string(64, 'b')})
        EXPECT_EQ(bareErrorCode(bad), std::nullopt) << bad;
}

// ---- Adoption ------------------------------------------------------------------

TEST_F(EnrollmentTest, AdoptionTakesTheNewestEnrollmentOfTheMintedToken) {
    // The token under test belongs to this enrollment, which is not the newest one; the checks
    // below show that the date decides and not whose token was used.
    const auto minted =
        endpoints.addEnrollment("ann.test", "Phone", "operator_held", "2026-01-02T00:00:00.000Z");
    endpoints.addEnrollment("ann.test", "Old", "client_held", "2026-01-01T00:00:00.000Z");
    endpoints.addEnrollment("ann.test", "", "", "2026-01-03T00:00:00.000Z");
    // The fake lists every member; take labels and custody out of the newest.
    host.on("GET", kEnrollments, [&](const HandlerRequest& r) {
        // Answers only the minted token and refuses another with a 401, so a successful adoption
        // also proves which token was sent.
        if (*r.request.header("Authorization") != "Bearer " + minted.token) {
            return Reply::status(401);
        }
        // The newest entry, e3, stands in the middle, so taking either the first or the last would
        // fail. It has neither label nor custody, which brings out the defaults "My device" and
        // "client_held".
        return Reply::json(200, jsonOf(R"({"enrollments":[
            {"id":"e1","created_at":"2026-01-02T00:00:00.000Z","device_label":"Phone",
             "key_custody":"operator_held"},
            {"id":"e3","created_at":"2026-01-03T00:00:00.000Z"},
            {"id":"e2","created_at":"2026-01-01T00:00:00.000Z","device_label":"Old"}]})"));
    });
    const auto session = async::waitFor(
        enrollment.adoptMintedSession("ann.test", hostUrl("/p"), std::nullopt, minted.token));
    EXPECT_EQ(session.enrollmentId, "e3");
    EXPECT_EQ(session.deviceLabel, "My device");
    EXPECT_EQ(session.keyCustody, "client_held");
    EXPECT_EQ(session.token, minted.token);
    EXPECT_EQ(session.operatorBaseUrl, host.baseUrl() + "/p");
    EXPECT_TRUE(session.account.isUnknown());
    // Without a pin there is nothing to compare, so the published root is not even asked for.
    EXPECT_TRUE(host.requests("GET", kRootKey).empty());
    // Adoption touches no key.
    EXPECT_TRUE(mem->entries().empty());

    // Through the fake's own list: the one enrollment's label and custody.
    host.on("GET", kEnrollments, Reply::json(200, jsonOf(R"({"enrollments":[
        {"id":"e1","created_at":"t","device_label":"Phone","key_custody":"operator_held"}]})")));
    // This entry's created_at is "t", which is no date. The member has to be there, as a later
    // test shows, but with a single entry it need not read as a time.
    const auto one =
        async::waitFor(enrollment.adoptMintedSession("ann.test", hostUrl(), std::nullopt, "tok"));
    EXPECT_EQ(one.deviceLabel, "Phone");
    EXPECT_EQ(one.keyCustody, "operator_held");
}

TEST_F(EnrollmentTest, AdoptionChecksThePinAgainstThePublishedRoot) {
    const auto minted = endpoints.addEnrollment("ann.test", "Phone");
    const auto pin = key32(7);
    crypto::PeerRootStore pins({mem, {}, clock});

    // The pin is made of sevens and the host publishes eights: both are well formed, so only the
    // comparison can fail.
    mls.roots["ann.test"] = crypto::base64UrlEncode(key32(8));
    const EnrollFailure f = failure<EnrollFailure>(
        enrollment.adoptMintedSession("ann.test", hostUrl(), pin, minted.token));
    EXPECT_TRUE(f.as<EnrollRootPinMismatch>());
    EXPECT_EQ(enrollFailureMessage(f).rfind("This pairing link does not match", 0), 0u);
    EXPECT_TRUE(mem->entries().empty());
    // The pin is checked first. On a mismatch the token is not sent to the host for the list, and
    // nothing is stored.
    EXPECT_TRUE(host.requests("GET", kEnrollments).empty());
    EXPECT_EQ(logs.count("root pin mismatch for ann.test on 127.0.0.1 — refusing adoption"), 1);

    // A root that matches, or none to be had, stores the pin and goes on.
    const std::string good = crypto::base64UrlEncode(pin);
    // The first two texts are the pinned key, once with a padding sign that is tolerated. The
    // third stands for a 404. The last three do not read as a root: 31 bytes, 33 bytes, and 32
    // bytes in the standard alphabet, where 0xfb gives "+" and "/". Had they been read they would
    // differ from the pin and stop the adoption; unread, they count as no root at all.
    for (const std::optional<std::string>& published :
         {std::optional<std::string>(good), std::optional<std::string>(good + "="),
          std::optional<std::string>(),
          std::optional<std::string>(crypto::base64UrlEncode(std::vector<uint8_t>(31, 7))),
          std::optional<std::string>(crypto::base64UrlEncode(std::vector<uint8_t>(33, 7))),
          std::optional<std::string>(crypto::base64Encode(std::vector<uint8_t>(32, 0xfb)))}) {
        // A fresh store each time, so the pin found below was stored by this round and not by an
        // earlier one.
        mem = std::make_shared<MemoryKeyValueStore>();
        EnrollmentApi api({mem, clock});
        if (published) {
            mls.roots["ann.test"] = *published;
        } else {
            mls.roots.erase("ann.test");
        }
        const auto session =
            async::waitFor(api.adoptMintedSession("ann.test", hostUrl(), pin, minted.token));
        // The list comes from the fake's own handler here, and its only enrollment is the minted
        // one.
        EXPECT_EQ(session.enrollmentId, minted.id);
        auto stored = async::waitFor(crypto::PeerRootStore({mem, {}, clock}).load("ann.test"));
        ASSERT_TRUE(stored) << published.value_or("404");
        EXPECT_EQ(stored->key, pin);
        // The source records that the key came with the pairing link and not from the host,
        // whichever of the six answers was given.
        EXPECT_EQ(stored->source, crypto::RootPinSource::pairingUri);
    }
}

TEST_F(EnrollmentTest, AdoptionFailuresAreEnrollFailures) {
    struct Case {
        Reply reply;
        std::string text;
    };
    // The same 409 that enrolling turns into EnrollRootKeyMismatch stays a plain rejection here.
    // Having no message of its own, it shows the raw body.
    const Case cases[] = {
        {Reply::json(200, jsonOf(R"({"enrollments":[]})")),
         "EnrollMalformedResponse: token authenticated but no enrollment listed"},
        {Reply::json(200, jsonOf(R"({"enrollments":[{"id":"e"}]})")),
         "EnrollMalformedResponse: missing key \"created_at\""},
        {Reply::bytes(200, "nope"), "EnrollMalformedResponse: the answer is not JSON"},
        {Reply::json(401, jsonOf(R"({"error":{"code":"unauthorized","message":"m"}})")),
         "EnrollRejected(401, unauthorized): m"},
        {Reply::json(409, jsonOf(R"({"error":{"code":"root_key_mismatch"}})")),
         "EnrollRejected(409, root_key_mismatch): {\"error\":{\"code\":\"root_key_mismatch\"}}"},
    };
    for (const auto& c : cases) {
        host.on("GET", kEnrollments, c.reply);
        const EnrollFailure f = failure<EnrollFailure>(
            enrollment.adoptMintedSession("ann.test", hostUrl(), std::nullopt, "tok"));
        EXPECT_EQ(std::string(f.what()), c.text);
    }
    const EnrollFailure gone = failure<EnrollFailure>(
        enrollment.adoptMintedSession("ann.test", closedUrl(), std::nullopt, "tok"));
    EXPECT_TRUE(gone.as<EnrollTransportFailure>());
    // Searches for a part of a line, so it would find the token itself and also any log line with
    // the word "token" in it.
    EXPECT_EQ(logs.count("tok"), 0);
}

TEST_F(EnrollmentTest, APublishedRootIsExactly32BytesOfUrlSafeBase64) {
    // The name contains a slash on purpose: it has to travel as one escaped segment, or the host
    // would see a longer path and another name.
    const auto fetch = [&] {
        return async::waitFor(enrollment.fetchPublishedRoot(hostUrl("/x"), "ann/test"));
    };
    mls.roots["ann/test"] = crypto::base64UrlEncode(key32(3));
    EXPECT_EQ(fetch(), key32(3));
    EXPECT_EQ(host.last().path, "/v1/endpoints/velmarins/ann%2Ftest/root-key");
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
    // Prefixing an "A" to the 43 characters of a key makes 44, which decode to 33 bytes, so this
    // fails by length just like the entry before it.
    for (const std::string& bad :
         {crypto::base64UrlEncode(std::vector<uint8_t>(31, 3)),
          crypto::base64UrlEncode(std::vector<uint8_t>(33, 3)),
          std::string("A") + crypto::base64UrlEncode(key32(3)), std::string("not base64!")}) {
        mls.roots["ann/test"] = bad;
        EXPECT_EQ(fetch(), std::nullopt) << bad;
    }
    // An error status, an unreachable host and a name that cannot be a path segment all give an
    // empty optional and no exception. That is why adoption can treat them alike as "no root to be
    // had" and go on.
    host.on("GET", kRootKey, Reply::json(500, jsonOf(R"({"root_public_key":"x"})")));
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(async::waitFor(enrollment.fetchPublishedRoot(closedUrl(), "a")), std::nullopt);
    EXPECT_EQ(async::waitFor(enrollment.fetchPublishedRoot(hostUrl(), "..")), std::nullopt);
}
