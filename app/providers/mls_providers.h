// The MLS side's application-wide entries: the engine of the signed-in
// account (and, before the v2 cutover, the "self" engine), the cutover flag,
// the pinned peer roots and the agent delegation minter.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/services/mls/agent_delegation_minter.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "app/services/mls/mls_state_lock.h"
#include "app/storage/peer_root_store.h"
#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// ---- Runtime states

struct MlsInactive {
    friend bool operator==(const MlsInactive&, const MlsInactive&) = default;
};
struct MlsStarting {
    friend bool operator==(const MlsStarting&, const MlsStarting&) = default;
};
struct MlsReady {
    std::shared_ptr<crypto::MlsSession> session;
    friend bool operator==(const MlsReady&, const MlsReady&) = default;
};
struct MlsDegraded {
    std::string message;
    ffi::MlsUnavailableKind kind = ffi::MlsUnavailableKind::other;
    friend bool operator==(const MlsDegraded&, const MlsDegraded&) = default;
};
struct MlsRootMissing {
    std::string velmarin;
    friend bool operator==(const MlsRootMissing&, const MlsRootMissing&) = default;
};
using MlsRuntimeState =
    std::variant<MlsInactive, MlsStarting, MlsReady, MlsDegraded, MlsRootMissing>;

// Where the engines' look-ups go and where their state lives. One entry, so
// that tests can send every look-up to their own host.
struct MlsRuntimeRoutes {
    // The root-key URL rule of the engine of `own`, whose operator is `base`.
    std::function<crypto::RootKeyUrlFor(const net::Url& base, const std::string& own)>
        rootKeyUrlFor;
    // Revocation look-ups of the account's own devices (with the bearer).
    std::function<crypto::MlsRevocationCache::OwnRoute(const net::Url& base)> ownRevocationRoute;
    // Of other people's devices; none: their own hosts.
    crypto::MlsRevocationCache::PeerRoute peerRevocationRoute;
    // None: the application support directory.
    std::optional<std::filesystem::path> supportDir;
};

// Only the own address (in any letter case) and "self.local" are looked up
// at the own operator; any other address at its own host when it is a host
// name, else nowhere.
crypto::RootKeyUrlFor rootKeyUrlRule(const net::Url& base, const std::string& own);
extern const state::Provider<MlsRuntimeRoutes> mlsRuntimeRoutesProvider;

// ---- The cutover flag

// The keyring entry that remembers a readable "on" answer of an account.
std::string cutoverSeenKey(const std::string& velmarin);
// Whether a stored entry says the flag was seen on.
bool cutoverSeen(const std::optional<std::string>& stored);

// True when the host's client configuration sets "mls_v2_cutover" to JSON
// true. A readable answer decides (and is remembered per account); when
// the configuration cannot be read, what was seen last holds, so an outage
// never opens an engine without sender binding.
extern const state::FutureProvider<bool> mlsV2CutoverProvider;

// ---- The runtimes

class MlsRuntimeNotifier : public state::AsyncNotifier<MlsRuntimeState>,
                           public std::enable_shared_from_this<MlsRuntimeNotifier> {
public:
    explicit MlsRuntimeNotifier(state::Ref ref) : ref_(std::move(ref)) {}
    async::Future<MlsRuntimeState> build() override;
    // Forgets the signed-in address's local MLS state and reopens both
    // engines (with a new identity).
    async::Future<void> repairLocalState();
    void dispose() override { disposeSession(); }

private:
    void disposeSession();
    state::Ref ref_;
    std::shared_ptr<crypto::MlsSession> session_;
};

class SelfMlsRuntimeNotifier : public state::AsyncNotifier<MlsRuntimeState>,
                               public std::enable_shared_from_this<SelfMlsRuntimeNotifier> {
public:
    explicit SelfMlsRuntimeNotifier(state::Ref ref) : ref_(std::move(ref)) {}
    async::Future<MlsRuntimeState> build() override;
    void dispose() override { disposeSession(); }

private:
    void disposeSession();
    state::Ref ref_;
    std::shared_ptr<crypto::MlsSession> session_;
};

extern const state::AsyncNotifierProvider<MlsRuntimeNotifier> mlsRuntimeProvider;
extern const state::AsyncNotifierProvider<SelfMlsRuntimeNotifier> selfMlsRuntimeProvider;

// The runtime's value; MlsStarting while it loads for the first time, and
// MlsDegraded(error text, other) when its build failed.
extern const state::Provider<MlsRuntimeState> mlsRuntimeStateProvider;
extern const state::Provider<std::optional<std::string>> mlsRootMissingProvider;
extern const state::Provider<std::optional<MlsDegraded>> mlsDegradedStateProvider;
// Deletes the local MLS state of an address.
extern const state::Provider<std::function<async::Future<void>(std::string)>>
    mlsForgetLocalStateProvider;
extern const state::Provider<std::shared_ptr<crypto::MlsStateLock>> mlsStateLockProvider;
extern const state::Provider<std::optional<async::Duration>> mlsStateLockTimeoutProvider;

// ---- Root trust

// One store over the keyring; its `activeVelmarin` is the signed-in address
// at the moment it is asked (none without an authenticated session).
extern const state::Provider<std::shared_ptr<crypto::PeerRootStore>> peerRootStoreProvider;

// nativeAgentDelegationMinter unless overridden.
extern const state::Provider<crypto::AgentDelegationMinter> agentDelegationMinterProvider;

}  // namespace velmarin::providers
