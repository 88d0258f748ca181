// The per-profile databases as application state: built for the active
// profile, rebuilt when its id changes, closed when their entry goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/data/account/account_repository.h"
#include "app/data/local/message_db.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The active profile's id; changes of other fields of the entry do not count.
extern const state::Provider<std::optional<std::string>> activeProfileIdProvider;

extern const state::Provider<std::shared_ptr<data::MessageDb>> messageDbProvider;
extern const state::Provider<std::shared_ptr<data::AccountRepository>> accountRepositoryProvider;

}  // namespace velmarin::providers
