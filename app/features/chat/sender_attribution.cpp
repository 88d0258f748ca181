/*
 * Decides from ids and plain flags alone whether a message is the user's own and which protection
 * its lane gets; nothing is stored, so equal inputs give equal answers.
 */
#include "app/features/chat/sender_attribution.h"

namespace velmarin::chat {

SenderAttribution resolveSenderAttribution(const models::ChatMessage& message,
                                           const std::optional<std::string>& ownPrincipalId) {
    // One id proves nothing without the other, so either gap falls back to the role, and the two
    // flags tell which id was absent.
    if (!message.senderPrincipalId || !ownPrincipalId) {
        return {message.role == models::ChatRole::user, SenderAttributionSource::roleFallback,
                !message.senderPrincipalId, !ownPrincipalId};
    }
    return {*message.senderPrincipalId == *ownPrincipalId, SenderAttributionSource::principalId,
            false, false};
}

bool messageIsOutgoing(const models::ChatMessage& message,
                       const std::optional<std::string>& ownPrincipalId) {
    return resolveSenderAttribution(message, ownPrincipalId).outgoing;
}

LaneProtection resolveLaneProtection(const std::optional<std::string>& kind,
                                     bool keysOnThisDevice) {
    // Checked first: without keys here, even "self" is operatorHeld.
    if (!keysOnThisDevice) return LaneProtection::operatorHeld;
    if (kind == "principal" || kind == "surface" || kind == "home")
        return LaneProtection::operatorHeld;
    if (kind == "agent") return LaneProtection::endToEndAgent;
    if (kind == "self") return LaneProtection::endToEndSelf;
    // An absent kind equals none of the names above, so it lands here together with unknown ones.
    return LaneProtection::endToEndPeer;
}

}  // namespace velmarin::chat
