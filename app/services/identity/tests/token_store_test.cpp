// The account sessions in the keyring: the index, the legacy single
// session, damaged values, and changes that overlap.
#include "app/services/identity/token_store.h"

#include <gtest/gtest.h>

#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

using namespace velmarin;
using namespace velmarin::identity;
using async::waitFor;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

// Tokens are derived from the subject, so sessions of different accounts never look alike, and the
// fixed expiry keeps their text the same on every run.
models::AccountSession session(const std::string& subject, bool withIdToken = true) {
    models::AccountSession s;
    s.userId = subject;
    s.tokens.accessToken = "at-" + subject;
    s.tokens.refreshToken = "rt-" + subject;
    s.tokens.accessExpiresAt = *jsonkit::DateTime::parse("2026-01-01T01:00:00Z");
    if (withIdToken) s.idToken = "id-" + subject;
    return s;
}

// The text the store itself would write, used to plant entries in the keyring.
std::string stored(const std::string& subject, bool withIdToken = true) {
    return encodeAccountSession(session(subject, withIdToken));
}

// `keyring` has to be declared before `store`, because members are initialized in that order and
// the store takes the pointer. Assigning a new keyring later redirects index() but leaves `store`
// on the first one.
struct TokenStoreTest : ::testing::Test {
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    TokenStore store{keyring};

    // Looks at the raw entries and not through the store, so checking the index cannot itself set
    // off an adoption of the legacy entry.
    std::string index() const {
        auto it = keyring->entries().find("velmarin_accounts.v1");
        return it == keyring->entries().end() ? "(none)" : it->second;
    }
    // Goes through read(), so it also needs the session itself to be readable, not just an active
    // subject in the index.
    std::optional<std::string> activeSubject() {
        auto s = waitFor(store.read());
        return s ? std::optional(s->userId) : std::nullopt;
    }
};

}  // namespace

TEST_F(TokenStoreTest, StoredForms) {
    // The stored text is pinned byte for byte, key order included. Times are written in UTC with
    // milliseconds.
    EXPECT_EQ(stored("s1"),
              R"({"user_id":"s1","tokens":{"access_token":"at-s1","refresh_token":"rt-s1",)"
              R"("access_expires_at":"2026-01-01T01:00:00.000Z"},"id_token":"id-s1"})");
    auto withRefreshExpiry = session("s1", false);
    // Midnight of 1 February at +01:00 is 23:00 on 31 January in UTC, so this shows the conversion
    // and not just the format.
    withRefreshExpiry.tokens.refreshExpiresAt =
        *jsonkit::DateTime::parse("2026-02-01T00:00:00+01:00");
    EXPECT_EQ(encodeAccountSession(withRefreshExpiry),
              R"({"user_id":"s1","tokens":{"access_token":"at-s1","refresh_token":"rt-s1",)"
              R"("access_expires_at":"2026-01-01T01:00:00.000Z",)"
              R"("refresh_expires_at":"2026-01-31T23:00:00.000Z"}})");
    // An absent active account is written as null, because decoding requires the key; an absent id
    // token or refresh expiry is left out altogether.
    EXPECT_EQ((AccountIndex{std::nullopt, {"a"}}).encode(), R"({"active":null,"accounts":["a"]})");
    EXPECT_EQ((AccountIndex{"a", {"a", "b"}}).encode(), R"({"active":"a","accounts":["a","b"]})");
}

TEST_F(TokenStoreTest, AFreshKeyringHoldsNothingAndWritesNothing) {
    EXPECT_EQ(waitFor(store.read()), std::nullopt);
    EXPECT_EQ(waitFor(store.activeAccount()), std::nullopt);
    // Without an active account clear() stops before it changes anything, and activate() refuses a
    // subject that is not listed. The empty keyring at the end shows that neither left an index
    // behind.
    waitFor(store.clear());
    EXPECT_FALSE(waitFor(store.activate("a")));
    EXPECT_TRUE(keyring->entries().empty());
}

