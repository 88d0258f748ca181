// A chat pairing state signed in to a loopback operator host with the
// token "tok". The chat state indexes the conversations it sees, so the
// notifier gets a registry and a chain.
#pragma once

#include <memory>
#include <string>

#include "app/profiles/profile_registry.h"
#include "app/providers/chat_pairing.h"

namespace velmarin::audio::testing {

class SignedIn : public providers::ChatPairingNotifier {
public:
    SignedIn(std::string url, std::shared_ptr<data::KeyValueStore> store)
        : ChatPairingNotifier(depsOver(std::move(store))), url_(std::move(url)) {}
    static Deps depsOver(std::shared_ptr<data::KeyValueStore> store) {
        Deps d;
        d.registry = std::make_shared<profiles::ProfileRegistry>(std::move(store));
        d.chain = std::make_shared<async::SerialChain>();
        return d;
    }
    async::Future<providers::ChatPairingState> build() override {
        models::Session s;
        s.enrollmentId = "e1";
        s.velmarin = "ann.example";
        s.token = "tok";
        s.operatorBaseUrl = url_;
        return async::Future<providers::ChatPairingState>::ready(
            providers::PairingAuthenticated{s});
    }

private:
    std::string url_;
};

}  // namespace velmarin::audio::testing
