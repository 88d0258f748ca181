// The application-wide entries through which everyone reads the profile
// registry. The pairing state is the only writer of the stored document.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/profiles/profile_registry.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// One registry over the shared keyring store.
extern const state::Provider<std::shared_ptr<profiles::ProfileRegistry>> profileRegistryProvider;

// The current document: empty at start, then what the pairing state has
// saved (or reconciled) last.
extern const state::StateProvider<profiles::ProfileRegistryDoc> profileRegistryDocProvider;

// The active entry of the current document, or none.
extern const state::Provider<std::optional<profiles::ProfileEntry>> activeProfileProvider;

// The active profile id once the pairing state's first computation has
// finished (its failure is ignored), so that stores open for the profile
// pairing chose and not for the empty document held before it.
async::Future<std::optional<std::string>> activeProfileIdWhenKnown(state::Ref ref);

}  // namespace velmarin::providers
