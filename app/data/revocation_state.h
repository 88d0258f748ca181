// What PendingRevocations shares between its keyring side and its replay.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/pending_revocations.h"

namespace velmarin::data {

struct PendingRevocations::State {
    std::shared_ptr<KeyValueStore> store;
    std::shared_ptr<async::SerialChain> chain;
    std::shared_ptr<async::Clock> clock;
};

// Inside the chain: the owed list as stored.
async::Future<StoredList<OwedRevocation>> loadOwed(
    std::shared_ptr<PendingRevocations::State> state);
// The stored text of a list; none when it is empty (the key is deleted).
std::optional<std::string> owedListText(const std::vector<OwedRevocation>& owed);

}  // namespace velmarin::data
