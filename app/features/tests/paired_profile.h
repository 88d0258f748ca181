#pragma once

// The real program's files for a launch signed in: the install marked as
// run and, in the Secret Service, a chat-only profile "e1" of ann.example
// paired with an operator that never answers. The XDG folders must already
// point at the caller's own.
#include "app/data/install_marker.h"
#include "app/data/multi_session_storage.h"
#include "app/platform/app_directories.h"
#include "app/providers/onboarding.h"
#include "app/storage/secure_store.h"
#include "toolkit/async/future.h"

namespace velmarin::features::testing {

inline void pairChatOnlyProfile() {
    platform::ensurePrivateDirectory(platform::applicationSupportDirectory());
    auto keyring = data::keyringKeyValueStore();
    async::waitFor(data::InstallMarker(keyring, platform::applicationSupportDirectory).markRan());
    models::Session session;
    session.enrollmentId = "e1";
    session.velmarin = "ann.example";
    session.token = "tok";
    session.operatorBaseUrl = "http://127.0.0.1:9";
    session.account = models::NoAccount{};
    async::waitFor(data::MultiSessionStorage(keyring).add(session));
    async::waitFor(data::SimpleFlagStore(keyring, providers::kChatOnlyOptInKey).write());
    async::waitFor(keyring->write(providers::kOnboardingSeenKey, "true"));
}

}  // namespace velmarin::features::testing
