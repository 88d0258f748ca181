/*
 * Sorts a link by trying the parsers in a fixed order, and names the reasons for which a pairing
 * link is rejected.
 */
#include "app/routing/deep_link.h"

namespace velmarin::routing {

using models::DeviceJoinOffer;
using models::PairingUriRejection;
using models::SharedPlace;

DeepLinkKind DeepLink::classify(const std::string& uri) {
    if (auto place = SharedPlace::fromChatLink(uri)) return DeepLinkSharePlace{*place};
    if (auto credential = models::PairingUri::parse(uri)) return DeepLinkPairing{*credential};
    if (auto offer = DeviceJoinOffer::parse(uri)) return DeepLinkJoin{*offer};
    // No parser took the link. A failure reason other than notAPairUri marks a broken pairing link
    // worth reporting; the rest is unrelated.
    const auto failure = models::PairingUri::describeFailure(uri);
    if (!failure || *failure == PairingUriRejection::notAPairUri) return DeepLinkUnrelated{};
    return DeepLinkRejected{*failure};
}

std::string_view rejectionName(PairingUriRejection r) {
    switch (r) {
        case PairingUriRejection::notAPairUri:
            return "notAPairUri";
        case PairingUriRejection::unreachableOperator:
            return "unreachableOperator";
        case PairingUriRejection::malformed:
            return "malformed";
    }
    // Reached only by a value outside the enumerators.
    return "malformed";
}

}  // namespace velmarin::routing
