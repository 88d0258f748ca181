/*
 * Checks how sessions, accounts and tokens are read from JSON, written back and printed. Tests
 * parse a text, look at the defaults and derived values, then compare the written form key by key
 * or as a whole. Account identity gets its own cases, since equality and matching give different
 * answers for unknown accounts. The last test prints the objects that hold tokens and searches the
 * text for a marker placed in the secret values.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/models/session.h"
#include "helpers.h"

namespace velmarin::models {
namespace {

using jsonkit::Value;
using jsonkit::write;
using test::json;

// Leaves out key_custody and the account fields, so reading it exercises the defaults. The token
// carries the marker SECRET that the last test looks for.
constexpr const char* kSession =
    R"({"enrollment_id":"e1","velmarin":"alice.example","token":"SECRET-BEARER","operator_base_url":"https://op.example",)"
    R"("device_label":"Laptop","created_at":"2024-01-01T00:00:00Z"})";

// Uses the type's stream operator, so the tests see the same text a log line would.
template <typename T>
std::string textOf(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

TEST(Session, ReadsDefaultsAndWritesTheKeyringForm) {
    auto s = Session::fromJson(json(kSession));
    // Without key_custody the session counts as client-held, and toJson() then writes that default
    // out explicitly.
    EXPECT_TRUE(s.isClientHeld());
    EXPECT_TRUE(s.account.isUnknown());
    EXPECT_EQ(
        write(s.toJson()),
        R"({"enrollment_id":"e1","velmarin":"alice.example","token":"SECRET-BEARER",)"
        R"("operator_base_url":"https://op.example","device_label":"Laptop",)"
        R"("created_at":"2024-01-01T00:00:00.000Z","key_custody":"client_held","account_kind":"unknown"})");

    auto map = json(kSession);
    map["key_custody"] = "operator_held";
    map["account_kind"] = "none";
    // A subject only has meaning for a known account. With kind none it is dropped on reading and
    // not written again.
    map["account_sub"] = "ignored";
    auto held = Session::fromJson(map);
    EXPECT_FALSE(held.isClientHeld());
    auto written = held.toJson();
    EXPECT_EQ(written["key_custody"], "operator_held");
    EXPECT_EQ(written["account_kind"], "none");
    EXPECT_FALSE(written.contains("account_sub"));

    // withAccount() returns a session with the account replaced and the enrollment id carried
    // over.
    auto linked = held.withAccount(KnownAccount{"sub-1"});
    EXPECT_EQ(linked.toJson()["account_sub"], "sub-1");
    EXPECT_EQ(linked.enrollmentId, "e1");

    for (const char* key : {"enrollment_id", "velmarin", "token", "operator_base_url",
                            "device_label", "created_at"}) {
        auto bad = json(kSession);
        // The same map serves both checks: first the key is missing, then it returns with a number
        // where a string is needed. Both must give a TypeError.
        bad.erase(key);
        EXPECT_THROW(Session::fromJson(bad), jsonkit::TypeError) << key;
        bad[key] = 1;
        EXPECT_THROW(Session::fromJson(bad), jsonkit::TypeError) << key;
    }
    auto badTime = json(kSession);
    // A string of the right type that is not a time raises FormatError instead, so the two
    // failures can be told apart.
    badTime["created_at"] = "Monday";
    EXPECT_THROW(Session::fromJson(badTime), jsonkit::FormatError);
}

TEST(SessionAccount, ReadingEqualityAndMatching) {
    struct Case {
        const char* map;
        const char* text;
        const char* written;
    };
    // A known account needs its subject; without one it reads as unknown, as do a missing and an
    // unrecognised kind. The written form holds what was understood, not what was received.
    const Case cases[] = {
        {R"({"account_kind":"known","account_sub":"s"})", "KnownAccount(s)",
         R"({"account_kind":"known","account_sub":"s"})"},
        {R"({"account_kind":"known"})", "UnknownAccount()", R"({"account_kind":"unknown"})"},
        {R"({"account_kind":"none","account_sub":"s"})", "NoAccount()",
         R"({"account_kind":"none"})"},
        {R"({})", "UnknownAccount()", R"({"account_kind":"unknown"})"},
        {R"({"account_kind":"other"})", "UnknownAccount()", R"({"account_kind":"unknown"})"},
    };
    for (const auto& c : cases) {
        auto a = SessionAccount::fromJson(json(c.map));
        EXPECT_EQ(a.toString(), c.text) << c.map;
        EXPECT_EQ(write(a.toJson()), c.written) << c.map;
    }
    SessionAccount u1 = UnknownAccount{}, u2 = UnknownAccount{};
    EXPECT_EQ(u1, u2);
    // Two unknown accounts are equal as values but do not match, because nothing shows that they
    // are the same account. Code deciding whether accounts belong together needs matches(), not
    // ==.
    EXPECT_FALSE(u1.matches(u2));
    // Equal values must hash alike for unordered containers to work.
    EXPECT_EQ(std::hash<SessionAccount>()(u1), std::hash<SessionAccount>()(u2));
    EXPECT_TRUE(SessionAccount(NoAccount{}).matches(NoAccount{}));
    EXPECT_TRUE(SessionAccount(KnownAccount{"a"}).matches(KnownAccount{"a"}));
    EXPECT_FALSE(SessionAccount(KnownAccount{"a"}).matches(KnownAccount{"b"}));
    EXPECT_FALSE(SessionAccount(KnownAccount{"a"}).matches(NoAccount{}));
}

TEST(Account, OwnedHostsProfileAndTokens) {
    auto owned = OwnedVelmarin::fromJson(
        json(R"({"velmarin":"alice.example","enrolled_at":"2024-01-01T00:00:00Z"})"));
    EXPECT_EQ(owned.resolvedOperatorBaseUrl(), "https://alice.example");
    EXPECT_EQ(
        write(owned.toJson()),
        R"({"velmarin":"alice.example","operator_base_url":null,"enrolled_at":"2024-01-01T00:00:00.000Z"})");
    auto withUrl = OwnedVelmarin::fromJson(json(
        R"({"velmarin":"a","operator_base_url":"https://op","enrolled_at":"2024-01-01T00:00:00Z"})"));
    EXPECT_EQ(withUrl.resolvedOperatorBaseUrl(), "https://op");

    // The fields are filled by position, so reordering the struct's members would break this line
    // or change its meaning.
    AccountProfile profile{"u1", "", std::nullopt, "av", {owned}, owned.enrolledAt};
    EXPECT_EQ(write(profile.toJson()),
              R"({"user_id":"u1","email":"","display_name":null,"avatar_id":"av","velmarins":[)" +
                  write(owned.toJson()) + R"(],"fetched_at":"2024-01-01T00:00:00.000Z"})");

    auto tokens = Tokens::fromJson(json(
        R"({"access_token":"AT","refresh_token":"RT","access_expires_at":"2024-01-01T00:00:00Z","refresh_expires_at":null})"));
    // A null expiry reads as absent, and the key is then left out when written, unlike
    // operator_base_url and display_name, which are written as null.
    EXPECT_FALSE(tokens.refreshExpiresAt);
    EXPECT_EQ(
        write(tokens.toJson()),
        R"({"access_token":"AT","refresh_token":"RT","access_expires_at":"2024-01-01T00:00:00.000Z"})");

    auto session = AccountSession::fromJson(json(
        R"({"user_id":"u1","tokens":{"access_token":"AT","refresh_token":"RT","access_expires_at":"2024-01-01T00:00:00Z",)"
        R"("refresh_expires_at":"2024-02-01T00:00:00Z"},"id_token":"IDT"})"));
    EXPECT_EQ(session.tokens.refreshExpiresAt->toIso8601(), "2024-02-01T00:00:00.000Z");
    // The id token must survive a full write and read.
    EXPECT_EQ(AccountSession::fromJson(session.toJson()).idToken, "IDT");
    EXPECT_THROW(AccountSession::fromJson(json(R"({"user_id":"u1","tokens":"AT"})")),
                 jsonkit::TypeError);
}

TEST(SecretsStayOutOfTextForms, SessionsAndTokens) {
    auto session = Session::fromJson(json(kSession));
    auto account = AccountSession::fromJson(
        json(R"({"user_id":"u1","tokens":{"access_token":"SECRET-AT","refresh_token":"SECRET-RT",)"
             R"("access_expires_at":"2024-01-01T00:00:00Z"},"id_token":"SECRET-ID"})"));
    // The tokens are printed on their own as well, since they have a stream operator that can be
    // used without the session around them.
    for (const std::string& text : {textOf(session), textOf(account), textOf(account.tokens)}) {
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
    // Makes sure the session text still says something useful; an empty string would pass the loop
    // above.
    EXPECT_NE(textOf(session).find("alice.example"), std::string::npos);
}

}  // namespace
}  // namespace velmarin::models
