/*
 * Decides whether a leaf credential is acceptable and which member it names. Validation parses the
 * credential, settles the old forms, then hands the registered lookups and a time to verify_chain,
 * which tests the delegation step by step and returns at the first failure. Reading member facts,
 * and comparing two of them for a leaf replacement, parses the credential but verifies no
 * signature or expiry. Lookups, clock and cutover flag come from slots shared between copies of
 * the provider.
 */
#include "identity_provider.h"

#include <ctime>

#include "canonical.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "rfc3339.h"

namespace velmarin::mls::service {

namespace {

using Kind = CredentialVerifyError::Kind;

CredentialVerifyError malformed(std::string text) {
    return CredentialVerifyError::malformed(std::move(text));
}

Result<ParsedIdentity, CredentialVerifyError> parse_credential(const Credential& c) {
    if (c.credential_type != kBasicCredentialType)
        return Err{malformed("credential is not a basic credential")};
    auto parsed = parse_identity(c.content);
    if (!parsed) return Err{malformed(parsed.error())};
    return std::move(*parsed);
}

bool is_old_form(const ParsedIdentity& id) {
    // The variant test must come first: std::get throws when the identity is a LegacyIdentity, and
    // the short circuit keeps it from running.
    return std::holds_alternative<LegacyIdentity>(id) ||
           std::get<VelmarinIdentity>(id).version == 1;
}

}  // namespace

std::optional<uint64_t> SystemClock::now_unix_seconds_checked() {
    struct timespec ts {};
    // A negative tv_sec cast to unsigned would become a huge time and make delegations look
    // expired, so it counts as no reading.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return std::nullopt;
    return static_cast<uint64_t>(ts.tv_sec);
}

Result<std::shared_ptr<RevocationLookup>, CredentialVerifyError>
VelmarinIdentityProvider::revocation_for_check() const {
    auto lookup = slots_->revocation();
    // Before the cutover a missing lookup is a success holding a null pointer, so callers test the
    // result and the pointer separately. After it, a missing lookup is an error.
    if (!lookup && v2_cutover()) return Err{CredentialVerifyError(Kind::RevocationUnavailable)};
    return lookup;
}

ClockReading VelmarinIdentityProvider::now(std::optional<uint64_t> given) const {
    // A given time wins and the clock is not read. With no clock, or one that fails, the reading
    // is marked invalid instead of passing zero off as a time.
    if (given) return {true, *given};
    auto clock = slots_->clock();
    auto now = clock ? clock->now_unix_seconds_checked() : std::nullopt;
    if (!now) return {false, 0};
    return {true, *now};
}

Status<CredentialVerifyError> VelmarinIdentityProvider::validate_leaf(
    const SigningIdentity& identity, std::optional<uint64_t> time) const {
    auto parsed = parse_credential(identity.credential);
    if (!parsed) return Err{parsed.error()};
    const bool cutover = v2_cutover();
    if (cutover && is_old_form(*parsed))
        return Err{CredentialVerifyError(Kind::LegacyIdentityRejected)};
    std::shared_ptr<RootKeyLookup> root = slots_->root_key();
    // A legacy identity never reaches verify_chain: it passes only before the cutover and while no
    // root key lookup is registered.
    if (std::holds_alternative<LegacyIdentity>(*parsed)) {
        if (root) return Err{CredentialVerifyError(Kind::LegacyIdentityRejected)};
        return {};
    }
    if (!root && cutover) return Err{CredentialVerifyError(Kind::RootKeyUnavailable)};
    auto revocation = revocation_for_check();
    if (!revocation) return Err{revocation.error()};
    ClockReading clock = now(time);
    // The raw pointers stay valid for the whole call because the local shared pointers hold the
    // lookups, even if a slot is replaced meanwhile.
    return verify_chain(std::get<VelmarinIdentity>(*parsed), identity.signature_key, root.get(),
                        revocation->get(), clock);
}

// A null root_lookup skips the comparison with the published key, and a null revocation_lookup
// skips the device status. The signature is verified before the session key, expiry and device are
// judged, since those come from the delegation it covers.
Status<CredentialVerifyError> verify_chain(const VelmarinIdentity& identity,
                                           ByteView leaf_signature_key, RootKeyLookup* root_lookup,
                                           RevocationLookup* revocation_lookup,
                                           ClockReading clock) {
    const Json& d = identity.delegation;
    auto signature_text = string_member(d, "signature");
    if (!signature_text) return Err{malformed("delegation missing signature")};
    auto signature = crypto::base64UrlDecode(*signature_text);
    if (!signature) return Err{malformed("signature base64 invalid")};
    if (signature->size() != crypto::kEd25519SignatureSize)
        return Err{malformed("signature is not 64 bytes")};
    auto message = canonical_delegation_bytes(d);
    if (!message) return Err{malformed("canonicalization failed: " + message.error())};
    // Checked apart from the signature so that an unusable key is reported as malformed, not as a
    // failed signature.
    if (!crypto::ed25519IsValidPoint(identity.root_public_key))
        return Err{malformed("root public key invalid")};
    if (!crypto::ed25519Verify(identity.root_public_key, *message, *signature))
        return Err{CredentialVerifyError(Kind::DelegationSignatureInvalid)};
    // The name is held beside the delegation, so it has to agree with the signed content before it
    // is relied on.
    if (auto same = check_signed_velmarin(identity.velmarin, d); !same)
        return Err{malformed(same.error())};
    if (root_lookup) {
        auto subject = identity.pin_subject();
        if (!subject) return Err{malformed(subject.error())};
        auto published = root_lookup->root_public_key(*subject);
        if (!published) return Err{CredentialVerifyError(Kind::RootKeyUnavailable)};
        if (*published != identity.root_public_key)
            return Err{CredentialVerifyError(Kind::RootKeyMismatch)};
    }
    auto session_text = string_member(d, "device_session_public_key");
    if (!session_text) return Err{malformed("delegation missing device_session_public_key")};
    auto session = crypto::base64UrlDecode(*session_text);
    if (!session) return Err{malformed("device_session_public_key base64 invalid")};
    // Passing both end iterators compares lengths too, so a key that is only a prefix of the other
    // does not match.
    if (!std::equal(session->begin(), session->end(), leaf_signature_key.begin(),
                    leaf_signature_key.end()))
        return Err{CredentialVerifyError(Kind::SessionKeyMismatch)};

    if (auto expires_text = identity.expires_at()) {
        auto expires = parse_rfc3339_seconds(*expires_text);
        if (!expires) return Err{malformed("delegation expires_at is not RFC 3339")};
        // The clock matters only when there is an expiry, so a version 1 delegation without one
        // passes even with an invalid reading.
        if (!clock.valid) return Err{CredentialVerifyError(Kind::ClockUnavailable)};
        // The expiry second itself is already too late: with an expiry of 1000, a reading of 999
        // passes and 1000 is refused.
        if (clock.seconds >= *expires) return Err{CredentialVerifyError(Kind::DelegationExpired)};
    } else if (identity.version == 2) {
        return Err{malformed("v2 delegation missing expires_at")};
    } else if (identity.version == 3) {
        return Err{malformed("v3 delegation missing expires_at")};
    }

    auto device = identity.device_id();
    // An empty device id counts as missing. Version 1 may lack one, and then no device status is
    // asked for.
    if (device && !device->empty()) {
        if (device->find(kIdentitySeparator) != std::string::npos)
            return Err{malformed("device_id contains the identity separator")};
        if (revocation_lookup) {
            auto subject = identity.pin_subject();
            if (!subject) return Err{malformed(subject.error())};
            switch (revocation_lookup->device_status(*subject, *device)) {
                case DeviceStatus::Active:
                    break;
                case DeviceStatus::Revoked:
                    return Err{CredentialVerifyError(Kind::DeviceRevoked)};
                // A lookup that cannot tell refuses the leaf, but under a different error than a
                // revoked device.
                case DeviceStatus::Unknown:
                    return Err{CredentialVerifyError(Kind::RevocationUnavailable)};
            }
        }
    } else if (identity.version != 1) {
        return Err{CredentialVerifyError(Kind::MissingDeviceId)};
    }
    return {};
}

Result<MemberFacts, CredentialVerifyError> VelmarinIdentityProvider::member_facts(
    const SigningIdentity& identity) const {
    auto parsed = parse_credential(identity.credential);
    if (!parsed) return Err{parsed.error()};
    if (v2_cutover() && is_old_form(*parsed))
        return Err{CredentialVerifyError(Kind::LegacyIdentityRejected)};
    if (auto* legacy = std::get_if<LegacyIdentity>(&*parsed))
        return MemberFacts{legacy->text, std::nullopt, legacy->text};
    const auto& id = std::get<VelmarinIdentity>(*parsed);
    auto key = id.member_identity();
    if (!key) return Err{key.error()};
    return MemberFacts{*key, id.root_public_key, id.velmarin};
}

Result<bool, CredentialVerifyError> VelmarinIdentityProvider::valid_successor(
    const SigningIdentity& predecessor, const SigningIdentity& successor) const {
    auto before = member_facts(predecessor);
    if (!before) return Err{before.error()};
    auto after = member_facts(successor);
    if (!after) return Err{after.error()};
    // Two legacy identities both lack a root key, so their text alone decides. A legacy and a
    // delegated identity never match, because an empty optional differs from a set one.
    return before->member_key == after->member_key &&
           before->root_public_key == after->root_public_key;
}

}  // namespace velmarin::mls::service
