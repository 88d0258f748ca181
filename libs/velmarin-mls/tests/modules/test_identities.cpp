/*
 * Builds test identities by two routes. On the signed route an account's root seed signs a
 * delegation record that names a device's public key, and identity_of() packs that record into
 * credential bytes beside the device key. The unsigned route uses constant keys and no signature,
 * for checks that read only the fields. Equal seed bytes give equal keys in every run, and a step
 * that fails throws std::runtime_error.
 */
#include "test_identities.h"

#include <stdexcept>

#include "canonical.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"

namespace velmarin::mls::service::testing {

Account account(std::string velmarin, uint8_t seed_byte) {
    Account a;
    a.velmarin = std::move(velmarin);
    a.seed.fill(seed_byte);
    auto pub = crypto::ed25519PublicFromSeed(a.seed);
    if (!pub) throw std::runtime_error("no public key");
    a.root_public_key = *pub;
    return a;
}

Device device_key(uint8_t seed_byte) {
    Device d;
    d.seed.fill(seed_byte);
    auto pub = crypto::ed25519PublicFromSeed(d.seed);
    if (!pub) throw std::runtime_error("no public key");
    d.public_key = *pub;
    return d;
}

Json sign(const Account& account, Json record) {
    // A signature cannot cover itself, so an old one goes first; a signed record can thus be
    // changed and signed again.
    record.erase("signature");
    auto bytes = canonical_delegation_bytes(record);
    if (!bytes) throw std::runtime_error(bytes.error());
    auto sig = crypto::ed25519Sign(account.seed, *bytes);
    if (!sig) throw std::runtime_error("sign failed");
    record["signature"] = crypto::base64UrlEncode(*sig);
    return record;
}

Json signed_delegation(const Account& account, const Device& device, Json extra) {
    Json record = Json::object();
    record["velmarin"] = account.velmarin;
    record["device_session_public_key"] = crypto::base64UrlEncode(device.public_key);
    // Copied after the two members above, so an entry of `extra` with the same key replaces them;
    // a "signature" entry is dropped again by sign().
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record[it.key()] = it.value();
    return sign(account, std::move(record));
}

SigningIdentity identity_of(const Account& account, const Device& device, const Json& delegation,
                            std::optional<int> version) {
    VelmarinIdentity id =
        VelmarinIdentity::from_delegation(account.velmarin, account.root_public_key, delegation);
    // Set before the encoding, so the bytes carry the forced version even if the delegation has
    // another form.
    if (version) id.version = *version;
    auto bytes = id.to_identity_bytes();
    if (!bytes) throw std::runtime_error(bytes.error());
    SigningIdentity s;
    // The signature key is the device's; the account's root key goes only into the
    // VelmarinIdentity.
    s.signature_key.assign(device.public_key.begin(), device.public_key.end());
    s.credential.content = *bytes;
    return s;
}

SigningIdentity legacy_identity(const std::string& text) {
    SigningIdentity s;
    s.signature_key.assign(32, 7);
    // The text goes in as it is, without the encoding that to_identity_bytes() gives the other
    // identities.
    s.credential.content.assign(text.begin(), text.end());
    return s;
}

namespace {

SigningIdentity unsigned_identity(const std::string& velmarin, Json delegation, int version) {
    VelmarinIdentity id;
    id.velmarin = velmarin;
    id.root_public_key.fill(9);
    // Written into the record too, so that the identity and its delegation name the same value.
    delegation["velmarin"] = velmarin;
    id.delegation = std::move(delegation);
    id.version = version;
    auto bytes = id.to_identity_bytes();
    if (!bytes) throw std::runtime_error(bytes.error());
    SigningIdentity s;
    s.signature_key.assign(32, 1);
    s.credential.content = *bytes;
    return s;
}

}  // namespace

SigningIdentity v1(const std::string& velmarin) {
    return unsigned_identity(velmarin, Json::object(), 1);
}

SigningIdentity v2(const std::string& velmarin, const std::string& device_id) {
    return unsigned_identity(
        velmarin, Json{{"device_id", device_id}, {"expires_at", "2999-01-01T00:00:00Z"}}, 2);
}

SigningIdentity v3(const std::string& velmarin, const std::string& person,
                   const std::string& device_id) {
    return unsigned_identity(velmarin,
                             Json{{"device_id", device_id},
                                  {"person_id", person},
                                  {"expires_at", "2999-01-01T00:00:00Z"}},
                             3);
}

std::string person3(const std::string& velmarin, const std::string& person) {
    // Joined by a single 0x1f byte: "ab" and "cd" give five bytes.
    return velmarin + '\x1f' + person;
}

}  // namespace velmarin::mls::service::testing
