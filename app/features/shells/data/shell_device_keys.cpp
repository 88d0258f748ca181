/*
 * Keeps one X25519 secret per enrollment and registers its public half, together with the presence
 * key, at the server. Registration gets or makes the secret, derives its public key, fetches the
 * presence key and compares both with a stored marker. If they differ, it signs a statement over
 * the id and both keys, sends it, and writes the marker last. The keyring store is the shared
 * state, with the secret and the marker under separate keys for each enrollment.
 */
#include "app/features/shells/data/shell_device_keys.h"

#include "app/features/shells/data/keyring_values.h"

#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "toolkit/json/value.h"

namespace velmarin::shells {

namespace {

// Returns the stored secret if readDhSecret accepts it, else makes a new pair that replaces it.
// The shared pointers are taken by value so that the coroutine keeps them alive across its awaits.
async::Future<crypto::SecureBytes> secretOf(std::shared_ptr<const ffi::ShellProto> proto,
                                            std::shared_ptr<keyring::KeyValueStore> store,
                                            std::string id) {
    async::Future<std::optional<std::string>> reading = store->read(ShellDeviceKeys::secretKey(id));
    std::optional<std::string> stored = co_await reading;
    if (stored) {
        if (auto secret = readDhSecret(*stored)) co_return std::move(*secret);
    }
    ffi::ShellProto::Keypair pair = proto->generateKeypair();
    async::Future<void> writing =
        store->write(ShellDeviceKeys::secretKey(id), crypto::base64Encode(pair.secret));
    // The new secret is handed out only after the store has taken it. A failed write throws here,
    // so no caller gets a secret that was not kept.
    co_await writing;
    // The marker described the previous key. Should this removal fail, the old marker still
    // differs from the new public key, so register_ would register again.
    async::Future<void> removing = store->remove(ShellDeviceKeys::markerKey(id));
    co_await removing;
    co_return std::move(pair.secret);
}

async::Future<PresenceKeyInfo> register_(
    std::shared_ptr<const ffi::ShellProto> proto, std::shared_ptr<PresenceSigner> presence,
    std::shared_ptr<keyring::KeyValueStore> store,
    std::shared_ptr<crypto::EnrollmentIdentityStore> identities, std::shared_ptr<ShellsApi> api,
    std::string id) {
    async::Future<crypto::SecureBytes> secreting = secretOf(proto, store, id);
    crypto::SecureBytes secret = co_await secreting;
    const Bytes dhPublic = proto->publicKeyOf(secret);
    async::Future<PresenceKeyInfo> keying = presence->ensureKey(ShellDeviceKeys::presenceScope(id));
    PresenceKeyInfo info = co_await keying;
    // The marker is the base64 of both public keys joined, so a change of either one makes the
    // comparison below fail and leads to a new registration.
    Bytes both = dhPublic;
    both.insert(both.end(), info.publicKey.begin(), info.publicKey.end());
    const std::string marker = crypto::base64Encode(both);
    async::Future<std::optional<std::string>> reading = store->read(ShellDeviceKeys::markerKey(id));
    std::optional<std::string> stored = co_await reading;
    if (stored && *stored == marker) co_return info;

    async::Future<std::optional<crypto::SecureBytes>> seeding = identities->read(id);
    std::optional<crypto::SecureBytes> seed = co_await seeding;
    // The identity key is needed only for signing. A device whose marker matches has already
    // returned above, even if its identity key is gone.
    if (!seed) throw ShellIdentityUnavailable();
    const Bytes statement = ShellDeviceKeys::deviceKeysStatement(id, dhPublic, info.publicKey);
    auto signature = crypto::ed25519Sign(*seed, statement);
    if (!signature) throw std::runtime_error("the device-keys statement could not be signed");
    async::Future<void> registering = api->registerDeviceKeys(
        dhPublic, info.publicKey, Bytes(signature->begin(), signature->end()));
    co_await registering;
    // Written only after the server accepted the keys. If the request throws, the marker stays as
    // it was and the next call tries again.
    async::Future<void> marking = store->write(ShellDeviceKeys::markerKey(id), marker);
    co_await marking;
    co_return info;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

ShellDeviceKeys::ShellDeviceKeys(std::shared_ptr<const ffi::ShellProto> proto,
                                 std::shared_ptr<PresenceSigner> presence,
                                 std::shared_ptr<keyring::KeyValueStore> store,
                                 std::shared_ptr<crypto::EnrollmentIdentityStore> identities)
    : proto_(std::move(proto)),
      presence_(std::move(presence)),
      store_(std::move(store)),
      identities_(std::move(identities)) {}

async::Future<crypto::SecureBytes> ShellDeviceKeys::dhSecret(std::string enrollmentId) {
    return secretOf(proto_, store_, std::move(enrollmentId));
}

async::Future<PresenceKeyInfo> ShellDeviceKeys::ensureRegistered(std::shared_ptr<ShellsApi> api,
                                                                 std::string enrollmentId) {
    return register_(proto_, presence_, store_, identities_, std::move(api),
                     std::move(enrollmentId));
}

// With a 32-byte dhPublic the layout is 29 bytes of label, a zero, 16 id bytes, 32 key bytes,
// "p256" and a zero, so the presence key starts at offset 83. These bytes are what gets signed, so
// a change of order or text changes what the signature covers.
Bytes ShellDeviceKeys::deviceKeysStatement(const std::string& enrollmentId, const Bytes& dhPublic,
                                           const Bytes& presencePublic) {
    std::string hex;
    for (char c : enrollmentId)
        if (c != '-') hex += c;
    // Counted after the dashes are dropped, so the usual 36-character form and the bare 32 digits
    // give the same bytes. The check also keeps hex[i + 1] in range below.
    if (hex.size() != 32) throw jsonkit::FormatError("not a UUID");
    Bytes out;
    append(out, "velmarin.shell.device-keys.v1");
    out.push_back(0);
    for (std::size_t i = 0; i < 32; i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw jsonkit::FormatError("not a UUID");
        // Two digits make one byte: "3f" gives 3 * 16 + 15 = 63. Upper and lower case give the
        // same value.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    out.insert(out.end(), dhPublic.begin(), dhPublic.end());
    // The same algorithm name that registerDeviceKeys sends as "presenceAlg"; the two have to
    // agree.
    append(out, "p256");
    out.push_back(0);
    out.insert(out.end(), presencePublic.begin(), presencePublic.end());
    return out;
}

}  // namespace velmarin::shells
