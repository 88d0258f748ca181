// Conversations deleted on the host, here or on another device: each id
// leaves the conversation list, the message store and the notifications.
#pragma once

#include <functional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::conversations {

using ConversationStep = std::function<async::Future<void>(std::string conversationId)>;

// Awaits `drop`, then `opened`, each with the id. A failure of either is
// logged and goes no further, so the future never fails.
async::Future<void> applyConversationDeleted(std::string conversationId, ConversationStep drop,
                                             ConversationStep opened);

// The ids the device-held repository forgot; the server-held one never
// emits any (an empty broadcast stream).
extern const state::StreamProvider<std::string> conversationDeletionsProvider;

// While read or listened to, passes every deleted id on (a new repository,
// a new subscription); true while subscribed, false for the server-held
// repository.
extern const state::Provider<bool> conversationDeletionSyncProvider;

}  // namespace velmarin::conversations
