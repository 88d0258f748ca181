// The account sessions of this device in the keyring, one per signed-in
// account of the account server, and which of them is active. Nothing is
// cached: every call reads the index from the keyring. The changes of the
// index run one after another on one chain per keyring store, so a refresh
// that stores its tokens during a profile switch can neither drop an
// account from the list nor undo the switch half-way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/session.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/future.h"

namespace velmarin::identity {

inline constexpr std::string_view kAccountsIndexKey = "velmarin_accounts.v1";
inline constexpr std::string_view kAccountSessionKeyPrefix = "velmarin_account_session.";
// The single session of earlier versions; adopted and removed on first use.
inline constexpr std::string_view kLegacyAccountSessionKey = "velmarin_account_session";

std::string accountSessionKey(std::string_view subject);

// The index: the active subject and the stored ones in the order they were
// first stored.
struct AccountIndex {
    std::optional<std::string> active;
    std::vector<std::string> accounts;

    // {"active": subject or null, "accounts": [...]}
    std::string encode() const;
    // None unless a JSON object whose "active" is a string or null
    // and whose "accounts" is a list of strings.
    static std::optional<AccountIndex> decode(std::string_view text);
    friend bool operator==(const AccountIndex&, const AccountIndex&) = default;
};

// The stored form of a session ("user_id", "tokens", "id_token" when there
// is one; expiries in UTC), and its reader (none when it does not read).
std::string encodeAccountSession(const models::AccountSession& session);
std::optional<models::AccountSession> decodeAccountSession(std::string_view text);

class TokenStore {
public:
    explicit TokenStore(std::shared_ptr<data::KeyValueStore> store);

    // The active account's session; none without one or when it does not read.
    async::Future<std::optional<models::AccountSession>> read();
    // Stores the session and makes its subject active.
    async::Future<void> write(models::AccountSession session);
    // Removes the active account's session and leaves no account active.
    async::Future<void> clear();
    // Makes a stored account active; false when it has no readable session.
    async::Future<bool> activate(std::string subject);
    async::Future<std::optional<std::string>> activeAccount();

private:
    async::Future<AccountIndex> index();

    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<async::SerialChain> chain_;
};

}  // namespace velmarin::identity
