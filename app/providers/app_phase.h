// Where the whole application stands, derived from the keyring status and
// the identity state.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/models/session.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/onboarding.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

enum class BlockedCause { keyringUnavailable };

struct PhaseStarting {
    friend bool operator==(const PhaseStarting&, const PhaseStarting&) = default;
};
struct PhaseSignedOut {
    friend bool operator==(const PhaseSignedOut&, const PhaseSignedOut&) = default;
};
struct PhaseOnboarding {
    friend bool operator==(const PhaseOnboarding&, const PhaseOnboarding&) = default;
};
struct PhaseUnpaired {
    friend bool operator==(const PhaseUnpaired&, const PhaseUnpaired&) = default;
};
struct PhasePairing {
    friend bool operator==(const PhasePairing&, const PhasePairing&) = default;
};
struct PhaseReady {
    models::Session session;
    friend bool operator==(const PhaseReady& a, const PhaseReady& b) {
        return sameSession(a.session, b.session);
    }
};
struct PhaseBlocked {
    std::string message;
    std::exception_ptr error;  // logged, never shown
    std::optional<BlockedCause> cause;
    friend bool operator==(const PhaseBlocked&, const PhaseBlocked&) = default;
};
struct PhaseForeignSession {
    models::Session session;
    std::optional<std::string> email;
    bool needsReauth = false;
    friend bool operator==(const PhaseForeignSession& a, const PhaseForeignSession& b) {
        return sameSession(a.session, b.session) && a.email == b.email &&
               a.needsReauth == b.needsReauth;
    }
};

using AppPhase = std::variant<PhaseStarting, PhaseSignedOut, PhaseOnboarding, PhaseUnpaired,
                              PhasePairing, PhaseReady, PhaseBlocked, PhaseForeignSession>;

// "starting", "signed-out", "onboarding", "unpaired", "pairing", "ready",
// "blocked", "foreign-session". Phases are compared by kind name.
std::string_view kindName(const AppPhase& phase);
inline bool isReady(const AppPhase& phase) {
    return std::holds_alternative<PhaseReady>(phase);
}

inline constexpr const char* kKeyringBlockedMessage = "No system keyring is running.";
inline constexpr const char* kAccountBlockedMessage = "Your account state could not be loaded.";

// The foreign-session phase for a set-aside session: the e-mail address and
// the re-authentication flag only when the session belongs to the signed-in
// account.
PhaseForeignSession foreignPhase(const models::Session& session,
                                 const models::AccountProfile* profile, bool needsReauth);

extern const state::Provider<AppPhase> appPhaseProvider;

}  // namespace velmarin::providers