TEST_F(TokenStoreTest, WriteClearAndActivate) {
    waitFor(store.write(session("A")));
    // Each write makes its account the active one and appends it if it is new, so B is active and
    // A stays first in the list.
    waitFor(store.write(session("B", false)));
    EXPECT_EQ(index(), R"({"active":"B","accounts":["A","B"]})");
    // B again: the index is not written again.
    const int indexWrites = keyring->calls(Op::write, "velmarin_accounts.v1");
    waitFor(store.write(session("B", false)));
    EXPECT_EQ(keyring->calls(Op::write, "velmarin_accounts.v1"), indexWrites);
    // Without an id token, none is stored or read back.
    EXPECT_EQ(keyring->entries().at("velmarin_account_session.B").find("id_token"),
              std::string::npos);
    EXPECT_EQ(waitFor(store.read())->idToken, std::nullopt);

    EXPECT_TRUE(waitFor(store.activate("A")));
    EXPECT_EQ(index(), R"({"active":"A","accounts":["A","B"]})");
    // Only the active account A is removed. B stays listed but is not promoted, so nothing is
    // active until activate() is called.
    waitFor(store.clear());
    EXPECT_FALSE(keyring->contains("velmarin_account_session.A"));
    EXPECT_EQ(index(), R"({"active":null,"accounts":["B"]})");
    EXPECT_EQ(waitFor(store.read()), std::nullopt);
    EXPECT_FALSE(waitFor(store.activate("A")));
    EXPECT_TRUE(waitFor(store.activate("B")));
    EXPECT_EQ(activeSubject(), "B");
    EXPECT_EQ(waitFor(store.activeAccount()), "B");
    // The last one: the index goes too.
    waitFor(store.clear());
    EXPECT_TRUE(keyring->entries().empty());
}

