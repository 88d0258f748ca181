// Message requests answered elsewhere (another device of this person, or
// the host itself): the conversation list is read again and the
// conversation's notification is cleared.
#pragma once

#include <functional>
#include <string>

#include "app/data/api/envelope_wire.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::message_request {

using Refresh = std::function<async::Future<void>()>;
using Opened = std::function<async::Future<void>(std::string conversationId)>;

// Awaits `refresh`, then, unless the new state is "pending", `opened` with
// the conversation id. A failure of either step is logged and goes no
// further, so the future never fails.
async::Future<void> applyRequestStateChange(data::RequestStateChanged event, Refresh refresh,
                                            Opened opened);

// While read or listened to, follows the device-held repository's request
// states (a new repository, a new subscription); true while subscribed,
// false for the server-held repository, which has no such stream.
extern const state::Provider<bool> requestStateSyncProvider;

}  // namespace velmarin::message_request
