/*
 * Reads and writes the identity bytes carried in a member's credential and derives the names by
 * which accounts and members are told apart. Incoming bytes become either a versioned identity,
 * whose members are checked one by one, or a legacy identity that is just text. The derived names
 * join the account, person and device with a separator, so each part is first checked not to
 * contain it. Nothing here verifies a signature; the parsed delegation is only data until a caller
 * has done that.
 */
#include "credential.h"

#include "canonical.h"
#include "crypto_core/encoding.h"
#include "json_core/strict.h"
#include "utf8.h"

namespace velmarin::mls::service {

std::string CredentialVerifyError::display() const {
    switch (kind_) {
        case Kind::Malformed:
            return "credential malformed: " + text_;
        case Kind::DelegationSignatureInvalid:
            return "delegation signature invalid";
        case Kind::RootKeyMismatch:
            return "published root key mismatch";
        case Kind::RootKeyUnavailable:
            return "published root key unavailable";
        case Kind::SessionKeyMismatch:
            return "delegation session key mismatch";
        case Kind::DelegationExpired:
            return "delegation expired";
        case Kind::DeviceRevoked:
            return "device revoked";
        case Kind::RevocationUnavailable:
            return "device revocation state unavailable";
        case Kind::MissingDeviceId:
            return "delegation missing device id";
        case Kind::LegacyIdentityRejected:
            return "legacy identity rejected";
        case Kind::ClockUnavailable:
            return "system clock unavailable";
    }
    // Reached only if kind_ holds no listed value. The switch has no default, so compilers can
    // warn when a new Kind lacks a text.
    return {};
}

// A member of another type counts as absent: for {"device_id":5} the callers report a missing
// device id, just as for {}.
std::optional<std::string> string_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

VelmarinIdentity VelmarinIdentity::from_delegation(std::string velmarin,
                                                   const std::array<uint8_t, 32>& root_public_key,
                                                   Json delegation) {
    VelmarinIdentity id;
    id.velmarin = std::move(velmarin);
    id.root_public_key = root_public_key;
    // The version follows from which members are present, not from their types. person_id alone is
    // enough for 3, so {"person_id":5} becomes version 3 here and is refused later by pin_subject.
    if (delegation.contains("person_id")) {
        id.version = 3;
    } else if (delegation.contains("device_id") && delegation.contains("expires_at")) {
        id.version = 2;
    } else {
        id.version = 1;
    }
    id.delegation = std::move(delegation);
    return id;
}

// Written canonically, so equal identities give equal bytes. It fails when the name or the
// delegation holds text that is not UTF-8.
Result<Bytes, std::string> VelmarinIdentity::to_identity_bytes() const {
    Json o = Json::object();
    o["v"] = version;
    o["velmarin"] = velmarin;
    o["root_public_key"] = crypto::base64UrlEncode(root_public_key);
    o["delegation"] = delegation;
    auto text = canonical_json(o);
    if (!text) return Err{"identity serialization failed: " + text.error()};
    ByteView b = as_bytes(*text);
    return Bytes(b.begin(), b.end());
}

std::optional<std::string> VelmarinIdentity::device_id() const {
    return string_member(delegation, "device_id");
}

std::optional<std::string> VelmarinIdentity::expires_at() const {
    return string_member(delegation, "expires_at");
}

Result<std::string, CredentialVerifyError> VelmarinIdentity::checked_device_id() const {
    auto id = device_id();
    if (!id || id->empty())
        return Err{CredentialVerifyError(CredentialVerifyError::Kind::MissingDeviceId)};
    // A separator inside the id would let two different sets of parts join to the same member
    // name.
    if (id->find(kIdentitySeparator) != std::string::npos)
        return Err{CredentialVerifyError::malformed("device_id contains the identity separator")};
    return *id;
}

// Versions 1 and 2 give the account name alone, version 3 adds the person: name n and person p7
// give n, separator, p7. Devices of one person therefore share a subject.
Result<std::string, std::string> VelmarinIdentity::pin_subject() const {
    if (velmarin.find(kIdentitySeparator) != std::string::npos)
        return Err{std::string("velmarin contains the identity separator")};
    if (version != 3) return velmarin;
    auto person = string_member(delegation, "person_id");
    if (!person || person->empty()) return Err{std::string("v3 delegation missing person_id")};
    if (person->find(kIdentitySeparator) != std::string::npos)
        return Err{std::string("person_id contains the identity separator")};
    return velmarin + kIdentitySeparator + *person;
}

// Version 1 gives n, version 2 gives n and d1, version 3 gives n, p7 and d1, with separators
// between. For version 3 the error text of pin_subject is wrapped as Malformed.
Result<std::string, CredentialVerifyError> VelmarinIdentity::member_identity() const {
    if (velmarin.find(kIdentitySeparator) != std::string::npos)
        return Err{CredentialVerifyError::malformed("velmarin contains the identity separator")};
    if (version == 1) return velmarin;
    if (version == 2) {
        auto device = checked_device_id();
        if (!device) return Err{device.error()};
        return velmarin + kIdentitySeparator + *device;
    }
    auto subject = pin_subject();
    if (!subject) return Err{CredentialVerifyError::malformed(subject.error())};
    auto device = checked_device_id();
    if (!device) return Err{device.error()};
    return *subject + kIdentitySeparator + *device;
}

namespace {

// What is wrong with a text that the strict base64url reader refused.
std::string base64url_fault(std::string_view text) {
    auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') return "padding at offset " + std::to_string(i);
        if (!in_alphabet(text[i])) return "invalid character at offset " + std::to_string(i);
    }
    // Four characters carry three bytes. One character left over holds 6 bits, too few for a byte,
    // so no encoding has this length.
    if (text.size() % 4 == 1) return "invalid length " + std::to_string(text.size());
    // What remains once padding, alphabet and length are ruled out. AB is such a text: its 12 bits
    // are one zero byte and the spare bits 0001.
    return "non-zero trailing bits";
}

// Any repeated member name, at any depth of the text.
bool repeats_a_name(std::string_view text) {
    // Parses twice with options that differ only in the duplicate mode. A text refused the first
    // time and accepted the second must repeat a name; a text broken in another way fails both
    // times and gives false.
    velmarin::json::StrictOptions strict;
    strict.duplicates = velmarin::json::Duplicates::Refuse;
    if (velmarin::json::parseStrict(text, strict)) return false;
    velmarin::json::StrictOptions lenient;
    lenient.duplicates = velmarin::json::Duplicates::LastWins;
    return velmarin::json::parseStrict(text, lenient).has_value();
}

}  // namespace

