// This device's X25519 key for shells, kept in the keyring, and its
// registration with the platform presence key, signed with the enrollment's
// Ed25519 identity key and sent once per change of keys.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "app/features/shells/data/shells_api.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/ffi/shell_proto.h"
#include "app/storage/enrollment_identity_store.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::shells {

// The enrollment identity key of this device is not in the keyring.
class ShellIdentityUnavailable : public std::runtime_error {
public:
    ShellIdentityUnavailable() : std::runtime_error("ShellIdentityUnavailable") {}
};

class ShellDeviceKeys {
public:
    ShellDeviceKeys(std::shared_ptr<const ffi::ShellProto> proto,
                    std::shared_ptr<PresenceSigner> presence,
                    std::shared_ptr<keyring::KeyValueStore> store,
                    std::shared_ptr<crypto::EnrollmentIdentityStore> identities);

    // The 32-byte secret, made (and the registration marker deleted) when
    // the stored one is absent or unreadable.
    async::Future<crypto::SecureBytes> dhSecret(std::string enrollmentId);
    // Registers the current keys unless the marker says the server has them.
    async::Future<PresenceKeyInfo> ensureRegistered(std::shared_ptr<ShellsApi> api,
                                                    std::string enrollmentId);

    static std::string presenceScope(const std::string& enrollmentId) {
        return "enrollment." + enrollmentId;
    }
    static std::string secretKey(const std::string& id) { return "shell_dh." + id; }
    static std::string markerKey(const std::string& id) { return "shell_dh_registered." + id; }
    // "velmarin.shell.device-keys.v1" 0x00, the id's 16 bytes, the X25519
    // key, "p256" 0x00, the presence key. jsonkit::FormatError "not a UUID"
    // for an id that is not 32 hexadecimal digits and dashes.
    static Bytes deviceKeysStatement(const std::string& enrollmentId, const Bytes& dhPublic,
                                     const Bytes& presencePublic);

private:
    std::shared_ptr<const ffi::ShellProto> proto_;
    std::shared_ptr<PresenceSigner> presence_;
    std::shared_ptr<keyring::KeyValueStore> store_;
    std::shared_ptr<crypto::EnrollmentIdentityStore> identities_;
};

}  // namespace velmarin::shells
