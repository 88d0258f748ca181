// The account server's token client against the fake, the reader of its
// token answers, and the shared device sign-on slot.
#include <gtest/gtest.h>

#include "app/data/api/account_server_client.h"
#include "app/services/identity/hub_auth_api.h"
#include "app/services/identity/shared_device_sso.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "toolkit/json/base64.h"

using namespace velmarin;
using namespace velmarin::identity;
using namespace velmarin::identity::testing;
using jsonkit::Value;
using test::Reply;
using namespace std::chrono_literals;

namespace {

// IdentityFixture is a base class, so the fake server and the clock exist before `api` is
// initialised from issuer() and `clock`. gtest builds a new object for each TEST_F, so a reply set
// with on() in one test does not reach the next.
struct HubAuthTest : IdentityFixture, ::testing::Test {
    HubAuthApi api{issuer(), clock};
};

// Makes one JWT part from plain text, so that the reader cases below can state their payloads as
// readable JSON.
std::string b64(const std::string& text) {
    return jsonkit::base64UrlEncode(jsonkit::Bytes(text.begin(), text.end()));
}

test::Pairs formOf(const test::RecordedRequest& r) {
    return r.form();
}

}  // namespace

TEST_F(HubAuthTest, RefreshSendsItsFormAndReadsTheAnswer) {
    const std::string refresh = server.issue()["refresh_token"].get<std::string>();
    // Taken from the fake clock, which this test does not advance. That is why the expiry below
    // can be compared exactly, as `before` plus 3600 s, without a tolerance.
    const auto before = clock->now();
    const HubTokenResponse answer = wait(api.refresh(refresh));
    // Compares the whole form, so a field too many fails the test just as a missing one does.
    EXPECT_EQ(formOf(account.host.last()), (test::Pairs{{"grant_type", "refresh_token"},
                                                        {"refresh_token", refresh},
                                                        {"client_id", "chat-mobile"}}));
    EXPECT_EQ(*account.host.last().header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(account.host.last().path, "/token");
    EXPECT_EQ(answer.subject, "acct-ann");
    EXPECT_EQ(answer.tokens.accessToken, server.accessToken);
    EXPECT_EQ(answer.tokens.accessExpiresAt.toSystemTime(), before + 3600s);
    // A refresh answer from the fake has no id token, and the reader accepts that. The identity
    // service counts on this case and keeps the id token it already holds.
    EXPECT_FALSE(answer.idToken);
    // The refresh token was used up.
    try {
        wait(api.refresh(refresh));
        ADD_FAILURE() << "refreshed twice";
    } catch (const InvalidGrant& e) {
        // what() wraps the server's description in the type name, while detail() gives the bare
        // description.
        EXPECT_EQ(std::string(e.what()), "InvalidGrant(refresh token unknown)");
    }
}

// Sorts failed answers into three kinds. A 400 or 401 whose JSON object says invalid_grant becomes
// InvalidGrant, with the description when that is text. Other refusals become AccountClientError
// with their status, even a 403 that says invalid_grant. A 200 whose body is missing or not an
// object is a FormatError.
TEST_F(HubAuthTest, RefusalsAndOtherFailures) {
    struct Case {
        const char* name;
        Reply reply;
        std::string invalidGrant;   // the text form, when it is one
        std::optional<int> status;  // else: an AccountClientError with this status
        bool format = false;        // else: a body that does not read
    };
    const Case cases[] = {
        {"400 with a description",
         Reply::bytes(400, R"({"error":"invalid_grant","error_description":"revoked"})"),
         "InvalidGrant(revoked)", std::nullopt},
        {"401 without one", Reply::bytes(401, R"({"error":"invalid_grant"})"), "InvalidGrant",
         std::nullopt},
        {"a description that is not text",
         Reply::bytes(400, R"({"error":"invalid_grant","error_description":7})"), "InvalidGrant",
         std::nullopt},
        {"403", Reply::bytes(403, R"({"error":"invalid_grant"})"), "", 403},
        {"400 with another error", Reply::bytes(400, R"({"error":"invalid_request"})"), "", 400},
        {"400 that is not JSON", Reply::bytes(400, "<html>", "text/html"), "", 400},
        {"400 with an array", Reply::bytes(400, R"(["invalid_grant"])"), "", 400},
        {"500", Reply::status(500), "", 500},
        {"200 without a body", Reply::status(200), "", std::nullopt, true},
        {"200 with an array", Reply::bytes(200, "[]"), "", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The canned reply replaces that of the previous case and answers whatever the form holds,
        // so the token "r" need not be known to the fake.
        account.host.on("POST", "/token", c.reply);
        try {
            wait(api.refresh("r"));
            ADD_FAILURE() << "no error";
        } catch (const InvalidGrant& e) {
            // For cases that expect another kind, invalidGrant is empty. An InvalidGrant thrown by
            // mistake then fails here, because its text holds at least the type name.
            EXPECT_EQ(std::string(e.what()), c.invalidGrant);
        } catch (const data::AccountClientError& e) {
            EXPECT_TRUE(c.invalidGrant.empty());
            // The two format cases carry no status, so an error that reports a 200 here would not
            // pass for a FormatError.
            EXPECT_EQ(e.status(), c.status);
        } catch (const jsonkit::FormatError&) {
            EXPECT_TRUE(c.format);
        }
    }
}

TEST_F(HubAuthTest, TheDeviceSignOnExchange) {
    // Any number of trailing slashes gives the same audience.
    const auto slashed = *net::Url::parse(account.baseUrl() + "//");
    // The issuer passed here ends in two slashes, while the audience expected in the form is
    // baseUrl() without them.
    const HubTokenResponse answer =
        wait(api.exchangeDeviceSso(server.deviceSecret, "id.t.k", slashed));
    EXPECT_EQ(answer.subject, "acct-ann");
    // Unlike the refresh answer, this one does bring an id token.
    EXPECT_TRUE(answer.idToken);
    // In this token exchange the id token is the subject and the device secret is the actor. Each
    // goes with its own type URN, so a token and its type have to be changed together.
    EXPECT_EQ(formOf(account.host.last()),
              (test::Pairs{{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                           {"audience", account.baseUrl()},
                           {"subject_token", "id.t.k"},
                           {"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"},
                           {"actor_token", server.deviceSecret},
                           {"actor_token_type", "urn:openid:params:token-type:device-secret"},
                           {"client_id", "chat-mobile"},
                           {"scope", "openid profile email offline_access"}}));
    try {
        // A secret the fake does not know is refused with the same exception type as a used-up
        // refresh token, so callers can handle both alike.
        wait(api.exchangeDeviceSso("another secret", "id.t.k", issuer()));
        ADD_FAILURE() << "exchanged";
    } catch (const InvalidGrant& e) {
        EXPECT_EQ(e.detail(), "device secret unknown");
    }
}

// logout() has to complete normally whatever the server does. wait() would rethrow a failed
// future, so the bare calls below are checks in themselves.
TEST_F(HubAuthTest, RevocationIgnoresEveryFailure) {
    wait(api.logout("rt-1"));
    EXPECT_EQ(formOf(account.host.last()), (test::Pairs{{"token", "rt-1"},
                                                        {"token_type_hint", "refresh_token"},
                                                        {"client_id", "chat-mobile"}}));
    EXPECT_EQ(account.host.last().path, "/revoke");
    EXPECT_EQ(server.revoked, std::vector<std::string>{"rt-1"});
    // First an HTTP error, then a connection that breaks without an answer: the two ways a
    // revocation can fail on the wire.
    account.host.on("POST", "/revoke", Reply::status(500));
    wait(api.logout("rt-2"));
    account.host.on("POST", "/revoke", Reply::reset());
    wait(api.logout("rt-3"));
    // Three calls gave three requests, so the failed ones were really sent and were not repeated.
    EXPECT_EQ(account.host.requests("POST", "/revoke").size(), 3u);
}

TEST(HubTokenResponseReader, Fields) {
    // This is 2026-01-01T00:00:00Z in microseconds. The expected expiries count from it:
    // expires_in 3600 gives 01:00:00 and refresh_expires_in 60 gives 00:01:00.
    const auto now = jsonkit::DateTime::fromUnixMicros(1'767'225'600'000'000);
    // Just the middle part is real base64url JSON. The reader still takes the subject from it, so
    // it checks neither the header nor the signature.
    const std::string jwt = "h." + b64(R"({"sub":"from-jwt"})") + ".s";
    // Opens the object with both tokens and closes it after `members`. That text must therefore be
    // empty or begin with a comma.
    auto with = [&](const std::string& members) {
        return R"({"access_token":")" + jwt + R"(","refresh_token":"r")" + members + "}";
    };
    struct Case {
        const char* name;
        std::string body;
        std::string subject;  // empty: fails with `error` (any message when empty too)
        std::string error;
        std::optional<std::string> accessExpiry = std::nullopt;
        std::optional<std::string> refreshExpiry = std::nullopt;
    };
    // The subject comes from sub, then user_id, then the sub inside the access token.
    // refresh_expires_in wins over refresh_expires_at: with both given, the result is one minute
    // after `now` and not 2030. A member of the wrong type fails the whole read and does not fall
    // back, so "sub":5 is refused although the token holds a usable sub.
    const Case cases[] = {
        {"subject from the access token", with(R"(,"expires_in":3600)"), "from-jwt", "",
         "2026-01-01T01:00:00.000Z", std::nullopt},
        {"sub first", with(R"(,"expires_in":1,"sub":"s","user_id":"u")"), "s", "",
         "2026-01-01T00:00:01.000Z"},
        {"then user_id", with(R"(,"expires_in":1,"user_id":"u")"), "u", "",
         "2026-01-01T00:00:01.000Z"},
        {"access_expires_at kept", with(R"(,"access_expires_at":"2030-05-01T10:00:00Z")"),
         "from-jwt", "", "2030-05-01T10:00:00.000Z"},
        {"refresh expiries",
         with(
             R"(,"expires_in":1,"refresh_expires_in":60,"refresh_expires_at":"2030-01-01T00:00:00Z")"),
         "from-jwt", "", "2026-01-01T00:00:01.000Z", "2026-01-01T00:01:00.000Z"},
        {"refresh_expires_at",
         with(R"(,"expires_in":1,"refresh_expires_at":"2030-01-01T00:00:00Z")"), "from-jwt", "",
         "2026-01-01T00:00:01.000Z", "2030-01-01T00:00:00.000Z"},
        {"neither expiry", with(""), "", ""},
        {"expires_in as text", with(R"(,"expires_in":"60")"), "", ""},
        {"an access expiry that does not read", with(R"(,"access_expires_at":"soon")"), "", ""},
        {"a refresh expiry that is a number", with(R"(,"expires_in":1,"refresh_expires_at":5)"), "",
         ""},
        {"no refresh token", R"({"access_token":"a","expires_in":1,"sub":"s"})", "", ""},
        {"a sub that is a number", with(R"(,"expires_in":1,"sub":5)"), "", ""},
        {"an id token that is a number", with(R"(,"expires_in":1,"sub":"s","id_token":5)"), "", ""},
        {"an access token of two parts",
         R"({"access_token":"a.b","refresh_token":"r","expires_in":1})", "",
         "access_token is not a JWT"},
        {"a payload that is an array",
         R"({"access_token":"a.)" + b64("[]") + R"(.c","refresh_token":"r","expires_in":1})", "",
         "JWT payload is not an object"},
        {"an empty sub in the payload",
         R"({"access_token":"a.)" + b64(R"({"sub":""})") +
             R"(.c","refresh_token":"r","expires_in":1})",
         "", "JWT payload missing sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty subject marks a case that must throw. A valid answer cannot need that value,
        // since an empty sub is itself refused.
        if (c.subject.empty()) {
            try {
                (void)readHubTokenResponse(c.body, now);
                ADD_FAILURE() << "read";
            } catch (const std::runtime_error& e) {
                // Without an expected text, any std::runtime_error will do. Texts are compared
                // just for the errors about the access token itself.
                if (!c.error.empty()) {
                    EXPECT_EQ(std::string(e.what()), c.error);
                }
            }
            continue;
        }
        const auto read = readHubTokenResponse(c.body, now);
        EXPECT_EQ(read.subject, c.subject);
        // accessExpiry is dereferenced unchecked, so a case that names a subject must also give
        // this value.
        EXPECT_EQ(read.tokens.accessExpiresAt.toIso8601(), *c.accessExpiry);
        // Both sides are optionals, so a refresh expiry that appears where none was sent fails as
        // well.
        EXPECT_EQ(read.tokens.refreshExpiresAt
                      ? std::optional(read.tokens.refreshExpiresAt->toIso8601())
                      : std::nullopt,
                  c.refreshExpiry);
    }
}

namespace {

// A platform slot kept in memory, that can be told to fail.
class MemorySlot : public SharedSlot {
public:
    std::optional<std::string> text;
    // While this is set, calls return a failed future and do not throw, and `text` keeps its last
    // value.
    bool fails = false;
    async::Future<std::optional<std::string>> read() override {
        if (fails)
            return async::Future<std::optional<std::string>>::failedWith(
                std::runtime_error("slot"));
        return async::Future<std::optional<std::string>>::ready(text);
    }
    async::Future<void> write(std::string t) override {
        if (fails) return async::Future<void>::failedWith(std::runtime_error("slot"));
        text = std::move(t);
        return async::Future<void>::ready();
    }
    async::Future<void> remove() override {
        if (fails) return async::Future<void>::failedWith(std::runtime_error("slot"));
        text.reset();
        return async::Future<void>::ready();
    }
};

// The initialiser goes by position: issuer, subject, device secret, id token, writer, time
// written. The encoded text in RecordCodec shows the same order.
DeviceSsoItem item() {
    return {"https://accounts.example",
            "s1",
            "ds-1",
            "id.t.k",
            "chat",
            *jsonkit::DateTime::parse("2026-03-04T05:06:07Z")};
}

}  // namespace

// Pins the stored text to the letter, including member order and the milliseconds: 05:06:07Z is
// written as 05:06:07.000Z. A change in the encoder that still decodes would fail here.
TEST(SharedDeviceSso, RecordCodec) {
    EXPECT_EQ(
        item().encode(),
        R"({"v":1,"iss":"https://accounts.example","sub":"s1","device_secret":"ds-1",)"
        R"("id_token":"id.t.k","written_by":"chat","written_at":"2026-03-04T05:06:07.000Z"})");
    const auto back = DeviceSsoItem::decode(item().encode());
    ASSERT_TRUE(back);
    // Comparing the encoded texts covers all the fields at once, as each of them is part of the
    // text.
    EXPECT_EQ(back->encode(), item().encode());

    // Has neither version, issuer nor closing brace, so that a case can vary the start and append
    // members at the end.
    const std::string rest = R"(,"sub":"s1","device_secret":"ds-1","id_token":"t")";
    struct Case {
        const char* name;
        std::optional<std::string> text;
        bool reads;
        // These defaults are what a record without the two members decodes to: an empty writer and
        // the Unix epoch.
        std::string writtenBy = "";
        std::string writtenAt = "1970-01-01T00:00:00.000Z";
    };
    // A record reads when v is 1 and the subject and device secret are not empty; the issuer may
    // be empty. A date that does not parse falls back to the epoch, but a writer of the wrong type
    // rejects the record. Offsets are turned into UTC: 03:04:05+01:00 becomes 02:04:05Z.
    const Case cases[] = {
        {"none", std::nullopt, false},
        {"not JSON", "{", false},
        {"an array", "[]", false},
        {"version 2", R"({"v":2,"iss":"i")" + rest + "}", false},
        {"no version", R"({"iss":"i")" + rest + "}", false},
        {"an empty device secret",
         R"({"v":1,"iss":"i","sub":"s1","device_secret":"","id_token":"t"})", false},
        {"an empty subject", R"({"v":1,"iss":"i","sub":"","device_secret":"d","id_token":"t"})",
         false},
        {"an issuer that is a number", R"({"v":1,"iss":1)" + rest + "}", false},
        {"a writer that is a number", R"({"v":1,"iss":"i")" + rest + R"(,"written_by":1})", false},
        {"an empty issuer, no writer, no date", R"({"v":1,"iss":"")" + rest + "}", true},
        {"a date that does not read", R"({"v":1,"iss":"i")" + rest + R"(,"written_at":"x"})", true},
        {"with writer and date",
         R"({"v":1,"iss":"i")" + rest +
             R"(,"written_by":"pro","written_at":"2026-01-02T03:04:05+01:00"})",
         true, "pro", "2026-01-02T02:04:05.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read =
            DeviceSsoItem::decode(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
        // An ASSERT leaves the whole test, so the cases after a mismatch do not run. It has to
        // come before `read` is dereferenced.
        ASSERT_EQ(read.has_value(), c.reads);
        if (!read) continue;
        EXPECT_EQ(read->writtenBy, c.writtenBy);
        EXPECT_EQ(read->writtenAt.toIso8601(), c.writtenAt);
    }
}

TEST(SharedDeviceSso, SlotChecks) {
    auto slot = std::make_shared<MemorySlot>();
    SharedDeviceSso sso(slot);
    async::waitFor(sso.write(item()));
    // issuerText drops the trailing slashes, which gives exactly the issuer stored by item().
    const std::string iss = issuerText(*net::Url::parse("https://accounts.example///"));
    EXPECT_TRUE(async::waitFor(sso.read(iss, std::nullopt)));
    // With no subject given, the issuer alone decides. A given subject must match the stored one
    // as well.
    EXPECT_TRUE(async::waitFor(sso.read(iss, "s1")));
    EXPECT_FALSE(async::waitFor(sso.read(iss, "s2")));
    // read() compares the issuer as plain text, so one trailing slash is enough to miss. Callers
    // have to pass it through issuerText first.
    EXPECT_FALSE(async::waitFor(sso.read("https://accounts.example/", std::nullopt)));
    EXPECT_FALSE(async::waitFor(sso.read("https://other.example", std::nullopt)));

    // Only the record with the same device secret is removed.
    EXPECT_FALSE(async::waitFor(sso.deleteIfStill("ds-2")));
    EXPECT_TRUE(slot->text);
    EXPECT_TRUE(async::waitFor(sso.deleteIfStill("ds-1")));
    EXPECT_FALSE(slot->text);

    // A slot that fails never fails the caller.
    async::waitFor(sso.write(item()));
    // The slot still holds a record that matches both calls below, so their empty results come
    // from the failure and not from a mismatch.
    slot->fails = true;
    EXPECT_FALSE(async::waitFor(sso.read(iss, std::nullopt)));
    EXPECT_FALSE(async::waitFor(sso.deleteIfStill("ds-1")));
    // write() and remove() have no result to look at; waitFor would throw here if the slot's error
    // got through.
    async::waitFor(sso.write(item()));
    async::waitFor(sso.remove());

    // The desktop has no slot.
    auto desktop = SharedDeviceSso::platform();
    // The write is accepted and dropped, so callers need no special case for a platform without a
    // slot.
    async::waitFor(desktop->write(item()));
    EXPECT_FALSE(async::waitFor(desktop->read(iss, std::nullopt)));
    EXPECT_FALSE(async::waitFor(desktop->deleteIfStill("ds-1")));
}