// The order matters: first decide whether the bytes are versioned at all, then refuse repeated
// names, then check the members. LastWins is used here so that a repeated name reaches its own
// error below and is not taken for legacy text.
Result<ParsedIdentity, std::string> parse_identity(ByteView bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    velmarin::json::StrictOptions options;
    options.duplicates = velmarin::json::Duplicates::LastWins;
    auto parsed = velmarin::json::parseStrict(text, options);
    bool versioned = parsed && parsed->is_object() && parsed->contains("v") &&
                     ((*parsed)["v"].is_number_integer());
    // Such a number would wrap when read as int64_t: 18446744073709551615 would become -1. The
    // text is treated as unversioned instead.
    if (versioned && (*parsed)["v"].is_number_unsigned() &&
        (*parsed)["v"].get<uint64_t>() > uint64_t(INT64_MAX))
        versioned = false;
    // Without an integer v any UTF-8 text is a legacy identity, even valid JSON such as {"v":"2"}.
    // By contrast {"v":4} is an error.
    if (!versioned) {
        if (is_valid_utf8(text)) return ParsedIdentity(LegacyIdentity{std::string(text)});
        return Err{std::string("identity bytes are neither versioned JSON nor UTF-8")};
    }
    // Readers that keep the first and readers that keep the last of a
    // repeated name would see different delegations.
    if (repeats_a_name(text)) return Err{std::string("identity repeats a member name")};
    const Json& o = *parsed;
    int64_t v = o["v"].get<int64_t>();
    if (v < 1 || v > 3) return Err{"unknown identity version " + std::to_string(v)};
    auto velmarin = string_member(o, "velmarin");
    if (!velmarin) return Err{std::string("identity missing 'velmarin'")};
    auto root = string_member(o, "root_public_key");
    if (!root) return Err{std::string("identity missing 'root_public_key'")};
    auto key = crypto::base64UrlDecode(*root);
    if (!key)
        return Err{std::string("identity root_public_key base64 decode failed: ") +
                   base64url_fault(*root)};
    if (key->size() != 32) return Err{std::string("identity root_public_key is not 32 bytes")};
    auto it = o.find("delegation");
    if (it == o.end() || !it->is_object())
        return Err{std::string("identity missing 'delegation' object")};
    VelmarinIdentity id;
    id.velmarin = *velmarin;
    std::copy(key->begin(), key->end(), id.root_public_key.begin());
    id.delegation = *it;
    id.version = static_cast<int>(v);
    return ParsedIdentity(std::move(id));
}

Result<std::string, std::string> velmarin_of(const Credential& credential) {
    if (credential.credential_type != kBasicCredentialType)
        return Err{std::string("credential is not a basic credential")};
    auto parsed = parse_identity(credential.content);
    if (!parsed) return Err{parsed.error()};
    // For a legacy identity the whole text is the account name.
    if (auto* legacy = std::get_if<LegacyIdentity>(&*parsed)) return legacy->text;
    return std::get<VelmarinIdentity>(*parsed).velmarin;
}

// Compares the names byte for byte, without folding case.
Status<std::string> check_signed_velmarin(std::string_view velmarin, const Json& delegation) {
    auto signed_for = string_member(delegation, "velmarin");
    if (!signed_for) return Err{std::string("delegation missing velmarin")};
    if (*signed_for != velmarin)
        return Err{std::string("identity velmarin differs from the delegation's velmarin")};
    return {};
}

}  // namespace velmarin::mls::service
