// A pairing state that is signed in, for the map tests.
#pragma once

#include <memory>
#include <string>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/tests/signed_in_pairing.h"

namespace velmarin::map::testing {

class SignedIn : public providers::testing::SignedInPairing {
public:
    SignedIn(std::string velmarin, std::string enrollment,
             std::string operatorUrl = "https://operator.example")
        : SignedInPairing(
              providers::testing::signedInSession(std::move(velmarin), std::move(operatorUrl),
                                                  "device-bearer", std::move(enrollment))) {}
};

}  // namespace velmarin::map::testing