TEST_F(TokenStoreTest, DamagedValues) {
    struct Case {
        const char* name;
        // Entries planted before the store is built, by key.
        std::map<std::string, std::string> before;
        std::optional<std::string> active;  // what read() yields
        std::string indexAfter;
        bool legacyAfter = false;
    };
    const std::string legacy = "velmarin_account_session";
    const std::string idx = "velmarin_accounts.v1";
    // An index without the "active" key does not decode, so the store looks for a legacy entry. If
    // there is one, a new index replaces the bad text; if not, nothing is written and the old text
    // stays. A damaged session under a good index reads as none, and neither entry is touched.
    const Case cases[] = {
        {"the legacy session is adopted",
         {{legacy, stored("S")}},
         "S",
         R"({"active":"S","accounts":["S"]})"},
        {"a legacy entry that is not JSON is deleted", {{legacy, "{{"}}, std::nullopt, "(none)"},
        {"a legacy entry without tokens is deleted",
         {{legacy, R"({"user_id":"S"})"}},
         std::nullopt,
         "(none)"},
        {"an unreadable index falls back to the legacy entry",
         {{idx, "[]"}, {legacy, stored("S")}},
         "S",
         R"({"active":"S","accounts":["S"]})"},
        {"an unreadable index alone is left for the next write",
         {{idx, R"({"accounts":["S"]})"}, {"velmarin_account_session.S", stored("S")}},
         std::nullopt,
         R"({"accounts":["S"]})"},
        {"an index with a subject that is a number",
         {{idx, R"({"active":null,"accounts":[1]})"}},
         std::nullopt,
         R"({"active":null,"accounts":[1]})"},
        {"an unreadable session reads as none and stays",
         {{idx, R"({"active":"S","accounts":["S"]})"}, {"velmarin_account_session.S", "{}"}},
         std::nullopt,
         R"({"active":"S","accounts":["S"]})"},
        {"a session whose expiry does not read",
         {{idx, R"({"active":"S","accounts":["S"]})"},
          {"velmarin_account_session.S",
           R"({"user_id":"S","tokens":{"access_token":"a","refresh_token":"r","access_expires_at":"soon"}})"}},
         std::nullopt,
         R"({"active":"S","accounts":["S"]})"},
        {"a refresh expiry that is a number",
         {{idx, R"({"active":"S","accounts":["S"]})"},
          {"velmarin_account_session.S",
           R"({"user_id":"S","tokens":{"access_token":"a","refresh_token":"r",)"
           R"("access_expires_at":"2026-01-01T00:00:00Z","refresh_expires_at":5}})"}},
         std::nullopt,
         R"({"active":"S","accounts":["S"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's pointer is replaced so that index() looks at this case's keyring. The
        // fixture's own store still holds the first one, hence the fresh store.
        keyring = std::make_shared<keyring::MemoryKeyValueStore>();
        for (const auto& [k, v] : c.before)
            keyring->put(k, v);
        TokenStore fresh(keyring);
        auto read = waitFor(fresh.read());
        EXPECT_EQ(read ? std::optional(read->userId) : std::nullopt, c.active);
        EXPECT_EQ(index(), c.indexAfter);
        // Holds for every case: a legacy entry is either moved or deleted by the first read.
        EXPECT_FALSE(keyring->contains(legacy));
        if (c.active) {
            // The adopted text is moved unchanged.
            EXPECT_EQ(keyring->entries().at("velmarin_account_session." + *c.active),
                      c.before.count(legacy)
                          ? c.before.at(legacy)
                          : c.before.at("velmarin_account_session." + *c.active));
        }
    }
    // activate of a listed subject whose session is missing or damaged
    keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    // B is listed without a session and C has one that does not decode. Activating either must
    // fail and leave A active.
    keyring->put(idx, R"({"active":"A","accounts":["A","B","C"]})");
    keyring->put("velmarin_account_session.A", stored("A"));
    keyring->put("velmarin_account_session.C", "not a session");
    TokenStore damaged(keyring);
    EXPECT_FALSE(waitFor(damaged.activate("B")));
    EXPECT_FALSE(waitFor(damaged.activate("C")));
    EXPECT_EQ(index(), R"({"active":"A","accounts":["A","B","C"]})");
}

TEST_F(TokenStoreTest, KeyringErrorsPropagate) {
    keyring->put("velmarin_account_session", stored("S"));
    // With no index stored, read() adopts the legacy entry: it writes the session and the index
    // and then removes the old key. The failure hits that last step and still has to reach the
    // caller.
    keyring->failOn(Op::remove, "velmarin_account_session");
    EXPECT_THROW(waitFor(store.read()), keyring::KeyringError);
    keyring->clearFailures();
    // Here the session of T is stored first and the index write after it fails.
    keyring->failOn(Op::write, "velmarin_accounts.v1");
    EXPECT_THROW(waitFor(store.write(session("T"))), keyring::KeyringError);
    // Both calls below begin by reading the index. The error must come through and not be taken
    // for a missing index.
    keyring->failOn(Op::read, "velmarin_accounts.v1");
    EXPECT_THROW(waitFor(store.activeAccount()), keyring::KeyringError);
    EXPECT_THROW(waitFor(store.clear()), keyring::KeyringError);
}

// A refresh that stores its tokens while a profile switch runs: both finish
// whole, so no stored account drops out of the index.
TEST_F(TokenStoreTest, OverlappingChangesRunOneAtATime) {
    waitFor(store.write(session("A")));
    waitFor(store.write(session("B")));
    waitFor(store.activate("A"));
    // Another store over the same keyring (a rebuilt service) shares the order.
    TokenStore other(keyring);
    // The three changes are started without waiting in between, so they overlap unless the chain
    // orders them. In turn the index becomes active B with A and B, active C with A, B and C, and
    // then, as clear() removes whichever account is active, nothing active with A and B.
    auto switching = store.activate("B");
    auto refreshing = other.write(session("C"));
    auto clearing = store.clear();
    waitFor(switching);
    waitFor(refreshing);
    waitFor(clearing);
    EXPECT_EQ(index(), R"({"active":null,"accounts":["A","B"]})");
    EXPECT_FALSE(keyring->contains("velmarin_account_session.C"));
    EXPECT_TRUE(keyring->contains("velmarin_account_session.A"));
    EXPECT_TRUE(keyring->contains("velmarin_account_session.B"));
}
