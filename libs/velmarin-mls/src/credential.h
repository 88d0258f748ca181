#pragma once

// Identity bytes: the content of every member's MLS basic credential. They
// bind the account name, its Ed25519 root key, the signed delegation of the
// device key and a format version.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "outcome.h"

namespace velmarin::mls::service {

using Json = nlohmann::json;  // keys in byte order: the canonical form

inline constexpr uint16_t kBasicCredentialType = 1;  // RFC 9420 "basic"
inline constexpr char kIdentitySeparator = '\x1f';

// An MLS credential as the protocol core carries it.
struct Credential {
    uint16_t credential_type = kBasicCredentialType;
    Bytes content;
    bool operator==(const Credential&) const = default;
};

// A leaf's MLS signature public key and its credential.
struct SigningIdentity {
    Bytes signature_key;
    Credential credential;
    bool operator==(const SigningIdentity&) const = default;
};

class CredentialVerifyError {
public:
    enum class Kind {
        Malformed,
        DelegationSignatureInvalid,
        RootKeyMismatch,
        RootKeyUnavailable,
        SessionKeyMismatch,
        DelegationExpired,
        DeviceRevoked,
        RevocationUnavailable,
        MissingDeviceId,
        LegacyIdentityRejected,
        ClockUnavailable,
    };

    CredentialVerifyError(Kind kind) : kind_(kind) {}
    static CredentialVerifyError malformed(std::string text) {
        CredentialVerifyError e(Kind::Malformed);
        e.text_ = std::move(text);
        return e;
    }

    Kind kind() const { return kind_; }
    // The text of a `Malformed` error.
    const std::string& text() const { return text_; }
    std::string display() const;
    bool operator==(const CredentialVerifyError&) const = default;

private:
    Kind kind_;
    std::string text_;
};

enum class IdentityVersion { Legacy = 0, V1 = 1, V2 = 2, V3 = 3 };

class VelmarinIdentity {
public:
    std::string velmarin;
    std::array<uint8_t, 32> root_public_key{};
    Json delegation = Json::object();
    int version = 1;

    static VelmarinIdentity from_delegation(std::string velmarin,
                                            const std::array<uint8_t, 32>& root_public_key,
                                            Json delegation);
    Result<Bytes, std::string> to_identity_bytes() const;

    Result<std::string, CredentialVerifyError> member_identity() const;
    Result<std::string, std::string> pin_subject() const;
    Result<std::string, CredentialVerifyError> checked_device_id() const;
    std::optional<std::string> device_id() const;
    std::optional<std::string> expires_at() const;

    bool operator==(const VelmarinIdentity&) const = default;
};

// A legacy identity: UTF-8 bytes that are not versioned JSON.
struct LegacyIdentity {
    std::string text;
    bool operator==(const LegacyIdentity&) const = default;
};

using ParsedIdentity = std::variant<VelmarinIdentity, LegacyIdentity>;

Result<ParsedIdentity, std::string> parse_identity(ByteView bytes);

// The account name a credential names.
Result<std::string, std::string> velmarin_of(const Credential& credential);
// The delegation was issued for `velmarin`.
Status<std::string> check_signed_velmarin(std::string_view velmarin, const Json& delegation);

// A JSON member that is a string, else nothing.
std::optional<std::string> string_member(const Json& obj, std::string_view key);

}  // namespace velmarin::mls::service
