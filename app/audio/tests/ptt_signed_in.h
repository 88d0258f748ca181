// A chat pairing state signed in to a loopback operator host with the
// token "tok". The chat state indexes the conversations it sees, so the
// notifier gets a registry and a chain.
#pragma once

#include <memory>
#include <string>

#include "app/profiles/profile_registry.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/tests/signed_in_pairing.h"

namespace velmarin::audio::testing {

class SignedIn : public providers::testing::SignedInPairing {
public:
    SignedIn(std::string url, std::shared_ptr<data::KeyValueStore> store)
        : SignedInPairing(providers::testing::signedInSession("ann.example", std::move(url)),
                          depsOver(std::move(store))) {}
    static Deps depsOver(std::shared_ptr<data::KeyValueStore> store) {
        Deps d;
        d.registry = std::make_shared<profiles::ProfileRegistry>(std::move(store));
        d.chain = std::make_shared<async::SerialChain>();
        return d;
    }
};

}  // namespace velmarin::audio::testing
