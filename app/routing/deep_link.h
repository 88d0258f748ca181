// What one incoming link is: a shared place, a pairing link, a device-join
// offer, a rejected pairing link or nothing of ours.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "app/models/device_join_offer.h"
#include "app/models/pairing.h"
#include "app/models/shared_place.h"

namespace velmarin::routing {

struct DeepLinkSharePlace {
    models::SharedPlace place;
};
struct DeepLinkPairing {
    models::PairingCredential credential;
};
struct DeepLinkJoin {
    models::DeviceJoinOffer offer;
};
struct DeepLinkRejected {
    models::PairingUriRejection rejection;
};
struct DeepLinkUnrelated {};

using DeepLinkKind = std::variant<DeepLinkSharePlace, DeepLinkPairing, DeepLinkJoin,
                                  DeepLinkRejected, DeepLinkUnrelated>;

struct DeepLink {
    // First match wins: shared place, pairing link, join offer; a link of
    // our schemes that is none of these is a rejected pairing link.
    static DeepLinkKind classify(const std::string& uri);
};

// "notAPairUri", "unreachableOperator", "malformed".
std::string_view rejectionName(models::PairingUriRejection r);

}  // namespace velmarin::routing
