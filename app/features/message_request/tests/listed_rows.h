// What the request tests read of the conversation list and the host fake.
#pragma once

#include <optional>
#include <string>

#include "app/providers/conversations.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/state/container.h"

namespace velmarin::message_request::testing {

// The rows of the list, empty while it has none.
inline providers::ConversationRows listedRows(state::ProviderContainer& container) {
    const auto list = container.read(providers::conversationsProvider);
    const auto* value = list.valueOrNull();
    return value ? *value : providers::ConversationRows{};
}

// A listed conversation's request state; none when it is not listed.
inline std::optional<std::string> listedState(state::ProviderContainer& container,
                                              const std::string& id) {
    for (const auto& c : listedRows(container))
        if (c.id == id) return c.requestState;
    return std::nullopt;
}

// What the host's list says of a conversation from now on.
inline void setHostState(test::HostApiFake& fake, const std::string& id, const char* state) {
    for (auto& c : fake.conversations)
        if (jsonkit::optString(c, "id") == id) c["request_state"] = state;
}

}  // namespace velmarin::message_request::testing
