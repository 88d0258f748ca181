// Who this device is signed in as: enrolled device sessions, their account
// link, the signed-in account and its tokens. Tokens are secrets: their text
// forms never show them.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::DateTime;
using jsonkit::Value;

struct KnownAccount {
    std::string subject;
    friend bool operator==(const KnownAccount&, const KnownAccount&) = default;
};
struct NoAccount {
    friend bool operator==(const NoAccount&, const NoAccount&) = default;
};
struct UnknownAccount {
    friend bool operator==(const UnknownAccount&, const UnknownAccount&) = default;
};

class SessionAccount {
public:
    SessionAccount(KnownAccount a) : v_(std::move(a)) {}  // NOLINT
    SessionAccount(NoAccount a) : v_(a) {}                // NOLINT
    SessionAccount(UnknownAccount a) : v_(a) {}           // NOLINT

    static SessionAccount fromJson(const Value& map);
    // {"account_kind"} and, for a known account, "account_sub".
    Value toJson() const;
    // Whether both name the same account; an unknown link matches nothing.
    bool matches(const SessionAccount& other) const;
    std::string toString() const;

    const KnownAccount* known() const { return std::get_if<KnownAccount>(&v_); }
    bool isNone() const { return std::holds_alternative<NoAccount>(v_); }
    bool isUnknown() const { return std::holds_alternative<UnknownAccount>(v_); }

    friend bool operator==(const SessionAccount&, const SessionAccount&) = default;

private:
    std::variant<KnownAccount, NoAccount, UnknownAccount> v_;
};

std::ostream& operator<<(std::ostream& os, const SessionAccount& a);

inline constexpr const char* kClientHeld = "client_held";
inline constexpr const char* kOperatorHeld = "operator_held";

struct Session {
    std::string enrollmentId;
    std::string velmarin;
    std::string token;  // secret
    std::string operatorBaseUrl;
    std::string deviceLabel;
    DateTime createdAt = DateTime::fromUnixMicros(0);
    std::string keyCustody = kClientHeld;
    SessionAccount account = UnknownAccount{};

    // Throws TypeError on a missing or non-text required key, FormatError
    // when "created_at" does not parse.
    static Session fromJson(const Value& map);
    // The keyring form; holds the token.
    Value toJson() const;
    bool isClientHeld() const { return keyCustody == kClientHeld; }
    Session withAccount(SessionAccount newAccount) const;
};

// Never shows the token.
std::ostream& operator<<(std::ostream& os, const Session& s);

struct OwnedVelmarin {
    std::string velmarin;
    std::optional<std::string> operatorBaseUrl;
    DateTime enrolledAt = DateTime::fromUnixMicros(0);

    static OwnedVelmarin fromJson(const Value& map);
    Value toJson() const;
    std::string resolvedOperatorBaseUrl() const;
};

struct AccountProfile {
    std::string userId;
    std::string email;
    std::optional<std::string> displayName;
    std::optional<std::string> avatarId;
    std::vector<OwnedVelmarin> velmarins;
    DateTime fetchedAt = DateTime::fromUnixMicros(0);

    // Absent values are written as null.
    Value toJson() const;
};

struct Tokens {
    std::string accessToken;   // secret
    std::string refreshToken;  // secret
    DateTime accessExpiresAt = DateTime::fromUnixMicros(0);
    std::optional<DateTime> refreshExpiresAt;

    static Tokens fromJson(const Value& map);
    Value toJson() const;
};

std::ostream& operator<<(std::ostream& os, const Tokens& t);

struct AccountSession {
    std::string userId;
    Tokens tokens;
    std::optional<std::string> idToken;  // secret

    static AccountSession fromJson(const Value& map);
    Value toJson() const;
};

std::ostream& operator<<(std::ostream& os, const AccountSession& s);

}  // namespace velmarin::models

template <>
struct std::hash<velmarin::models::SessionAccount> {
    std::size_t operator()(const velmarin::models::SessionAccount& a) const noexcept;
};
