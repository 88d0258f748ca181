/*
 * Mints signed delegation records for agent devices and parses delegation records from text.
 * Minting checks the parameters, builds the record without a signature, signs its canonical bytes
 * with the root seed and adds the signature last. Bad parameters and serialization failures come
 * back as a MintError, but a failed signature throws, so callers have to handle both.
 */
#include "delegation.h"

#include <stdexcept>

#include "canonical.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/secure_bytes.h"
#include "json_core/strict.h"
#include "rfc3339.h"
#include "utf8.h"

namespace velmarin::mls::service {

namespace {

bool valid_velmarin(std::string_view v) {
    if (v.empty() || v.size() > 253) return false;
    for (char c : v) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == kIdentitySeparator || c == ' ')
            return false;
    }
    return true;
}

bool valid_device_id(std::string_view v) {
    if (v.empty() || v.size() > 64) return false;
    for (char c : v) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The empty check comes first, so reading v[0] is in range.
bool valid_harness(std::string_view v) {
    if (v.empty() || v.size() > 32 || !(v[0] >= 'a' && v[0] <= 'z')) return false;
    for (char c : v) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool valid_label(std::string_view v) {
    // The limit counts code points, not bytes: 80 two-byte letters take 160 bytes and still pass.
    // Text that is not UTF-8 is refused here.
    auto scalars = decode_utf8(v);
    if (!scalars || scalars->empty() || scalars->size() > 80) return false;
    if (is_unicode_white_space(scalars->front()) || is_unicode_white_space(scalars->back()))
        return false;
    for (char32_t c : *scalars) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

Result<Json, MintError> mint_agent_delegation(ByteView root_seed, const AgentDelegationParams& p) {
    if (!valid_velmarin(p.velmarin)) return Err{MintError::invalid("velmarin")};
    if (!valid_device_id(p.device_id)) return Err{MintError::invalid("device_id")};
    if (!crypto::ed25519IsValidPoint(p.device_public_key))
        return Err{MintError::invalid("device_public_key")};
    if (!valid_harness(p.harness)) return Err{MintError::invalid("harness")};
    if (!valid_label(p.device_label)) return Err{MintError::invalid("device_label")};
    // Tests the room left before adding, because the unsigned sum would wrap to a small expiry
    // time.
    if (p.issued_at > UINT64_MAX - kAgentDelegationLifetimeSeconds)
        return Err{MintError::invalid("issued_at")};
    auto issued = format_rfc3339_seconds(p.issued_at);
    auto expires = format_rfc3339_seconds(p.issued_at + kAgentDelegationLifetimeSeconds);
    // Both times derive from issued_at, so either one failing to format is reported under that
    // name.
    if (!issued || !expires) return Err{MintError::invalid("issued_at")};

    Json record = Json::object();
    record["velmarin"] = std::string(p.velmarin);
    record["device_class"] = "agent";
    record["device_id"] = std::string(p.device_id);
    record["device_kind"] = "agent";
    record["device_label"] = std::string(p.device_label);
    record["device_session_public_key"] = crypto::base64UrlEncode(p.device_public_key);
    record["expires_at"] = *expires;
    record["harness"] = std::string(p.harness);
    record["issued_at"] = *issued;
    record["role"] = "human_held";

    // Signed before the signature member exists. canonical_delegation_bytes would drop that member
    // anyway, so a verifier gets the same bytes from the finished record.
    auto message = canonical_delegation_bytes(record);
    if (!message) return Err{MintError::serialization(message.error())};

    // The seed copy lives only as long as the signature takes; SecureBytes
    // wipes it when it goes.
    crypto::SecureBytes seed(root_seed);
    // A seed of the wrong size gives no signature and so ends in the exception below, not in a
    // MintError.
    auto signature = seed.size() == crypto::kEd25519SeedSize ? crypto::ed25519Sign(seed, *message)
                                                             : std::nullopt;
    seed.clear();
    if (!signature) throw std::runtime_error("signature operation failed");
    record["signature"] = crypto::base64UrlEncode(*signature);
    return record;
}

Result<Json, std::string> parse_delegation_record(std::string_view text) {
    std::string error;
    // The default options refuse repeated member names, unlike the LastWins parse in
    // parse_identity.
    auto parsed = velmarin::json::parseStrict(text, {}, &error);
    if (!parsed) return Err{error};
    if (!parsed->is_object()) return Err{std::string("delegation is not a JSON object")};
    return std::move(*parsed);
}

}  // namespace velmarin::mls::service
