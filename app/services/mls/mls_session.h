#pragma once

// One open MLS engine for one velmarin on this device: its state directory
// and lock, its identity (a session seed and a delegation signed by the
// user's root), the key that seals its state, and the caches that answer its
// look-ups. Everything the chat side does with MLS goes through a session.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/ffi/mls_bindings.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_state_lock.h"
#include "app/storage/key_value_store.h"
#include "app/storage/peer_root_store.h"
#include "app/storage/secure_key_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

using ffi::MlsCommitOutcome;
using ffi::MlsDecrypted;
using ffi::MlsFfiException;
using ffi::MlsStartedGroup;
using ffi::MlsUnavailable;
using ffi::MlsUnavailableKind;
using Bytes = std::vector<uint8_t>;

// No root key is stored on this device to sign a first delegation.
class MlsIdentityMissing : public std::runtime_error {
public:
    explicit MlsIdentityMissing(std::string velmarin)
        : std::runtime_error("MlsIdentityMissing: no root key for " + velmarin),
          velmarin_(std::move(velmarin)) {}
    const std::string& velmarin() const { return velmarin_; }

private:
    std::string velmarin_;
};

class MlsSession : public std::enable_shared_from_this<MlsSession> {
public:
    // The engine the self conversation uses before the v2 cutover.
    static constexpr const char* kSelfVelmarin = "self.local";
    // A delegation is re-minted once it has 30 days or less to run.
    static constexpr std::chrono::seconds kRemintWithin{2592000};

    struct OpenOptions {
        // Used only with the v2 cutover.
        std::shared_ptr<MlsRevocationCache> revocationCache;
        // The velmarin whose root signs the delegation, when not the served one.
        std::optional<std::string> rootVelmarin;
        // None: defaultRootKeyUrl.
        RootKeyUrlFor rootKeyUrlFor;
        // Without a lock none is taken; `stateLockAbandoned` tells that the
        // caller no longer wants the engine.
        std::shared_ptr<MlsStateLock> stateLock;
        std::function<bool()> stateLockAbandoned;
        std::optional<async::Duration> stateLockTimeout;

        // What the session stands on; defaults are the keyring store, the
        // application support directory, the system clock, the engine library
        // by its bare name and an HTTP client of the root-key cache's own
        // (httpLookupClient).
        std::shared_ptr<data::KeyValueStore> store;
        std::optional<std::filesystem::path> supportDir;
        std::shared_ptr<async::Clock> clock;
        std::function<std::unique_ptr<ffi::MlsBindings>()> loadBindings;
        std::function<std::shared_ptr<LookupClient>()> rootKeyClient;
    };

    // Throws (through the future) MlsUnavailable (libraryMissing, stateBusy,
    // engineInit, cutover) or MlsIdentityMissing; keyring and file errors
    // pass through. The lease is released on every failure.
    static async::Future<std::shared_ptr<MlsSession>> open(
        std::string velmarin, std::string deviceLabel, std::shared_ptr<PeerRootStore> peerRootStore,
        bool v2Cutover, OpenOptions options = {});

    ~MlsSession();
    MlsSession(const MlsSession&) = delete;
    MlsSession& operator=(const MlsSession&) = delete;

    // ---- Engine operations. Library failures throw MlsFfiException; once the
    // lock was taken over every one throws MlsUnavailable (stateBusy).
    Bytes encrypt(ByteSpan groupId, ByteSpan plaintext);
    Bytes encryptBound(ByteSpan groupId, ByteSpan plaintext, const std::string& senderVelmarin);
    Bytes decrypt(ByteSpan groupId, ByteSpan message);
    Bytes decryptBound(ByteSpan groupId, ByteSpan message, const std::string& senderVelmarin);
    MlsDecrypted decryptBoundWithSender(ByteSpan groupId, ByteSpan message,
                                        const std::string& senderVelmarin);
    MlsStartedGroup startGroup(ByteSpan peerKeyPackage, ByteSpan firstMessage);
    MlsStartedGroup startGroupBound(ByteSpan peerKeyPackage, ByteSpan firstMessage,
                                    const std::string& senderVelmarin);
    MlsStartedGroup startGroupSolo(ByteSpan firstMessage, const std::string& senderVelmarin);
    Bytes groupCreateWithExtensions(const std::string& extensionsJson);
    Bytes processWelcome(ByteSpan welcome);
    MlsCommitOutcome processCommit(ByteSpan groupId, ByteSpan message);
    void processProposal(ByteSpan groupId, ByteSpan message);
    void proposeAdd(ByteSpan groupId, ByteSpan keyPackage);
    void proposeRemove(ByteSpan groupId, uint32_t leafIndex);
    Bytes proposeSelfRemove(ByteSpan groupId);
    void proposeExtensions(ByteSpan groupId, const std::string& extensionsJson);
    MlsCommitOutcome commitPending(ByteSpan groupId);
    int64_t confirmCommit(ByteSpan groupId);
    int64_t abortCommit(ByteSpan groupId);
    int64_t groupEpoch(ByteSpan groupId);
    std::vector<Bytes> groupMembers(ByteSpan groupId);
    std::string groupRosterJson(ByteSpan groupId);
    std::string groupExtensionsJson(ByteSpan groupId);
    Bytes messageGroupId(ByteSpan message);
    int64_t messageEpoch(ByteSpan message);
    std::vector<Bytes> generateKeyPackages(intptr_t count);
    int64_t keyPackagePoolCount();
    bool v2Cutover();

