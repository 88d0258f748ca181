/*
 * Opens, runs and closes one MLS engine over a state directory that belongs to one name. Opening
 * validates the addresses, picks the state name, takes the state lock if one is given, clears
 * state that may no longer be used, loads or mints the identity, finds the state key, and only
 * then creates the engine and wires its look-ups. The order matters, since later steps read what
 * earlier ones left in the store and on disk. The session then owns engine, caches and lease;
 * engine calls are refused once the lease is lost, and dispose() gives everything back.
 */
#include "app/services/mls/mls_session.h"

#include <algorithm>
#include <system_error>

#include "app/platform/app_directories.h"
#include "app/services/mls/mls_group_directory.h"
#include "app/services/mls/mls_records.h"
#include "app/services/mls/roster_readers.h"
#include "app/services/mls/velmarin_host.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"

namespace velmarin::crypto {

namespace fs = std::filesystem;

namespace {

const log::Logger kLog("velmarin.mls");

using Store = std::shared_ptr<data::KeyValueStore>;

std::string describe(const std::exception& e) {
    return e.what();
}

void wipe(std::string& text) {
    secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()});
}

// ---- The identity record ---------------------------------------------------------

// The identity record and, only in memory, whether this opening re-minted it.
struct MlsIdentity : MlsIdentityRecord {
    bool reminted = false;
};

struct StoredIdentity {
    std::optional<MlsIdentity> identity;  // none when absent or undecodable
    std::optional<std::string> text;      // an undecodable record's text
};

// Tells three cases apart: no record leaves both members empty, a readable one fills identity, an
// undecodable one fills text. Only FormatError counts as undecodable; a failing store read passes
// through to the caller.
async::Future<StoredIdentity> readIdentity(Store store, std::string name) {
    auto text = co_await store->read(MlsSession::identityStoreKey(name));
    StoredIdentity out;
    if (!text) co_return out;
    try {
        out.identity = MlsIdentity{decodeIdentityRecord(*text), false};
        // The text spells out the seed, which now lives in the decoded record.
        wipe(*text);
    } catch (const jsonkit::FormatError&) {
        // Kept only to be set aside before a new identity replaces it.
        out.text = std::move(text);
    }
    co_return out;
}

// The identity is taken by reference, so the caller keeps it alive until the future completes; the
// callers here await at once on a local.
async::Future<void> writeIdentity(Store store, std::string name, const MlsIdentity& id) {
    std::string text = encodeIdentityRecord(id);
    auto writing = store->write(MlsSession::identityStoreKey(name), text);
    // Wiped before the wait, so the seed's text does not sit in this frame while the write is
    // pending. This order needs write() to have taken its own copy by the time it returns.
    wipe(text);
    co_await writing;
}

// Used in two ways: on an identity seed to get the key the root signs, and on a root seed to
// compare with the root recorded in an identity.
RootKey publicOf(const SecureBytes& seed) {
    auto pub = ed25519PublicFromSeed(seed);
    if (!pub) throw std::runtime_error("the seed gives no Ed25519 key");
    return *pub;
}

// ---- Clean-up of state that may no longer be used ------------------------------------

// Deletes every entry of the directory (not the directory); the number of
// files and folders removed.
std::uintmax_t removeEntries(const fs::path& dir) {
    std::uintmax_t removed = 0;
    // A name that has not been used yet has no directory, and the iterator below would throw on
    // it. Other file system errors do throw and are left to the callers.
    if (!fs::exists(dir)) return 0;
    for (const auto& entry : fs::directory_iterator(dir))
        removed += fs::remove_all(entry.path());
    return removed;
}

