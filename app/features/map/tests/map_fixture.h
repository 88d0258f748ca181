// A pairing state that is signed in, for the map tests.
#pragma once

#include <memory>
#include <string>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"

namespace velmarin::map::testing {

class SignedIn : public providers::ChatPairingNotifier {
public:
    SignedIn(std::string velmarin, std::string enrollment,
             std::string operatorUrl = "https://operator.example")
        : ChatPairingNotifier({}),
          velmarin_(std::move(velmarin)),
          enrollment_(std::move(enrollment)),
          operatorUrl_(std::move(operatorUrl)) {}
    async::Future<providers::ChatPairingState> build() override {
        models::Session s;
        s.enrollmentId = enrollment_;
        s.velmarin = velmarin_;
        s.token = "device-bearer";
        s.operatorBaseUrl = operatorUrl_;
        return async::Future<providers::ChatPairingState>::ready(
            providers::PairingAuthenticated{s});
    }

private:
    std::string velmarin_, enrollment_, operatorUrl_;
};

}  // namespace velmarin::map::testing
