// Keeps the profile registry in step with the device sessions stored on
// this device and the signed-in account. Pure functions: they read only
// their arguments and touch no storage.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/models/session.h"
#include "app/profiles/profile_registry.h"

namespace velmarin::profiles {

// The account a session belongs to: its own when it says, else the
// signed-in one, unless the registry records its Velmarin under another
// subject (then unknown).
models::SessionAccount effectiveAccount(const std::optional<std::string>& signedSubject,
                                        const ProfileRegistryDoc& registry,
                                        const models::Session& session);

struct AdoptedSessions {
    bool changed = false;
    std::vector<models::Session> sessions;
};

// Binds the sessions that do not know their account to the signed-in one,
// where the registry does not file their Velmarin under another subject.
AdoptedSessions adoptAccountsFromRegistry(const std::optional<std::string>& signedSubject,
                                          const ProfileRegistryDoc& registry,
                                          const std::vector<models::Session>& sessions);

struct ReconciledRegistry {
    bool changed = false;
    ProfileRegistryDoc registry;
};

// Rebuilds the registry from the sessions: one entry per profile id, in
// session order, existing entries updated in place, new ones created, and
// the active profile chosen. When two sessions reach the same profile id,
// the first in session order keeps it and the later ones are left out, so
// the same inputs always give the same registry and a second run changes
// nothing.
ReconciledRegistry reconcileProfiles(const ProfileRegistryDoc& registry,
                                     const std::optional<std::string>& signedSubject,
                                     const std::vector<models::Session>& sessions);

}  // namespace velmarin::profiles
