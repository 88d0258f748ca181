// Two decisions about a message that several views share: whether it is the
// user's own, and how well its conversation's messages are protected.
#pragma once

#include <optional>
#include <string>

#include "app/models/chat_message.h"

namespace velmarin::chat {

enum class SenderAttributionSource { principalId, roleFallback };

struct SenderAttribution {
    bool outgoing = false;
    SenderAttributionSource source = SenderAttributionSource::roleFallback;
    bool senderIdMissing = false;
    bool ownIdMissing = false;
    friend bool operator==(const SenderAttribution&, const SenderAttribution&) = default;
};

// By principal ids when both are known, else by the message's role.
SenderAttribution resolveSenderAttribution(const models::ChatMessage& message,
                                           const std::optional<std::string>& ownPrincipalId);
bool messageIsOutgoing(const models::ChatMessage& message,
                       const std::optional<std::string>& ownPrincipalId);

enum class LaneProtection { endToEndPeer, endToEndSelf, endToEndAgent, operatorHeld };

LaneProtection resolveLaneProtection(const std::optional<std::string>& counterpartyKind,
                                     bool keysOnThisDevice);

}  // namespace velmarin::chat
