// Feeds arbitrary text through every reader of links: the deep-link
// classification and the readers behind it, the link parser itself, the
// router's locations and component decoder, and the app's route table with
// the parameters it decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "app/models/device_join_offer.h"
#include "app/models/pairing.h"
#include "app/models/shared_place.h"
#include "app/models/uri.h"
#include "app/routing/deep_link.h"
#include "app/routing/routes.h"
#include "toolkit/router/location.h"

namespace {

using namespace velmarin;
using Params = std::map<std::string, std::string>;

// Each route with path parameters, written back from what the table decoded.
const std::map<std::string, std::function<std::string(const Params&)>>& writers() {
    using namespace routing;
    static const std::map<std::string, std::function<std::string(const Params&)>> w = {
        {"ChatRoute", [](const Params& p) { return ChatRoute{p.at("conversationId")}.location(); }},
        {"MessageInfoRoute",
         [](const Params& p) {
             return MessageInfoRoute{p.at("conversationId"), p.at("messageId")}.location();
         }},
        {"PlacePickerRoute",
         [](const Params& p) { return PlacePickerRoute{p.at("conversationId")}.location(); }},
        {"PlaceMapRoute",
         [](const Params& p) {
             return PlaceMapRoute{p.at("conversationId"), p.at("messageId")}.location();
         }},
        {"LiveMapRoute",
         [](const Params& p) { return LiveMapRoute{p.at("conversationId")}.location(); }},
        {"GroupInfoRoute",
         [](const Params& p) { return GroupInfoRoute{p.at("groupRef")}.location(); }},
        {"EventDetailRoute",
         [](const Params& p) { return EventDetailRoute{p.at("eventId")}.location(); }},
        {"InferenceRoute",
         [](const Params& p) {
             return InferenceRoute{p.at("memberName"), p.at("model")}.location();
         }},
        {"AppDetailRoute", [](const Params& p) { return AppDetailRoute{p.at("unit")}.location(); }},
        {"ShellSessionRoute",
         [](const Params& p) {
             return ShellSessionRoute{p.at("host"), "p"}.location();
         }},
        {"SurfaceDetailRoute",
         [](const Params& p) { return SurfaceDetailRoute{p.at("surface")}.location(); }},
        {"HomeDetailRoute",
         [](const Params& p) { return HomeDetailRoute{p.at("name")}.location(); }},
    };
    return w;
}

void route(const std::string& text) {
    auto match = routing::appRouteTable().match(text);
    if (!match) return;
    // The query parameters the screens read: a bad one is a clear refusal.
    try {
        (void)routing::parseBoolParameter(match->location.queryValue("write"));
    } catch (const routing::RouteParameterError&) {
    }
    for (const char* key : {"velmarin", "operator", "profile"}) {
        try {
            (void)routing::requiredQuery(match->location, key);
        } catch (const routing::RouteParameterError&) {
        }
    }
    // What the table decoded, written back, leads to the same route and values.
    const auto writer = writers().find(match->name);
    if (writer == writers().end()) return;
    const auto again = routing::appRouteTable().match(writer->second(match->params));
    if (!again || again->name != match->name || again->params != match->params) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    route(text);
    return 0;
}
