// This device's running shares in the account database, and the stop
// blocks that shares an earlier run left behind never sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/features/location_sharing/live/live_share_record.h"
#include "app/models/block.h"
#include "toolkit/async/future.h"
#include "toolkit/sqlite/database.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

class LiveShareStore {
public:
    using Database = std::function<async::Future<std::shared_ptr<sqlite::Database>>()>;
    explicit LiveShareStore(Database database) : database_(std::move(database)) {}

    async::Future<void> put(LiveShareRecord record);
    async::Future<void> remove(std::string shareId);
    async::Future<std::vector<LiveShareRecord>> all();
    async::Future<std::vector<LiveShareRecord>> leftBehind();

private:
    Database database_;
};

using SendBlocksTo =
    std::function<async::Future<void>(std::string conversationId, std::vector<models::Block>)>;

// Sends an "interrupted" stop for every share left behind and removes its
// row whether or not the send worked; answers how many it handled.
async::Future<int64_t> stopLeftBehind(std::shared_ptr<LiveShareStore> store, SendBlocksTo send);

// The store over the active profile's account database, and a sender
// through the conversation's chat state.
std::shared_ptr<LiveShareStore> liveShareStoreOf(state::ProviderContainer& container);
SendBlocksTo chatStateSender(state::ProviderContainer& container);

// How the recovery sends its stops: through the conversation's chat state.
extern const state::Provider<SendBlocksTo> liveShareRecoverySendProvider;

// Runs the recovery once, at the first signed-in pairing state of its life.
extern const state::Provider<bool> liveShareRecoveryProvider;

}  // namespace velmarin::sharing
