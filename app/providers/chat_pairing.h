// Whether this device holds a usable session with a Velmarin, and which
// one: the pick among the stored sessions, enrollment from the manual form,
// adoption of new sessions, removal and the three sign-out reaches. Every
// operation that changes stored sessions, the registry or the state runs
// one at a time on one chain, so a late finisher can never bring back a
// session another operation removed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/data/api/clients_api.h"
#include "app/data/api/enrollment_api.h"
#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "app/models/session.h"
#include "app/profiles/profile_registry.h"
#include "toolkit/async/chains.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

struct PairingUnpaired {
    friend bool operator==(const PairingUnpaired&, const PairingUnpaired&) = default;
};
struct PairingInProgress {
    friend bool operator==(const PairingInProgress&, const PairingInProgress&) = default;
};
// Sessions are the same when every stored field is.
inline bool sameSession(const models::Session& a, const models::Session& b) {
    return a.enrollmentId == b.enrollmentId && a.velmarin == b.velmarin && a.token == b.token &&
           a.operatorBaseUrl == b.operatorBaseUrl && a.deviceLabel == b.deviceLabel &&
           a.keyCustody == b.keyCustody && a.account == b.account;
}

struct PairingAuthenticated {
    models::Session session;
    friend bool operator==(const PairingAuthenticated& a, const PairingAuthenticated& b) {
        return sameSession(a.session, b.session);
    }
};
struct PairingAuthError {
    std::string message;
    friend bool operator==(const PairingAuthError&, const PairingAuthError&) = default;
};

// The pairing state of this device.
using ChatPairingState =
    std::variant<PairingUnpaired, PairingInProgress, PairingAuthenticated, PairingAuthError>;

// A new ClientsApi with its own HTTP client; the caller closes it.
using ClientsApiFactory =
    std::function<std::shared_ptr<data::ClientsApi>(net::Url baseUrl, std::string token)>;

// Deletes "client_events_cursor_<id>" and "client_events_last_seen_<id>", in
// that order; store errors reach the caller.
async::Future<void> clearClientEventState(std::shared_ptr<data::KeyValueStore> store,
                                          std::string enrollmentId);

class ChatPairingNotifier : public state::AsyncNotifier<ChatPairingState>,
                            public std::enable_shared_from_this<ChatPairingNotifier> {
public:
    struct Deps {
        std::shared_ptr<data::MultiSessionStorage> sessions;
        std::shared_ptr<data::PendingRevocations> revocations;
        std::shared_ptr<profiles::ProfileRegistry> registry;
        // The signed-in account's subject; none when signed out. A failure
        // counts as signed out.
        std::function<async::Future<std::optional<std::string>>()> signedInSubject;
        // Publishes a document as the state of profileRegistryDocProvider.
        std::function<void(profiles::ProfileRegistryDoc)> publishRegistry;
        ClientsApiFactory clientsApi;
        std::shared_ptr<data::EnrollmentApi> enrollment;
        std::shared_ptr<data::KeyValueStore> clientEventStore;
        // The binding notifier's reportRootKeyMismatch.
        std::function<void(std::string velmarin, std::string operatorUrl)> reportRootKeyMismatch;
        std::shared_ptr<async::SerialChain> chain;
        std::shared_ptr<async::Clock> clock;
    };
    explicit ChatPairingNotifier(Deps deps);

    async::Future<ChatPairingState> build() override;

    // The stored session of the active profile whose account does not match
    // the signed-in one, as the latest pick found it (read while Unpaired).
    std::optional<models::Session> foreignSession() const { return foreign_; }

    void transitionTo(ChatPairingState state);
    async::Future<void> enroll(std::string velmarin, data::EnrollCredential credential,
                               std::string deviceLabel, net::Url operatorUrl);
    async::Future<models::Session> adoptSession(models::Session session);
    async::Future<void> activate(std::string profileId);
    async::Future<void> recordActiveRole(std::string role);
    async::Future<void> indexConversations(std::vector<std::string> conversationIds);
    async::Future<void> removeSession(std::string enrollmentId);
    async::Future<void> removeForeignSession(models::Session session);
    async::Future<void> signOut();
    async::Future<void> signOutAll();
    async::Future<int> signOutAccount(std::string subject);

    // For tests: replace the state and the foreign session. A build still
    // running ends with this value.
    void setForTest(state::AsyncValue<ChatPairingState> value,
                    std::optional<models::Session> foreign = std::nullopt);

    // Revokes a session's own enrollment at its host (best effort; a
    // failure is owed in PendingRevocations).
    static async::Future<void> revokeOwnEnrollment(const Deps& deps, models::Session session);

private:
    using Self = std::shared_ptr<ChatPairingNotifier>;
    static async::Future<std::optional<models::Session>> pick(Self self);
    static async::Future<ChatPairingState> runBuild(Self self);
    static async::Future<void> runEnroll(Self self, std::string velmarin,
                                         data::EnrollCredential credential, std::string deviceLabel,
                                         net::Url operatorUrl);
    static async::Future<models::Session> runAdopt(Self self, models::Session session);
    static async::Future<void> runActivate(Self self, std::string profileId);
    static async::Future<void> runRecordRole(Self self, std::string role);
    static async::Future<void> runIndex(Self self, std::vector<std::string> ids);
    static async::Future<void> runRemove(Self self, std::string enrollmentId);
    static async::Future<void> runRemoveForeign(Self self, models::Session session);
    static async::Future<void> runSignOut(Self self);
    static async::Future<void> runSignOutAll(Self self);
    static async::Future<int> runSignOutAccount(Self self, std::string subject);
    static async::Future<void> repick(Self self);
    static async::Future<models::SessionAccount> signedInAccount(Self self);

    void settle(ChatPairingState state);

    Deps deps_;
    std::optional<models::Session> foreign_;
    std::optional<async::Future<ChatPairingState>> built_;
    bool forced_ = false;
};

// Kept for the whole run.
extern const state::AsyncNotifierProvider<ChatPairingNotifier> chatPairingProvider;
extern const state::Provider<ClientsApiFactory> clientsApiFactoryProvider;
// One EnrollmentApi, closed with its entry.
extern const state::Provider<std::shared_ptr<data::EnrollmentApi>> enrollmentApiProvider;
// The keyring store of the client-event stream's cursors and last-seen times.
extern const state::Provider<std::shared_ptr<data::KeyValueStore>> clientEventStoreProvider;

}  // namespace velmarin::providers
