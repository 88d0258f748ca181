/*
 * Keeps Ed25519 seeds as base64 text in a key-value store and signs JSON records with them. Most
 * public methods hand shared pointers and values to the coroutines of the unnamed namespace, which
 * therefore do not need the RootKeyStore to outlive them. Signing picks a seed, builds the members
 * and passes both to signRecord, which signs their sorted text. An absent root ends as an empty
 * result, a root that cannot sign as an exception.
 */
#include "app/storage/root_key_store.h"

#include <stdexcept>

#include "app/storage/identity_bytes.h"
#include "crypto_core/encoding.h"
#include "json_core/json.h"
#include "toolkit/json/date_time.h"

namespace velmarin::crypto {

namespace {

void wipe(std::string& text) {
    secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()});
}

// Parameters are taken by value because the coroutine may be suspended after its caller has
// returned. Absent, undecodable and wrongly sized text give the same empty result. A 32-byte seed
// is stored as 44 characters.
async::Future<std::optional<SecureBytes>> readSeed(std::shared_ptr<data::KeyValueStore> store,
                                                   std::string name) {
    auto text = co_await store->read(RootKeyStore::seedKeyFor(name));
    if (!text) co_return std::nullopt;
    auto bytes = base64Decode(*text);
    // Wiped before the decode result is checked, so that the early return below is covered too.
    wipe(*text);
    if (!bytes) co_return std::nullopt;
    std::optional<SecureBytes> seed;
    if (bytes->size() == kEd25519SeedSize) seed.emplace(ByteSpan(*bytes));
    secureZero(*bytes);
    co_return seed;
}

// Only the seed is stored, so the public half is computed again at each load.
std::optional<Ed25519KeyPair> pairOf(const std::optional<SecureBytes>& seed) {
    if (!seed) return std::nullopt;
    auto pub = ed25519PublicFromSeed(*seed);
    if (!pub) return std::nullopt;
    return Ed25519KeyPair{*seed, *pub};
}

// The size is checked before anything is encoded or written, so a 31-byte seed leaves the root
// already stored under `name` untouched.
async::Future<void> writeSeed(std::shared_ptr<data::KeyValueStore> store, std::string name,
                              SecureBytes seed) {
    if (seed.size() != kEd25519SeedSize) throw std::invalid_argument("root seed must be 32 bytes");
    std::string text = base64Encode(seed);
    auto writing = store->write(RootKeyStore::seedKeyFor(name), text);
    wipe(text);
    co_await writing;
}

async::Future<std::optional<std::string>> readPersonId(std::shared_ptr<data::KeyValueStore> store,
                                                       std::string velmarin) {
    auto id = co_await store->read(RootKeyStore::personScopeKeyFor(velmarin));
    if (!id || id->empty()) co_return std::nullopt;
    co_return id;
}

std::string isoUtc(async::WallTime t) {
    return jsonkit::DateTime::fromSystemTime(t).toIso8601();
}

// `personId` is set only when the seed is the person root of the scope, and then goes into the
// signed record.
struct ChosenRoot {
    SecureBytes seed;
    std::optional<std::string> personId;
};

// With velmarin "a", a `rootVelmarin` of "b" selects the seed "root_key.b" and ignores the scope
// of "a"; no value, or "a" itself, selects by the scope of "a".
async::Future<std::optional<ChosenRoot>> chooseRoot(std::shared_ptr<data::KeyValueStore> store,
                                                    std::string velmarin,
                                                    std::optional<std::string> rootVelmarin) {
    if (rootVelmarin && *rootVelmarin != velmarin) {
        auto seed = co_await readSeed(store, *rootVelmarin);
        if (!seed) co_return std::nullopt;
        co_return ChosenRoot{std::move(*seed), std::nullopt};
    }
    auto personId = co_await readPersonId(store, velmarin);
    std::optional<SecureBytes> seed;
    // There is no fallback: with a scope stored but its person root gone, the result is none even
    // if the account root exists.
    if (personId) {
        seed = co_await readSeed(store, RootKeyStore::personRootName(velmarin, *personId));
    } else {
        seed = co_await readSeed(store, velmarin);
    }
    if (!seed) co_return std::nullopt;
    co_return ChosenRoot{std::move(*seed), personId};
}

