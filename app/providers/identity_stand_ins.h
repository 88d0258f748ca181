// Stand-ins for the identity providers still to come (pairing state,
// onboarding and chat-only flags): they answer "unpaired, onboarding seen".
// The frame, the databases and the profile resolver all read these same
// entries. Replace each with the real provider of the same name. The
// account state and the re-authentication flag are real:
// app/providers/identity_providers.h.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/models/session.h"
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

// STAND-IN: always Unpaired without a set-aside session.
class ChatPairingNotifier : public state::AsyncNotifier<ChatPairingState> {
public:
    async::Future<ChatPairingState> build() override;
    // The stored session of the active profile whose account does not match
    // the signed-in one, while Unpaired.
    std::optional<models::Session> setAsideSession() const { return setAside_; }
    // Forgets the pairing; the blocked screen's "Sign out".
    async::Future<void> signOut();

    // For tests: replace the state and the set-aside session.
    void setForTest(state::AsyncValue<ChatPairingState> value,
                    std::optional<models::Session> setAside = std::nullopt);

private:
    std::optional<models::Session> setAside_;
};

// STAND-IN providers of the identity subsystem.
extern const state::AsyncNotifierProvider<ChatPairingNotifier> chatPairingProvider;
extern const state::FutureProvider<bool> chatOnlyModeProvider;
extern const state::FutureProvider<bool> onboardingSeenProvider;

// This user's record on the operator host.
struct MeRecord {
    std::string id;
    std::string role;
    friend bool operator==(const MeRecord&, const MeRecord&) = default;
};

// STAND-IN until the pairing work brings the real entry: GET "/v1/me" of
// the authenticated session; 200 with "id" and "role" as texts gives the
// record, anything else none. Never fails.
extern const state::FutureProvider<std::optional<MeRecord>> meProvider;

}  // namespace velmarin::providers
