// A state container signed in to the loopback shell host of a ShellWorld,
// with the real libraries and the world's presence signer.
#pragma once

#include <memory>
#include <vector>

#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/tests/shells_world.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"

namespace velmarin::shells::testing {

inline std::shared_ptr<state::ProviderContainer> signedInContainer(
    ShellWorld& w, std::shared_ptr<ffi::TermLibrary> term, std::vector<state::Override> more = {}) {
    std::vector<state::Override> overrides{
        startup::appClockProvider.overrideWithValue(w.clock),
        providers::secureStorageProvider.overrideWithValue(w.store),
        presenceSignerProvider.overrideWithValue(w.signer),
        shellProtoProvider.overrideWithValue(realProto()),
        termLibraryProvider.overrideWithValue(std::move(term))};
    for (auto& o : more)
        overrides.push_back(std::move(o));
    auto c = std::make_shared<state::ProviderContainer>(std::move(overrides));
    models::Session session;
    session.enrollmentId = kEnrollment;
    session.token = "tok";
    session.operatorBaseUrl = w.host.baseUrl();
    auto pairing = c->read(providers::chatPairingProvider.notifier());
    async::runUntilIdle();  // its own first build answers first
    pairing->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
        providers::PairingAuthenticated{session}));
    async::runUntilIdle();
    return c;
}

}  // namespace velmarin::shells::testing