    // ---- Retries over the look-ups.

    // Runs a synchronous engine operation; on MlsFfiException it settles the
    // look-ups and runs it again, at most `maxRounds` times in all, and only
    // while a settle brought a new answer. Other exceptions pass at once.
    template <class F>
    auto verifying(F operation, int maxRounds = 8) -> async::Future<std::invoke_result_t<F&>> {
        return runVerifying(shared_from_this(), std::move(operation), maxRounds);
    }
    // Settles the misses of both caches; true when either brought news.
    async::Future<bool> settleLookups();
    // Fetches the answers for every leaf of a group (only with the cutover).
    async::Future<void> learnLeaves(Bytes groupId);
    // One verdict per key package, in order (all admitted without the cutover).
    async::Future<std::vector<PackageVerdict>> learnPackages(std::vector<Bytes> keyPackages);

    // Acts once: destroys the engine (and its look-ups), disposes the caches
    // and releases the lease.
    void dispose();
    bool disposed() const { return disposed_; }
    // The heartbeat found the state lock taken over: the engine is gone.
    bool lost() const { return lost_; }
    // Runs once, as a microtask, when the session is lost.
    void onLost(std::function<void()> fn);

    ffi::MlsBindings& bindings() { return *bindings_; }
    const std::string& velmarin() const { return velmarin_; }
    // The name its keyring entries and state directory carry: the velmarin,
    // or for the self engine of an account "self.local#<account>".
    const std::string& stateName() const { return stateName_; }
    const std::shared_ptr<MlsRootKeyCache>& rootKeys() const { return rootKeys_; }
    const std::shared_ptr<MlsRevocationCache>& revocations() const { return revocations_; }
    const std::filesystem::path& stateDir() const { return stateDir_; }
    bool delegationReminted() const { return delegationReminted_; }
    uint64_t engine() const { return engine_; }

    // ---- Names and rules.

    // "<support>/mls/<name>"; throws std::invalid_argument for a name that is
    // neither a host name nor a self engine's name.
    static std::filesystem::path stateDirUnder(const std::filesystem::path& supportDir,
                                               const std::string& name);
    static std::string identityStoreKey(const std::string& name) { return "mls_identity." + name; }
    static std::string cutoverMarkerKey(const std::string& name) {
        return "mls_v2_abandoned.v1." + name;
    }
    // Who made the shared self state of older installations.
    static constexpr const char* kSelfOwnerKey = "mls_self_state_owner.v1";
    // A host name, or "self.local#" and a host name.
    static bool isStateName(const std::string& name);
    static async::Future<SecureBytes> stateKeyFor(std::shared_ptr<SecureKeyStore> keys,
                                                  std::string name, std::filesystem::path stateDir);
    static bool delegationNeedsRemint(const std::string& delegationJson, async::WallTime now);

    struct Parts;
    explicit MlsSession(Parts parts);
    // A session over an engine that `open` made; it listens to its lease.
    static std::shared_ptr<MlsSession> make(Parts parts);

private:
    template <class F>
    static auto runVerifying(std::shared_ptr<MlsSession> self, F operation, int maxRounds)
        -> async::Future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        for (int round = 1;; ++round) {
            std::exception_ptr failure;
            try {
                if constexpr (std::is_void_v<R>) {
                    operation();
                    co_return;
                } else {
                    co_return operation();
                }
            } catch (const MlsFfiException&) {
                failure = std::current_exception();
            }
            if (round >= maxRounds) std::rethrow_exception(failure);
            auto settling = self->settleLookups();
            const bool changed = co_await settling;
            if (!changed) std::rethrow_exception(failure);
        }
    }

    void live() const;
    void markLost();

    std::unique_ptr<ffi::MlsBindings> bindings_;
    std::string velmarin_;
    std::string stateName_;
    std::shared_ptr<MlsRootKeyCache> rootKeys_;
    std::shared_ptr<MlsRevocationCache> revocations_;
    std::filesystem::path stateDir_;
    bool delegationReminted_ = false;
    uint64_t engine_ = 0;
    std::shared_ptr<MlsStateLease> lease_;
    bool disposed_ = false;
    bool lost_ = false;
    std::vector<std::function<void()>> lostListeners_;
};

// Wipes the local MLS state of one velmarin (or self engine name): the
// entries of its state directory (the directory and the lock's owner file
// beside it stay), its group directory and its identity record. A name that
// is not a host name fails with std::invalid_argument before anything is
// touched.
async::Future<void> forgetMlsStateFor(
    std::string name, std::filesystem::path stateDir,
    std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore());

}  // namespace velmarin::crypto