// Runs to the end once per name, as the marker then stops it. A failure is logged and swallowed,
// so opening continues with whatever is still there.
async::Future<void> abandonPreCutover(Store store, std::string name, fs::path stateDir) {
    std::string failure;
    try {
        auto marker = co_await store->read(MlsSession::cutoverMarkerKey(name));
        // The marker's presence alone counts; its value is not looked at.
        if (marker) co_return;
        const auto removed = removeEntries(stateDir);
        auto resetting = MlsGroupDirectory(store).resetFor(name);
        co_await resetting;
        // Written last, so that a run broken off earlier is repeated in full by the next start.
        // Repeating does no harm: an emptied directory just counts 0 entries.
        co_await store->write(MlsSession::cutoverMarkerKey(name), "1");
        kLog.info("MLS v2 cutover: abandoned pre-cutover MLS state for " + name + " (" +
                  std::to_string(removed) +
                  " sealed entries removed, group directory reset); local message history "
                  "untouched");
        co_return;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    kLog.warning("abandoning pre-cutover groups for " + name + " failed: " + failure +
                 " — the marker is not written, so the next start retries");
}

// Unlike the cut-over clean-up this also drops the identity record, and lets failures through to
// the caller.
async::Future<void> forgetState(Store store, std::string name, fs::path stateDir) {
    const auto removed = removeEntries(stateDir);
    auto resetting = MlsGroupDirectory(store).resetFor(name);
    co_await resetting;
    // The record goes last. If an earlier step fails, it still names the old root, so the check in
    // abandonForeignRoot() finds the mismatch again on the next opening and repeats the clean-up.
    co_await store->remove(MlsSession::identityStoreKey(name));
    kLog.info("MLS state for " + name + " forgotten: " + std::to_string(removed) +
              " sealed entries removed, group directory reset, identity record dropped; message "
              "history untouched");
}

// `rootName` is the velmarin whose account root signs this state's
// delegations.
async::Future<void> abandonForeignRoot(Store store, std::shared_ptr<RootKeyStore> roots,
                                       std::string name, std::string rootName, fs::path stateDir) {
    std::string failure;
    try {
        auto stored = co_await readIdentity(store, name);
        // With no record, or one that cannot be decoded, there is no root to compare;
        // loadOrCreateIdentity() deals with both cases.
        if (!stored.identity) co_return;
        auto seed = co_await roots->loadSeed(rootName);
        // Without a root seed on this device nothing shows that the identity is foreign, so it is
        // kept.
        if (!seed) co_return;
        // The recorded root is compared with the public key derived from the seed held now. Equal
        // keys mean that the delegation still comes from this root.
        if (constantTimeEqual(publicOf(*seed), stored.identity->rootPublicKey)) co_return;
        kLog.warning("MLS identity for " + name +
                     " was minted under a root this device no longer holds — abandoning it and "
                     "every group held under it");
        // Awaited inside the try, so a failed clean-up ends in the warning below and not in a
        // failed opening.
        co_await forgetState(store, name, stateDir);
        co_return;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    kLog.warning("checking the MLS identity root for " + name + " failed: " + failure +
                 " — keeping what is stored");
}

// ---- The identity ---------------------------------------------------------------

async::Future<MlsIdentity> remint(Store store, std::shared_ptr<RootKeyStore> roots,
                                  std::string name, std::string velmarin, std::string deviceLabel,
                                  std::optional<std::string> rootVelmarin, MlsIdentity old) {
    // Whatever std::exception turns up, the caller gets an identity back: the new one after a
    // successful write, otherwise the old one. A delegation that is due soon may still be valid,
    // so a failed renewal is no reason to refuse the opening.
    std::string failure;
    try {
        // The existing seed's key is signed again, so the identity key stays the same and only the
        // delegation and its root are renewed.
        auto signing =
            roots->signDelegation(velmarin, deviceLabel, rootVelmarin, publicOf(old.seed));
        auto delegation = co_await signing;
        if (!delegation) {
            kLog.warning("delegation for " + name +
                         " is due for re-mint but no root key is persisted — keeping the existing "
                         "chain");
            co_return old;
        }
        MlsIdentity next{{old.seed, delegation->rootPublicKey, delegation->delegation}, true};
        // Stored before it is returned. If the write fails, the new delegation is dropped and the
        // old one stays in use, in line with what the store holds.
        co_await writeIdentity(store, name, next);
        kLog.info("mls delegation re-minted for " + name);
        co_return next;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    kLog.warning("delegation re-mint for " + name + " failed: " + failure);
    co_return old;
}

// Three ways through: a usable record is returned as it is, one with a delegation close to expiry
// goes through remint(), and an absent or unreadable one is replaced by a fresh seed. Only the
// last way can fail for want of a root key.
async::Future<MlsIdentity> loadOrCreateIdentity(Store store, std::shared_ptr<RootKeyStore> roots,
                                                std::shared_ptr<async::Clock> clock,
                                                std::string name, std::string velmarin,
                                                std::string deviceLabel,
                                                std::optional<std::string> rootVelmarin) {
    auto stored = co_await readIdentity(store, name);
    if (stored.identity) {
        if (!MlsSession::delegationNeedsRemint(stored.identity->delegation, clock->now()))
            co_return std::move(*stored.identity);
        auto reminting = remint(store, roots, name, velmarin, deviceLabel, rootVelmarin,
                                std::move(*stored.identity));
        co_return co_await reminting;
    }
    auto seed = randomSecret(32);
    if (!seed) throw std::runtime_error("the random source failed");
    auto signing = roots->signDelegation(velmarin, deviceLabel, rootVelmarin, publicOf(*seed));
    auto delegation = co_await signing;
    // Thrown before anything is written, so a missing root key leaves the store, including an
    // unreadable record, as it was.
    if (!delegation) throw MlsIdentityMissing(velmarin);
    if (stored.text) {
        // An unreadable record is kept aside before a new one replaces it.
        const std::string aside = MlsSession::identityStoreKey(name) + ".unreadable";
        auto kept = co_await store->read(aside);
        // The same text may already be aside from an opening that stopped before the new identity
        // was written; then the write is skipped. An absent copy compares unequal and is written.
        if (kept != stored.text) {
            auto writing = store->write(aside, *stored.text);
            co_await writing;
        }
        kLog.warning("mls identity record for " + name + " is unreadable — kept aside as " + aside);
    }
    // A first identity does not count as re-minted, so the flag stays false.
    MlsIdentity id{{std::move(*seed), delegation->rootPublicKey, delegation->delegation}, false};
    // Replaces the unreadable record under the same key, which is why the copy above had to be
    // complete first.
    co_await writeIdentity(store, name, id);
    kLog.info("mls identity established for " + name);
    co_return id;
}

// ---- The self engine's state, one per account ---------------------------------------

// The state of the self engine belongs to one account: "self.local#<account>",
// or the shared "self.local" of older installations for the account that
// made it (the one whose root signed its identity), so that stored state
// still opens and no other account ever reads or wipes it.
async::Future<std::string> selfStateName(Store store, std::shared_ptr<RootKeyStore> roots,
                                         std::string rootVelmarin) {
    // Decided in order: a record of the account's own wins, then the recorded owner of the shared
    // state, and last a comparison of root keys. Each doubt ends in the scoped name, which leaves
    // the shared state alone.
    const std::string legacy = MlsSession::kSelfVelmarin;
    const std::string scoped = legacy + "#" + rootVelmarin;
    auto own = co_await store->read(MlsSession::identityStoreKey(scoped));
    if (own) co_return scoped;
    auto owner = co_await store->read(MlsSession::kSelfOwnerKey);
    // With "a.example" recorded as owner, that account gets "self.local" and "b.example" gets
    // "self.local#b.example".
    if (owner) co_return *owner == rootVelmarin ? legacy : scoped;
    auto stored = co_await readIdentity(store, legacy);
    if (!stored.identity) co_return scoped;
    auto seed = co_await roots->loadSeed(rootVelmarin);
    // Only a root seed that yields the recorded root proves ownership; having no seed proves
    // nothing.
    if (!seed || !constantTimeEqual(publicOf(*seed), stored.identity->rootPublicKey))
        co_return scoped;
    // Recording the owner settles the question for later openings, even when the shared identity
    // record has since been forgotten and there is nothing left to compare.
    co_await store->write(MlsSession::kSelfOwnerKey, rootVelmarin);
    co_return legacy;
}

MlsUnavailable refusedAddress(const std::string& address) {
    return MlsUnavailable("engine init failed: \"" + address + "\" is not a host name",
                          MlsUnavailableKind::engineInit);
}

}  // namespace

// ---- Names and rules ---------------------------------------------------------------

bool MlsSession::isStateName(const std::string& name) {
    // Searching backwards from position 0 is a starts-with test. For "self.local#a.example" just
    // "a.example" is checked as a host name; a name without the prefix is checked whole.
    const std::string selfPrefix = std::string(kSelfVelmarin) + "#";
    if (name.rfind(selfPrefix, 0) == 0) return isVelmarinHost(name.substr(selfPrefix.size()));
    return isVelmarinHost(name);
}

fs::path MlsSession::stateDirUnder(const fs::path& supportDir, const std::string& name) {
    // The name becomes a path part, and the resulting directory may later be emptied entry by
    // entry, so it is checked before the path is joined.
    if (!isStateName(name))
        throw std::invalid_argument("\"" + name + "\" is not a host name: no MLS state for it");
    return supportDir / "mls" / name;
}

bool MlsSession::delegationNeedsRemint(const std::string& delegationJson, async::WallTime now) {
    return delegationExpiresWithin(delegationJson, now, kRemintWithin);
}

// Looks for the key in three places: the one stored for this name, then the shared older key if
// the directory already has files, and last a newly created one. The files decide because a fresh
// key would not open what was sealed under another.
async::Future<SecureBytes> MlsSession::stateKeyFor(std::shared_ptr<SecureKeyStore> keys,
                                                   std::string name, fs::path stateDir) {
    const std::string key = SecureKeyStore::mlsStateKeyFor(name);
    auto stored = co_await keys->read(key);
    if (stored) co_return std::move(*stored);
    // Starts as true and goes back to true on an error: a directory that cannot be examined is
    // treated as holding files, so the shared key is tried before a new one is made.
    bool hasFiles = true;
    {
        std::error_code ec;
        hasFiles = fs::exists(stateDir, ec) && !fs::is_empty(stateDir, ec);
        if (ec) hasFiles = true;
    }
    if (hasFiles) {
        auto legacy = co_await keys->read("mls_state_key");
        if (legacy) {
            std::optional<SecureBytes> adopted;
            try {
                auto adopting = keys->adopt(key, *legacy);
                adopted = co_await adopting;
            } catch (const std::exception&) {
            }
            // If adopting fails, or a different key comes back, the shared key is still used for
            // this opening. The files are older than this name's own key, so the shared one is
            // what may fit them.
            if (adopted && *adopted == *legacy) co_return std::move(*adopted);
            co_return std::move(*legacy);
        }
    }
    // Reached when there are no files, or when there are files but no shared key either.
    auto creating = keys->getOrCreate(key);
    co_return co_await creating;
}

// ---- Opening ------------------------------------------------------------------------

struct MlsSession::Parts {
    std::unique_ptr<ffi::MlsBindings> bindings;
    std::string velmarin;
    std::string stateName;
    std::shared_ptr<MlsRootKeyCache> rootKeys;
    std::shared_ptr<MlsRevocationCache> revocations;
    fs::path stateDir;
    bool delegationReminted = false;
    uint64_t engine = 0;
    std::shared_ptr<MlsStateLease> lease;
};

// The engine handle changes hands here together with the bindings. From now on the session
// destroys it, in dispose() or in markLost(), whichever comes first.
MlsSession::MlsSession(Parts parts)
    : bindings_(std::move(parts.bindings)),
      velmarin_(std::move(parts.velmarin)),
      stateName_(std::move(parts.stateName)),
      rootKeys_(std::move(parts.rootKeys)),
      revocations_(std::move(parts.revocations)),
      stateDir_(std::move(parts.stateDir)),
      delegationReminted_(parts.delegationReminted),
      engine_(parts.engine),
      lease_(std::move(parts.lease)) {}

std::shared_ptr<MlsSession> MlsSession::make(Parts parts) {
    auto session = std::make_shared<MlsSession>(std::move(parts));
    if (session->lease_) {
        // Registered here and not in the constructor, since a weak pointer needs the finished
        // shared one. It must stay weak: the session holds the lease, and a strong capture in the
        // lease's callback would close a cycle that keeps both alive.
        std::weak_ptr<MlsSession> weak = session;
        session->lease_->onLost([weak] {
            if (auto self = weak.lock()) self->markLost();
        });
    }
    return session;
}

// Covers a session dropped without dispose(); after an explicit call this does nothing.
MlsSession::~MlsSession() {
    dispose();
}

namespace {

// Everything one opening needs, shared by its coroutines. They hold it by shared pointer, so
// references into it, such as the one to the options, stay valid across each wait.
struct OpenPlan {
    std::unique_ptr<ffi::MlsBindings> bindings;
    Store store;
    std::shared_ptr<async::Clock> clock;
    std::shared_ptr<SecureKeyStore> keys;
    std::shared_ptr<RootKeyStore> roots;
    std::shared_ptr<PeerRootStore> pins;
    std::string velmarin;
    std::string deviceLabel;
    // Keys the stored state and may differ from the address: the self engine can have the address
    // "self.local" and the name "self.local#a.example".
    std::string name;
    fs::path stateDir;
    bool cutover = false;
    MlsSession::OpenOptions options;
    std::shared_ptr<MlsStateLease> lease;
};

// Runs with the lease held, if a lock was given. Both clean-ups come before the identity is
// loaded, or an identity from a foreign root would be picked up again. They also precede the key
// search, because stateKeyFor() asks whether the directory has files, and an emptied one must not
// lead back to the shared key.
async::Future<std::shared_ptr<MlsSession>> openLocked(std::shared_ptr<OpenPlan> plan) {
    const auto& o = plan->options;
    const std::string rootName =
        o.rootVelmarin && *o.rootVelmarin != plan->velmarin ? *o.rootVelmarin : plan->velmarin;
    if (plan->cutover) {
        auto abandoning = abandonPreCutover(plan->store, plan->name, plan->stateDir);
        co_await abandoning;
    }
    auto checking =
        abandonForeignRoot(plan->store, plan->roots, plan->name, rootName, plan->stateDir);
    co_await checking;
    auto loading = loadOrCreateIdentity(plan->store, plan->roots, plan->clock, plan->name,
                                        plan->velmarin, plan->deviceLabel, o.rootVelmarin);
    MlsIdentity identity = co_await loading;
    auto keying = MlsSession::stateKeyFor(plan->keys, plan->name, plan->stateDir);
    SecureBytes stateKey = co_await keying;

    auto& bindings = *plan->bindings;
    uint64_t engine = 0;
    try {
        // The engine is told the address, not the state name; the name shows only in the directory
        // it works in.
        engine = bindings.createEngineFromSeed(plan->velmarin, identity.delegation,
                                               identity.rootPublicKey, identity.seed,
                                               plan->stateDir.string(), stateKey);
    } catch (const MlsFfiException& e) {
        throw MlsUnavailable("engine init failed: " + e.message(), MlsUnavailableKind::engineInit);
    }
    // The engine has been created with it, so this copy is cleared now and does not wait for the
    // rest of the opening.
    stateKey.clear();

    // From here on a failure takes the engine down with it.
    std::exception_ptr failure;
    try {
        std::shared_ptr<MlsRevocationCache> revocations;
        // Without the cut-over a revocation cache from the options is not wired in, and the
        // session's own pointer to it stays null.
        if (plan->cutover) {
            try {
                bindings.setV2Cutover(engine);
                if (o.revocationCache) {
                    revocations = o.revocationCache;
                    // The callback shares ownership of the cache, so the cache outlives any
                    // look-up made through it.
                    bindings.setRevocationLookup(
                        engine, [cache = revocations](const std::string& s, const std::string& d) {
                            return cache->lookupSync(s, d);
                        });
                }
            } catch (const MlsFfiException& e) {
                throw MlsUnavailable("v2 cutover failed: " + e.message(),
                                     MlsUnavailableKind::cutover);
            }
        }
        auto rootKeys = std::make_shared<MlsRootKeyCache>(
            plan->pins, std::make_shared<PersonTagDirectory>(plan->store),
            o.rootKeyClient ? o.rootKeyClient() : httpLookupClient(plan->clock),
            MlsRootKeyCache::Options{o.rootKeyUrlFor, {}, plan->clock});
        auto subjectFor = plan->roots->pinSubjectFor(plan->velmarin);
        const std::string ownSubject = co_await subjectFor;
        // The device's own root goes into the cache before the engine can ask for it. It is
        // entered under each name it may be asked by: the pin subject in every case, the plain
        // self name only without the cut-over, and the root account if that is a different
        // address.
        rootKeys->put(ownSubject, identity.rootPublicKey);
        if (!plan->cutover) rootKeys->put(MlsSession::kSelfVelmarin, identity.rootPublicKey);
        if (o.rootVelmarin && *o.rootVelmarin != plan->velmarin)
            rootKeys->put(*o.rootVelmarin, identity.rootPublicKey);
        bindings.setRootKeyLookup(engine, [cache = rootKeys](const std::string& subject) {
            return cache->lookupSync(subject);
        });
        MlsSession::Parts parts;
        // Leaves the plan's pointer null, which the clean-up below tests for; the local reference
        // still points at the same bindings object.
        parts.bindings = std::move(plan->bindings);
        parts.velmarin = plan->velmarin;
        parts.stateName = plan->name;
        parts.rootKeys = std::move(rootKeys);
        parts.revocations = std::move(revocations);
        parts.stateDir = plan->stateDir;
        parts.delegationReminted = identity.reminted;
        parts.engine = engine;
        parts.lease = plan->lease;
        co_return MlsSession::make(std::move(parts));
    } catch (...) {
        failure = std::current_exception();
    }
    // Destroyed before the exception goes on, so the engine is gone by the time openSession()
    // releases the lock.
    if (plan->bindings) plan->bindings->destroyEngine(engine);
    std::rethrow_exception(failure);
}

// The name is settled first because the directory depends on it, and the lock is taken on that
// directory. On success the lease passes to the session; on failure it is released here.
async::Future<std::shared_ptr<MlsSession>> openSession(std::shared_ptr<OpenPlan> plan) {
    const auto& o = plan->options;
    // Only the self engine opened for another account's root needs a name of its own. Other
    // openings keep the address as their name, as open() set it.
    if (plan->velmarin == MlsSession::kSelfVelmarin && o.rootVelmarin &&
        *o.rootVelmarin != plan->velmarin) {
        auto naming = selfStateName(plan->store, plan->roots, *o.rootVelmarin);
        plan->name = co_await naming;
    }
    const fs::path support = o.supportDir ? *o.supportDir : platform::applicationSupportDirectory();
    plan->stateDir = MlsSession::stateDirUnder(support, plan->name);
    // The support folder, mls/ and the account's folder: this user's only.
    platform::mlsStateDirectory(plan->name, support);
    // With no lock in the options the lease stays null, and the session then has no loss to listen
    // for.
    if (o.stateLock) {
        auto acquiring =
            o.stateLock->acquire(plan->stateDir, o.stateLockAbandoned, o.stateLockTimeout);
        plan->lease = co_await acquiring;
        if (!plan->lease)
            throw MlsUnavailable("another engine on this device holds the MLS state",
                                 MlsUnavailableKind::stateBusy);
    }
    std::exception_ptr failure;
    try {
        auto opening = openLocked(plan);
        co_return co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    // openLocked() has taken its engine down by now, so the next holder does not meet a second
    // engine on the same files.
    if (plan->lease) plan->lease->release();
    std::rethrow_exception(failure);
}

}  // namespace

// Checks its arguments and fills in defaults at once, then leaves the waiting work to
// openSession(). The failures handled here come back as a failed future and are not thrown, so
// callers have one place to look for them.
async::Future<std::shared_ptr<MlsSession>> MlsSession::open(
    std::string velmarin, std::string deviceLabel, std::shared_ptr<PeerRootStore> peerRootStore,
    bool v2Cutover, OpenOptions options) {
    // Addresses come from sessions and credentials: nothing is built from
    // one that is not a host name.
    if (!isVelmarinHost(velmarin))
        return async::Future<std::shared_ptr<MlsSession>>::failedWith(refusedAddress(velmarin));
    if (options.rootVelmarin && !isVelmarinHost(*options.rootVelmarin))
        return async::Future<std::shared_ptr<MlsSession>>::failedWith(
            refusedAddress(*options.rootVelmarin));
    auto plan = std::make_shared<OpenPlan>();
    try {
        plan->bindings =
            options.loadBindings ? options.loadBindings() : std::make_unique<ffi::MlsBindings>();
    } catch (const std::invalid_argument& e) {
        return async::Future<std::shared_ptr<MlsSession>>::failedWith(
            MlsUnavailable(std::string("native library not found: ") + e.what(),
                           MlsUnavailableKind::libraryMissing));
    }
    // The defaults are built from one another: the key stores use the store and clock chosen here,
    // so a caller who supplies these two reaches them all.
    plan->store = options.store ? options.store : data::keyringKeyValueStore();
    plan->clock = options.clock ? options.clock : async::Clock::system();
    plan->keys = std::make_shared<SecureKeyStore>(plan->store);
    plan->roots = std::make_shared<RootKeyStore>(plan->store, plan->clock);
    plan->pins =
        peerRootStore
            ? std::move(peerRootStore)
            : std::make_shared<PeerRootStore>(PeerRootStore::Options{plan->store, {}, plan->clock});
    plan->velmarin = velmarin;
    plan->deviceLabel = std::move(deviceLabel);
    // The address was copied above, so it can be moved here; openSession() may still replace this
    // name.
    plan->name = std::move(velmarin);
    plan->cutover = v2Cutover;
    // Moved only now, since the bindings, store and clock were read from the options above.
    plan->options = std::move(options);
    return openSession(std::move(plan));
}

// ---- Life ---------------------------------------------------------------------------

void MlsSession::dispose() {
    // Set before the work starts, so a nested or second call returns at once.
    if (disposed_) return;
    disposed_ = true;
    // After a loss markLost() has already destroyed the engine. Otherwise it goes first: it calls
    // into the caches through its look-ups, and releasing the lease lets another engine open the
    // same state.
    if (!lost_) bindings_->destroyEngine(engine_);
    if (rootKeys_) rootKeys_->dispose();
    // The session treats a cache handed in through the options as its own and disposes it as well.
    // The pointer is null if none was wired in.
    if (revocations_) revocations_->dispose();
    if (lease_) lease_->release();
}

// Called through the lease's callback. The engine is shut down at once because the state now has
// another holder; the caches and the lease wait for dispose(). After a disposal or an earlier loss
// nothing is left to do.
void MlsSession::markLost() {
    if (disposed_ || lost_) return;
    lost_ = true;
    bindings_->destroyEngine(engine_);
    kLog.severe("the MLS engine for " + stateName_ +
                " lost its state lock to another engine and was shut down");
    // Emptying the list first means that each listener is called once. They run as microtasks, so
    // one that disposes the session does not do so in the middle of this method.
    for (auto& fn : std::exchange(lostListeners_, {}))
        async::scheduleMicrotask(std::move(fn));
}

void MlsSession::onLost(std::function<void()> fn) {
    // Someone who registers after the loss is still told, and also by microtask, so the function
    // does not run inside this call. A session disposed without a loss does not call its
    // listeners.
    if (lost_) {
        async::scheduleMicrotask(std::move(fn));
        return;
    }
    lostListeners_.push_back(std::move(fn));
}

// Guards the calls that pass the engine handle: after a loss that handle names a destroyed engine.
// The error has the same kind as a lock that could not be taken at opening, so callers can handle
// both alike.
void MlsSession::live() const {
    if (lost_)
        throw MlsUnavailable("the MLS state lock was taken over", MlsUnavailableKind::stateBusy);
}

// ---- Engine operations -----------------------------------------------------------------

Bytes MlsSession::encrypt(ByteSpan groupId, ByteSpan plaintext) {
    // The check comes before the handle is used, here and in the operations below; the arguments
    // then go to the bindings unchanged, and errors from there are not translated.
    live();
    return bindings_->encrypt(engine_, groupId, plaintext);
}
Bytes MlsSession::encryptBound(ByteSpan groupId, ByteSpan plaintext,
                               const std::string& senderVelmarin) {
    live();
    return bindings_->encryptBound(engine_, groupId, plaintext, senderVelmarin);
}
Bytes MlsSession::decrypt(ByteSpan groupId, ByteSpan message) {
    live();
    return bindings_->decrypt(engine_, groupId, message);
}
Bytes MlsSession::decryptBound(ByteSpan groupId, ByteSpan message,
                               const std::string& senderVelmarin) {
    live();
    return bindings_->decryptBound(engine_, groupId, message, senderVelmarin);
}
MlsDecrypted MlsSession::decryptBoundWithSender(ByteSpan groupId, ByteSpan message,
                                                const std::string& senderVelmarin) {
    live();
    return bindings_->decryptBoundWithSender(engine_, groupId, message, senderVelmarin);
}
MlsStartedGroup MlsSession::startGroup(ByteSpan peerKeyPackage, ByteSpan firstMessage) {
    live();
    return bindings_->startGroup(engine_, peerKeyPackage, firstMessage);
}
MlsStartedGroup MlsSession::startGroupBound(ByteSpan peerKeyPackage, ByteSpan firstMessage,
                                            const std::string& senderVelmarin) {
    live();
    return bindings_->startGroupBound(engine_, peerKeyPackage, firstMessage, senderVelmarin);
}
MlsStartedGroup MlsSession::startGroupSolo(ByteSpan firstMessage,
                                           const std::string& senderVelmarin) {
    live();
    return bindings_->startGroupSolo(engine_, firstMessage, senderVelmarin);
}
Bytes MlsSession::groupCreateWithExtensions(const std::string& extensionsJson) {
    live();
    return bindings_->groupCreateWithExtensions(engine_, extensionsJson);
}
Bytes MlsSession::processWelcome(ByteSpan welcome) {
    live();
    return bindings_->processWelcome(engine_, welcome);
}
MlsCommitOutcome MlsSession::processCommit(ByteSpan groupId, ByteSpan message) {
    live();
    return bindings_->processCommit(engine_, groupId, message);
}
void MlsSession::processProposal(ByteSpan groupId, ByteSpan message) {
    live();
    bindings_->processProposal(engine_, groupId, message);
}
// In MLS a proposal alone does not change the group; it takes effect through a commit that covers
// it.
void MlsSession::proposeAdd(ByteSpan groupId, ByteSpan keyPackage) {
    live();
    bindings_->proposeAdd(engine_, groupId, keyPackage);
}
void MlsSession::proposeRemove(ByteSpan groupId, uint32_t leafIndex) {
    live();
    bindings_->proposeRemove(engine_, groupId, leafIndex);
}
Bytes MlsSession::proposeSelfRemove(ByteSpan groupId) {
    live();
    return bindings_->proposeSelfRemove(engine_, groupId);
}
void MlsSession::proposeExtensions(ByteSpan groupId, const std::string& extensionsJson) {
    live();
    bindings_->proposeExtensions(engine_, groupId, extensionsJson);
}
// The outcome still has to be settled by the caller, with confirmCommit() or abortCommit() on the
// same group.
MlsCommitOutcome MlsSession::commitPending(ByteSpan groupId) {
    live();
    return bindings_->commitPending(engine_, groupId);
}
int64_t MlsSession::confirmCommit(ByteSpan groupId) {
    live();
    return bindings_->confirmCommit(engine_, groupId);
}
int64_t MlsSession::abortCommit(ByteSpan groupId) {
    live();
    return bindings_->abortCommit(engine_, groupId);
}
// In MLS the epoch goes up by one with each applied commit, so it tells which state of the group
// is meant.
int64_t MlsSession::groupEpoch(ByteSpan groupId) {
    live();
    return bindings_->groupEpoch(engine_, groupId);
}
std::vector<Bytes> MlsSession::groupMembers(ByteSpan groupId) {
    live();
    return bindings_->groupMembers(engine_, groupId);
}
std::string MlsSession::groupRosterJson(ByteSpan groupId) {
    live();
    return bindings_->groupRoster(engine_, groupId);
}
std::string MlsSession::groupExtensionsJson(ByteSpan groupId) {
    live();
    return bindings_->groupExtensions(engine_, groupId);
}
// Needs neither live() nor the engine handle, as only the message is read. This and messageEpoch()
// therefore keep working after the lock was lost.
Bytes MlsSession::messageGroupId(ByteSpan message) {
    return bindings_->messageGroupId(message);
}
int64_t MlsSession::messageEpoch(ByteSpan message) {
    return bindings_->messageEpoch(message);
}
std::vector<Bytes> MlsSession::generateKeyPackages(intptr_t count) {
    live();
    return bindings_->generateKeyPackages(engine_, count);
}
int64_t MlsSession::keyPackagePoolCount() {
    live();
    return bindings_->keyPackagePoolCount(engine_);
}
// Asks the engine itself; the session keeps no flag of its own that could drift from it.
bool MlsSession::v2Cutover() {
    live();
    return bindings_->isV2Cutover(engine_);
}

// ---- Forgetting ------------------------------------------------------------------------

async::Future<void> forgetMlsStateFor(std::string name, fs::path stateDir, Store store) {
    // The name selects which stored records are removed, so it is checked before anything is
    // touched. The directory is a separate argument and has to be the one for the same name. No
    // lock is taken here: the caller makes sure that no session has this state open.
    if (!MlsSession::isStateName(name))
        return async::Future<void>::failedWith(
            std::invalid_argument("\"" + name + "\" is not a host name: no MLS state to forget"));
    return forgetState(std::move(store), std::move(name), std::move(stateDir));
}

}  // namespace velmarin::crypto
