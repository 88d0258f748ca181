// The account sessions through a real Secret Service, across two runs.
#include <gtest/gtest.h>

#include "app/services/identity/token_store.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::identity;
using async::waitFor;

namespace {

// Each call builds a new store object, so a value found through a second one has come from the
// service and not from memory.
std::shared_ptr<keyring::SecretServiceStore> secretService() {
    return std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.TokenStoreTest", "session", "Test"});
}

}  // namespace

TEST(TokenStoreKeyring, ASessionSurvivesARestart) {
    models::AccountSession s;
    s.userId = "acct-ann";
    s.tokens.accessToken = "at";
    s.tokens.refreshToken = "rt";
    s.tokens.accessExpiresAt = *jsonkit::DateTime::parse("2026-01-01T01:00:00Z");
    s.idToken = "a.b.c";
    {
        // The inner scope destroys the first store before the second is built, which plays the
        // restart.
        TokenStore store(secretService());
        waitFor(store.write(s));
    }
    TokenStore store(secretService());
    const auto back = waitFor(store.read());
    ASSERT_TRUE(back);
    // Comparing the encoded texts covers all stored fields at once.
    EXPECT_EQ(encodeAccountSession(*back), encodeAccountSession(s));
    auto keyring = secretService();
    EXPECT_EQ(waitFor(keyring->read("velmarin_accounts.v1")),
              R"({"active":"acct-ann","accounts":["acct-ann"]})");
    // The only account is cleared, so the index entry has to go with its session; this also leaves
    // nothing behind for the next run.
    waitFor(store.clear());
    EXPECT_EQ(waitFor(keyring->read("velmarin_accounts.v1")), std::nullopt);
    EXPECT_EQ(waitFor(keyring->read("velmarin_account_session.acct-ann")), std::nullopt);
}
