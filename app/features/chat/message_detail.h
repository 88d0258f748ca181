// Two decisions about a message that the thread, its bubbles and the
// message info screen share: whether it is the user's own, and how the
// conversation's messages are protected. Pure: no GTK.
#pragma once

#include <optional>
#include <string>

#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/providers/chat_pairing.h"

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

// Whether this device keeps the session's keys: only an authenticated
// session whose custody is "client_held". No session, or one still
// loading, is not: custody is unknown then, and the thread must not claim
// end-to-end protection it cannot vouch for.
bool sessionKeepsKeys(const providers::ChatPairingState* pairing);

// The chat screen's protection of a conversation (none: not in the list).
LaneProtection chatProtection(const models::Conversation* conversation,
                              const providers::ChatPairingState* pairing);

}  // namespace velmarin::chat
