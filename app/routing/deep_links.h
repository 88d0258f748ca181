// Links from outside: classified, de-duplicated, held until the phase lets
// their screen open, then routed.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/app_links.h"
#include "app/routing/deep_link.h"
#include "toolkit/async/stream.h"
#include "toolkit/router/router.h"
#include "toolkit/state/providers.h"

namespace velmarin::routing {

class DeepLinkHandler : public std::enable_shared_from_this<DeepLinkHandler> {
public:
    explicit DeepLinkHandler(std::shared_ptr<platform::AppLinkSource> source);
    ~DeepLinkHandler();

    // The command-line strings of the first launch, set by appMain.
    static std::vector<std::string> initialArgs;

    async::Stream<models::PairingCredential> credentials() const { return credentials_.stream(); }
    async::Stream<models::DeviceJoinOffer> joinOffers() const { return joinOffers_.stream(); }
    async::Stream<models::PairingUriRejection> failures() const { return failures_.stream(); }
    async::Stream<models::SharedPlace> places() const { return places_.stream(); }

    // Once: the opening link (or the first pairing or join link among the
    // arguments) is stashed, then later links are delivered.
    async::Future<void> initialize();
    void handleUri(const std::string& uri, bool stash = false);
    // A pairing link whose attempt did not end paired (declined, refused):
    // the same link opened again is handled again.
    void forgetPairing(const models::PairingCredential& credential);

    std::optional<models::PairingCredential> consumeStashedCredential();
    std::optional<models::DeviceJoinOffer> consumeStashedJoinOffer();
    std::optional<models::SharedPlace> consumeStashedPlace();
    std::optional<models::PairingUriRejection> consumeStashedRejection();

    void dispose();

private:
    static async::Future<void> initializeImpl(std::shared_ptr<DeepLinkHandler> self);
    bool firstSeen(const std::string& key);

    std::shared_ptr<platform::AppLinkSource> source_;
    async::StreamController<models::PairingCredential> credentials_ =
        async::StreamController<models::PairingCredential>::broadcast();
    async::StreamController<models::DeviceJoinOffer> joinOffers_ =
        async::StreamController<models::DeviceJoinOffer>::broadcast();
    async::StreamController<models::PairingUriRejection> failures_ =
        async::StreamController<models::PairingUriRejection>::broadcast();
    async::StreamController<models::SharedPlace> places_ =
        async::StreamController<models::SharedPlace>::broadcast();
    async::Subscription linkSubscription_;
    std::optional<models::PairingCredential> stashedCredential_;
    std::optional<models::DeviceJoinOffer> stashedJoinOffer_;
    std::optional<models::PairingUriRejection> stashedRejection_;
    std::optional<models::SharedPlace> stashedPlace_;
    bool initialised_ = false;
    bool disposed_ = false;
    std::set<std::string> seen_;
};

struct IncomingPlace {
    models::SharedPlace place;
    friend bool operator==(const IncomingPlace&, const IncomingPlace&) = default;
};
struct IncomingShortLink {
    friend bool operator==(const IncomingShortLink&, const IncomingShortLink&) = default;
};
using IncomingShare = std::variant<IncomingPlace, IncomingShortLink>;

// The platform link source; tests override it.
extern const state::Provider<std::shared_ptr<platform::AppLinkSource>> appLinkSourceProvider;
extern const state::Provider<std::shared_ptr<DeepLinkHandler>> deepLinkHandlerProvider;

// What waits for its screen; the screen clears it when it takes it.
extern const state::StateProvider<std::optional<models::PairingCredential>> pendingPairingProvider;
extern const state::StateProvider<std::optional<models::PairingUriRejection>>
    pendingPairingRejectionProvider;
extern const state::StateProvider<std::optional<models::DeviceJoinOffer>> pendingJoinOfferProvider;
extern const state::StateProvider<std::optional<IncomingShare>> pendingIncomingShareProvider;

// Connects the handler's streams to the router, the phase and the pending
// providers, for as long as the entry of `ref` lives.
void attachDeepLinks(state::Ref ref, std::shared_ptr<router::Router> router);

}  // namespace velmarin::routing
