#pragma once

// The user's Ed25519 roots in the keyring ("root_key.<velmarin>", person
// roots "root_key.<velmarin>#person:<id>"), the person scope this device acts
// for, and delegations signed by a root.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/device_id_store.h"
#include "app/storage/key_value_store.h"
#include "app/storage/peer_root_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

struct SignedDelegation {
    std::string delegation;  // the signed JSON text
    RootKey rootPublicKey{};
};

class RootKeyStore {
public:
    static constexpr const char* kRole = "human_held";
    // A session delegation is valid for 180 days.
    static constexpr std::chrono::seconds kDelegationValidity{15552000};

    explicit RootKeyStore(std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore(),
                          std::shared_ptr<async::Clock> clock = async::Clock::system());

    // None when absent, not padded standard base64, or not 32 bytes.
    async::Future<std::optional<SecureBytes>> loadSeed(std::string name);
    async::Future<std::optional<Ed25519KeyPair>> load(std::string velmarin);
    async::Future<std::optional<Ed25519KeyPair>> loadPerson(std::string velmarin,
                                                            std::string personId);
    async::Future<std::optional<SecureBytes>> loadPersonSeed(std::string velmarin,
                                                             std::string personId);
    // Fails with std::invalid_argument "root seed must be 32 bytes", writing
    // nothing, for a seed of another size.
    async::Future<void> persistSeed(std::string name, SecureBytes seed);
    async::Future<void> persist(std::string velmarin, Ed25519KeyPair pair);
    async::Future<void> persistPerson(std::string velmarin, std::string personId,
                                      Ed25519KeyPair pair);
    // The stored person scope; an empty value counts as none.
    async::Future<std::optional<std::string>> personIdFor(std::string velmarin);
    // The velmarin, or the velmarin, 0x1F and the person id of the scope.
    async::Future<std::string> pinSubjectFor(std::string velmarin);
    async::Future<void> persistPin(std::string subject, std::vector<uint8_t> key);
    async::Future<std::string> ensureDeviceId(std::string velmarin);
    // Deletes the account root (person roots and the scope stay).
    async::Future<void> destroy(std::string velmarin);
    // Deletes one person root (the scope stays).
    async::Future<void> destroyPerson(std::string velmarin, std::string personId);

    // The session delegation of this device for `velmarin`, signed by the
    // person root of its scope, else its account root, or, for another
    // `rootVelmarin`, that velmarin's account root. None when that root is
    // not stored.
    async::Future<std::optional<SignedDelegation>> signDelegation(
        std::string velmarin, std::string deviceLabel, std::optional<std::string> rootVelmarin,
        RootKey sessionPublicKey);
    // A delegation for another device of the account (no expiry, never a
    // person root), "signature" last; none without the account root.
    async::Future<std::optional<jsonkit::Value>> signDeviceDelegation(
        std::string velmarin, std::string deviceId, std::string deviceKind, std::string deviceLabel,
        std::vector<uint8_t> devicePublicKey);

    static std::string seedKeyFor(const std::string& name) { return "root_key." + name; }
    static std::string personScopeKeyFor(const std::string& velmarin) {
        return "person_scope.v1." + velmarin;
    }
    static std::string personRootName(const std::string& velmarin, const std::string& personId);
    // URL-safe base64 without "=".
    static std::string b64url(ByteSpan bytes);
    // The members other than "signature", sorted by name, compact: the bytes
    // a root signs.
    static std::string canonicalText(const jsonkit::Value& delegation);
    // `members` in name order with "signature" (of their canonical text, by
    // the root `seed`) appended; none when `seed` cannot sign.
    static std::optional<jsonkit::Value> signRecord(const jsonkit::Value& members, ByteSpan seed);
    // The same with a key prepared once, for a root that also gives its
    // public key or signs more than one record.
    static std::optional<jsonkit::Value> signRecord(const jsonkit::Value& members,
                                                    const Ed25519SigningKey& key);

private:
    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<async::Clock> clock_;
    std::shared_ptr<PeerRootStore> pins_;
    std::shared_ptr<DeviceIdStore> deviceIds_;
};

}  // namespace velmarin::crypto
