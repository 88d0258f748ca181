// A chat pairing state signed in with a fixed session, for tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/models/session.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"

namespace velmarin::providers::testing {

// Enrolment `enrollment` of `velmarin` at the operator host `url`, with the
// bearer `token`.
inline models::Session signedInSession(std::string velmarin, std::string url,
                                       std::string token = "tok", std::string enrollment = "e1") {
    models::Session s;
    s.enrollmentId = std::move(enrollment);
    s.velmarin = std::move(velmarin);
    s.token = std::move(token);
    s.operatorBaseUrl = std::move(url);
    return s;
}

class SignedInPairing : public ChatPairingNotifier {
public:
    explicit SignedInPairing(models::Session session, Deps deps = {})
        : ChatPairingNotifier(std::move(deps)), session_(std::move(session)) {}
    async::Future<ChatPairingState> build() override {
        return async::Future<ChatPairingState>::ready(PairingAuthenticated{session_});
    }

private:
    models::Session session_;
};

// The application ready and paired with `session`, its profiles kept in
// `profiles`.
inline std::vector<state::Override> signedIn(models::Session session,
                                             std::shared_ptr<data::KeyValueStore> profiles) {
    return {
        appPhaseProvider.overrideWith(
            [session](state::Ref&) { return AppPhase(PhaseReady{session}); }),
        chatPairingProvider.overrideWith([session, profiles](state::Ref&) {
            ChatPairingNotifier::Deps deps;
            deps.registry = std::make_shared<profiles::ProfileRegistry>(profiles);
            deps.chain = std::make_shared<async::SerialChain>();
            return std::make_shared<SignedInPairing>(session, deps);
        }),
    };
}

}  // namespace velmarin::providers::testing