async::Future<std::optional<SignedDelegation>> signSession(
    std::shared_ptr<data::KeyValueStore> store, std::shared_ptr<async::Clock> clock,
    std::shared_ptr<DeviceIdStore> deviceIds, std::string velmarin, std::string deviceLabel,
    std::optional<std::string> rootVelmarin, RootKey sessionPublicKey) {
    auto root = co_await chooseRoot(store, velmarin, rootVelmarin);
    if (!root) co_return std::nullopt;
    // Read once, so "expires_at" is exactly kDelegationValidity after "issued_at" although the
    // device id is awaited in between.
    const async::WallTime now = clock->now();
    // Asked for only after a root was found, so a call without a root ends before it touches the
    // device id.
    const std::string deviceId = co_await deviceIds->getOrCreate(velmarin);
    jsonkit::Value members = jsonkit::Value::object();
    members["velmarin"] = velmarin;
    members["device_id"] = deviceId;
    members["device_label"] = deviceLabel;
    members["device_session_public_key"] = RootKeyStore::b64url(sessionPublicKey);
    members["expires_at"] = isoUtc(now + RootKeyStore::kDelegationValidity);
    members["issued_at"] = isoUtc(now);
    if (root->personId) members["person_id"] = *root->personId;
    members["role"] = RootKeyStore::kRole;
    // Prepared once for the signature and the public key it is checked with.
    auto key = Ed25519SigningKey::fromSeed(root->seed);
    auto signedDelegation = key ? RootKeyStore::signRecord(members, *key) : std::nullopt;
    if (!signedDelegation) throw std::runtime_error("the root could not sign");
    co_return SignedDelegation{jsonkit::write(*signedDelegation), key->publicKey()};
}

// Reads the account seed directly instead of through chooseRoot, so a stored person scope has no
// effect here. Unlike the session record, this one carries "device_kind" and has no "person_id".
async::Future<std::optional<jsonkit::Value>> signDevice(std::shared_ptr<data::KeyValueStore> store,
                                                        std::shared_ptr<async::Clock> clock,
                                                        std::string velmarin, std::string deviceId,
                                                        std::string deviceKind,
                                                        std::string deviceLabel,
                                                        std::vector<uint8_t> devicePublicKey) {
    auto seed = co_await readSeed(store, velmarin);
    if (!seed) co_return std::nullopt;
    jsonkit::Value members = jsonkit::Value::object();
    members["velmarin"] = velmarin;
    members["device_id"] = deviceId;
    members["device_kind"] = deviceKind;
    members["device_label"] = deviceLabel;
    members["device_session_public_key"] = RootKeyStore::b64url(devicePublicKey);
    members["issued_at"] = isoUtc(clock->now());
    members["role"] = RootKeyStore::kRole;
    auto out = RootKeyStore::signRecord(members, *seed);
    if (!out) throw std::runtime_error("the root could not sign");
    co_return out;
}

}  // namespace

// `store_` and `clock_` are declared first and so initialized first; the later members must read
// them and not the parameters, which have been moved from by then.
RootKeyStore::RootKeyStore(std::shared_ptr<data::KeyValueStore> store,
                           std::shared_ptr<async::Clock> clock)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      pins_(std::make_shared<PeerRootStore>(PeerRootStore::Options{store_, {}, clock_})),
      deviceIds_(std::make_shared<DeviceIdStore>(store_)) {}

// Built from the same kind of subject that pins use: person "p1" of "a" has its seed under
// "root_key.a#person:p1".
std::string RootKeyStore::personRootName(const std::string& velmarin, const std::string& personId) {
    return pinSubjectStorageKey(personPinSubject(velmarin, personId));
}

std::string RootKeyStore::b64url(ByteSpan bytes) {
    return base64UrlEncode(bytes);
}

// Gives the same text for the unsigned members and for the signed record:
// {"b":1,"signature":"x","a":2} becomes {"a":2,"b":1}. Signatures cover these exact bytes, so a
// change in order or spacing would make existing ones fail to verify.
std::string RootKeyStore::canonicalText(const jsonkit::Value& delegation) {
    jsonkit::Value members = jsonkit::Value::object();
    for (auto it = delegation.begin(); it != delegation.end(); ++it) {
        if (it.key() != "signature") members[it.key()] = it.value();
    }
    return json::writeSorted(members);
}

std::optional<jsonkit::Value> RootKeyStore::signRecord(const jsonkit::Value& members,
                                                       ByteSpan seed) {
    auto key = Ed25519SigningKey::fromSeed(seed);
    if (!key) return std::nullopt;
    return signRecord(members, *key);
}

