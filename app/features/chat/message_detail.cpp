/*
 * Turns ids, role, counterparty kind and session state into two verdicts: whose message it is, and
 * how its conversation is protected. The functions keep no state; chatProtection feeds
 * sessionKeepsKeys into resolveLaneProtection, and messageIsOutgoing drops the evidence that
 * resolveSenderAttribution gathers.
 */
#include "app/features/chat/message_detail.h"

namespace velmarin::chat {

SenderAttribution resolveSenderAttribution(const models::ChatMessage& message,
                                           const std::optional<std::string>& ownPrincipalId) {
    SenderAttribution a;
    // One absent id is enough to fall back: a message with role user then counts as outgoing even
    // when its sender id is known, and the two flags record which id was absent.
    if (!message.senderPrincipalId || !ownPrincipalId) {
        a.outgoing = message.role == models::ChatRole::user;
        a.source = SenderAttributionSource::roleFallback;
        a.senderIdMissing = !message.senderPrincipalId;
        a.ownIdMissing = !ownPrincipalId;
        return a;
    }
    a.outgoing = *message.senderPrincipalId == *ownPrincipalId;
    a.source = SenderAttributionSource::principalId;
    return a;
}

bool messageIsOutgoing(const models::ChatMessage& message,
                       const std::optional<std::string>& ownPrincipalId) {
    return resolveSenderAttribution(message, ownPrincipalId).outgoing;
}

LaneProtection resolveLaneProtection(const std::optional<std::string>& kind,
                                     bool keysOnThisDevice) {
    if (!keysOnThisDevice) return LaneProtection::operatorHeld;
    if (kind == "principal" || kind == "surface" || kind == "home")
        return LaneProtection::operatorHeld;
    if (kind == "agent") return LaneProtection::endToEndAgent;
    if (kind == "self") return LaneProtection::endToEndSelf;
    // An absent kind equals none of the names above, so it lands here with any unlisted one.
    return LaneProtection::endToEndPeer;
}

bool sessionKeepsKeys(const providers::ChatPairingState* pairing) {
    const auto* authenticated =
        pairing ? std::get_if<providers::PairingAuthenticated>(pairing) : nullptr;
    return authenticated != nullptr && authenticated->session.isClientHeld();
}

LaneProtection chatProtection(const models::Conversation* conversation,
                              const providers::ChatPairingState* pairing) {
    return resolveLaneProtection(conversation ? conversation->counterpartyKind : std::nullopt,
                                 sessionKeepsKeys(pairing));
}

}  // namespace velmarin::chat
