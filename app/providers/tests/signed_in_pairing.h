// A chat pairing state signed in with a fixed session, for tests.
#pragma once

#include <string>
#include <utility>

#include "app/models/session.h"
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

}  // namespace velmarin::providers::testing