// A "signature" already in `members` is left out of the signed text and replaced in the result.
std::optional<jsonkit::Value> RootKeyStore::signRecord(const jsonkit::Value& members,
                                                       const Ed25519SigningKey& key) {
    const std::string canonical = canonicalText(members);
    auto signature = key.sign(asBytes(canonical));
    if (!signature) return std::nullopt;
    // Parsing the signed text back gives the members in its order; the signature is added
    // afterwards, since it cannot cover itself.
    auto sorted = json::parse(canonical);
    if (!sorted) return std::nullopt;
    jsonkit::Value out = std::move(*sorted);
    out["signature"] = b64url(*signature);
    return out;
}

async::Future<std::optional<SecureBytes>> RootKeyStore::loadSeed(std::string name) {
    return readSeed(store_, std::move(name));
}

async::Future<std::optional<Ed25519KeyPair>> RootKeyStore::load(std::string velmarin) {
    auto seed = co_await readSeed(store_, std::move(velmarin));
    co_return pairOf(seed);
}

async::Future<std::optional<Ed25519KeyPair>> RootKeyStore::loadPerson(std::string velmarin,
                                                                      std::string personId) {
    auto seed = co_await readSeed(store_, personRootName(velmarin, personId));
    co_return pairOf(seed);
}

async::Future<std::optional<SecureBytes>> RootKeyStore::loadPersonSeed(std::string velmarin,
                                                                       std::string personId) {
    return readSeed(store_, personRootName(velmarin, personId));
}

async::Future<void> RootKeyStore::persistSeed(std::string name, SecureBytes seed) {
    return writeSeed(store_, std::move(name), std::move(seed));
}

async::Future<void> RootKeyStore::persist(std::string velmarin, Ed25519KeyPair pair) {
    return writeSeed(store_, std::move(velmarin), std::move(pair.seed));
}

async::Future<void> RootKeyStore::persistPerson(std::string velmarin, std::string personId,
                                                Ed25519KeyPair pair) {
    // A local copy, so that nothing after the first wait reads `this`, which may be gone by then.
    auto store = store_;
    // The seed is written and awaited first, so a failure here leaves the old scope in place. In
    // the other order a failure could leave a scope whose root is missing, and signDelegation
    // would find none.
    auto writing = writeSeed(store, personRootName(velmarin, personId), std::move(pair.seed));
    co_await writing;
    co_await store->write(personScopeKeyFor(velmarin), personId);
}

async::Future<std::optional<std::string>> RootKeyStore::personIdFor(std::string velmarin) {
    return readPersonId(store_, std::move(velmarin));
}

async::Future<std::string> RootKeyStore::pinSubjectFor(std::string velmarin) {
    auto personId = co_await readPersonId(store_, velmarin);
    if (!personId) co_return velmarin;
    co_return personPinSubject(velmarin, *personId);
}

async::Future<void> RootKeyStore::persistPin(std::string subject, std::vector<uint8_t> key) {
    return pins_->pinOutOfBand(std::move(subject), std::move(key));
}

async::Future<std::string> RootKeyStore::ensureDeviceId(std::string velmarin) {
    return deviceIds_->getOrCreate(std::move(velmarin));
}

// With a person scope stored, signDelegation goes on with the person root afterwards, while
// signDeviceDelegation gives none.
async::Future<void> RootKeyStore::destroy(std::string velmarin) {
    return store_->remove(seedKeyFor(velmarin));
}

// If `personId` is the one in the scope, signDelegation with the velmarin's own root gives none
// until that person root is stored again or the scope changes.
async::Future<void> RootKeyStore::destroyPerson(std::string velmarin, std::string personId) {
    return store_->remove(seedKeyFor(personRootName(velmarin, personId)));
}

async::Future<std::optional<SignedDelegation>> RootKeyStore::signDelegation(
    std::string velmarin, std::string deviceLabel, std::optional<std::string> rootVelmarin,
    RootKey sessionPublicKey) {
    return signSession(store_, clock_, deviceIds_, std::move(velmarin), std::move(deviceLabel),
                       std::move(rootVelmarin), sessionPublicKey);
}

async::Future<std::optional<jsonkit::Value>> RootKeyStore::signDeviceDelegation(
    std::string velmarin, std::string deviceId, std::string deviceKind, std::string deviceLabel,
    std::vector<uint8_t> devicePublicKey) {
    return signDevice(store_, clock_, std::move(velmarin), std::move(deviceId),
                      std::move(deviceKind), std::move(deviceLabel), std::move(devicePublicKey));
}

}  // namespace velmarin::crypto
