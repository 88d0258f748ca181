// Feeds arbitrary text through every reader of links: the deep-link
// classification and the readers behind it, the link parser itself, and the
// router's locations and component decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/models/device_join_offer.h"
#include "app/models/pairing.h"
#include "app/models/shared_place.h"
#include "app/models/uri.h"
#include "app/routing/deep_link.h"
#include "toolkit/router/location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // What GLib writes back for a link is a link again.
    if (auto link = models::LinkUri::parse(text)) {
        if (!models::LinkUri::parse(link->text)) std::abort();
        (void)link->param("u");
    }
    (void)models::LinkUri::peekScheme(text);

    (void)routing::DeepLink::classify(text);
    if (auto credential = models::PairingUri::parse(text)) {
        (void)credential->toString();
        (void)std::hash<models::PairingCredential>()(*credential);
    }
    if (auto rejection = models::PairingUri::describeFailure(text)) {
        (void)routing::rejectionName(*rejection);
        (void)models::messageOf(*rejection);
    }
    // A join offer's own link reads as the offer.
    if (auto offer = models::DeviceJoinOffer::parse(text)) {
        auto again = models::DeviceJoinOffer::parse(offer->toUri());
        if (!again || *again != *offer) std::abort();
    }
    if (auto place = models::SharedPlace::fromChatLink(text)) (void)place->toString();

    // A location written by the router reads back as the same location.
    const auto location = router::Location::parse(text);
    if (router::Location::parse(location.toString()) != location) std::abort();
    (void)router::decodeComponent(text, false);
    (void)router::decodeComponent(text, true);
    if (router::decodeComponent(router::encodeComponent(text)) != text) std::abort();
    return 0;
}
