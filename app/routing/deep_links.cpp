/*
 * Turns links from the platform into pending provider values and screen changes. DeepLinkHandler
 * classifies a link and drops repeats; the opening link goes into a stash slot, later ones onto a
 * stream per kind. LinkRouting receives both, writes the value to its pending provider and
 * navigates if the phase permits; its phaseChanged replays credentials, join offers and shares
 * still pending once a fitting phase arrives. attachDeepLinks joins the two, subscribing to the
 * streams before initialization starts so that later links find a receiver.
 */
#include "app/routing/deep_links.h"

#include "app/providers/app_phase.h"
#include "app/routing/router_log.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/log/logger.h"

namespace velmarin::routing {

using models::DeviceJoinOffer;
using models::PairingCredential;
using models::PairingUriRejection;
using models::SharedPlace;

std::vector<std::string> DeepLinkHandler::initialArgs;

DeepLinkHandler::DeepLinkHandler(std::shared_ptr<platform::AppLinkSource> source)
    : source_(std::move(source)) {}

DeepLinkHandler::~DeepLinkHandler() {
    dispose();
}

// Records the key and tells whether it was new, as set insertion reports false for a key already
// held. Keys carry a kind prefix, so a secret and a request id with equal text do not collide.
bool DeepLinkHandler::firstSeen(const std::string& key) {
    return seen_.insert(key).second;
}

// Rebuilds the key that handleUri recorded; the "pair:" prefix must stay equal in both places, or
// the link remains blocked.
void DeepLinkHandler::forgetPairing(const models::PairingCredential& credential) {
    seen_.erase("pair:" + credential.secret);
}

void DeepLinkHandler::handleUri(const std::string& uri, bool stash) {
    if (disposed_) return;
    const DeepLinkKind link = DeepLink::classify(uri);
    if (const auto* p = std::get_if<DeepLinkSharePlace>(&link)) {
        // Places are compared by the whole link text, so two differently written links to one
        // place are both delivered.
        if (!firstSeen("place:" + uri)) return;
        if (stash) {
            stashedPlace_ = p->place;
        } else {
            places_.add(p->place);
        }
    } else if (const auto* c = std::get_if<DeepLinkPairing>(&link)) {
        // Pairing links are compared by secret and join offers by request id, whatever else
        // differs. Stashed links are recorded too, so an opening link that the source also sends
        // on its stream is handled once.
        if (!firstSeen("pair:" + c->credential.secret)) return;
        if (stash) {
            stashedCredential_ = c->credential;
        } else {
            credentials_.add(c->credential);
        }
    } else if (const auto* j = std::get_if<DeepLinkJoin>(&link)) {
        if (!firstSeen("join:" + j->offer.requestId)) return;
        if (stash) {
            stashedJoinOffer_ = j->offer;
        } else {
            joinOffers_.add(j->offer);
        }
    } else if (const auto* r = std::get_if<DeepLinkRejected>(&link)) {
        // Rejections are not de-duplicated: opening the same broken link again reports it again.
        if (stash) {
            stashedRejection_ = r->rejection;
        } else {
            failures_.add(r->rejection);
        }
    }
}

async::Future<void> DeepLinkHandler::initialize() {
    if (initialised_ || disposed_) return async::Future<void>::ready();
    // Set before the first wait, so a second call returns a ready future at once, even while the
    // first still waits for the opening link.
    initialised_ = true;
    return initializeImpl(shared_from_this());
}

// Takes the shared pointer by value, which keeps the handler alive across the wait.
async::Future<void> DeepLinkHandler::initializeImpl(std::shared_ptr<DeepLinkHandler> self) {
    std::optional<std::string> first = co_await self->source_->initialLink();
    // dispose may have run during the wait; leaving here keeps a disposed handler from subscribing
    // to the source.
    if (self->disposed_) co_return;
    if (!first) {
        // The arguments are a fallback for when the source gives no opening link. Places and
        // rejected links among them are passed over: given a place link and then a pairing link,
        // the pairing link is taken.
        for (const auto& arg : initialArgs) {
            const DeepLinkKind kind = DeepLink::classify(arg);
            if (std::holds_alternative<DeepLinkPairing>(kind) ||
                std::holds_alternative<DeepLinkJoin>(kind)) {
                first = arg;
                break;
            }
        }
    }
    if (first) self->handleUri(*first, true);
    // The handler owns this subscription, so the callback must not own the handler in turn.
    std::weak_ptr<DeepLinkHandler> weak = self;
    self->linkSubscription_ = self->source_->links().listen([weak](const std::string& uri) {
        if (auto h = weak.lock()) h->handleUri(uri);
    });
}

// Hands over the slot's value and empties it, so a second call gives nothing; the other consume
// methods work alike.
std::optional<PairingCredential> DeepLinkHandler::consumeStashedCredential() {
    return std::exchange(stashedCredential_, std::nullopt);
}
std::optional<DeviceJoinOffer> DeepLinkHandler::consumeStashedJoinOffer() {
    return std::exchange(stashedJoinOffer_, std::nullopt);
}
std::optional<SharedPlace> DeepLinkHandler::consumeStashedPlace() {
    return std::exchange(stashedPlace_, std::nullopt);
}
std::optional<PairingUriRejection> DeepLinkHandler::consumeStashedRejection() {
    return std::exchange(stashedRejection_, std::nullopt);
}

// Repeatable, since both the provider and the destructor call it. The flag goes up first, so
// handleUri ignores links from then on; initialize also stays refused, although initialised_ is
// reset.
void DeepLinkHandler::dispose() {
    if (disposed_) return;
    disposed_ = true;
    linkSubscription_.cancel();
    credentials_.close();
    joinOffers_.close();
    failures_.close();
    places_.close();
    initialised_ = false;
    seen_.clear();
}

const state::Provider<std::shared_ptr<platform::AppLinkSource>> appLinkSourceProvider(
    [](state::Ref&) { return platform::processAppLinks(); }, {"appLinkSource"});

const state::Provider<std::shared_ptr<DeepLinkHandler>> deepLinkHandlerProvider(
    [](state::Ref& ref) {
        auto handler = std::make_shared<DeepLinkHandler>(ref.watch(appLinkSourceProvider));
        ref.onDispose([handler] { handler->dispose(); });
        return handler;
    },
    {"deepLinkHandler"});

// The pending providers start empty and hold one value each, so a newer link of the same kind
// replaces one still waiting.
const state::StateProvider<std::optional<PairingCredential>> pendingPairingProvider(
    [](state::Ref&) { return std::optional<PairingCredential>(); }, {"pendingPairing"});
const state::StateProvider<std::optional<PairingUriRejection>> pendingPairingRejectionProvider(
    [](state::Ref&) { return std::optional<PairingUriRejection>(); }, {"pendingPairingRejection"});
const state::StateProvider<std::optional<DeviceJoinOffer>> pendingJoinOfferProvider(
    [](state::Ref&) { return std::optional<DeviceJoinOffer>(); }, {"pendingJoinOffer"});
const state::StateProvider<std::optional<IncomingShare>> pendingIncomingShareProvider(
    [](state::Ref&) { return std::optional<IncomingShare>(); }, {"pendingIncomingShare"});

namespace {

// The routing side of the links; holds the router weakly, so a disposed
// router is never touched.
struct LinkRouting {
    state::Ref ref;
    std::weak_ptr<router::Router> router;

    providers::AppPhase phase() { return ref.read(providers::appPhaseProvider); }
    bool unpairedOrOnboarding(const providers::AppPhase& p) {
        return std::holds_alternative<providers::PhaseUnpaired>(p) ||
               std::holds_alternative<providers::PhaseOnboarding>(p);
    }
    void go(const std::string& location) {
        if (auto r = router.lock()) r->go(location);
    }
    void push(const std::string& location) {
        if (auto r = router.lock()) (void)r->pushAny(location);
    }
    void openDevicesForJoin() {
        go("/");
        push("/settings/devices");
    }

    void offer(const PairingCredential& credential) {
        // Stored before the phase is examined, so the value is there for the screen opened below,
        // or for phaseChanged when none opens now.
        ref.read(pendingPairingProvider.notifier())->setState(credential);
        const auto p = phase();
        if (providers::isReady(p)) {
            logDeepLink("pair link accepted as an additional velmarin", p);
            push("/settings/pair");
        } else if (unpairedOrOnboarding(p)) {
            logDeepLink("pair link accepted", p);
            go("/connect");
        } else {
            logDeepLink("pair link stashed", p);
        }
    }
    void offerJoin(const DeviceJoinOffer& offer) {
        ref.read(pendingJoinOfferProvider.notifier())->setState(offer);
        const auto p = phase();
        if (providers::isReady(p)) {
            logDeepLink("join offer accepted", p);
            openDevicesForJoin();
        } else {
            logDeepLink("join offer stashed", p);
        }
    }
    void offerShare(const IncomingShare& share) {
        ref.read(pendingIncomingShareProvider.notifier())->setState(share);
        const auto p = phase();
        if (providers::isReady(p)) {
            logDeepLink("shared place accepted", p);
            push("/share/place");
        } else {
            logDeepLink("shared place stashed", p);
        }
    }
    void offerPlace(const SharedPlace& place) { offerShare(IncomingPlace{place}); }
    void reject(PairingUriRejection rejection) {
        ref.read(pendingPairingRejectionProvider.notifier())->setState(rejection);
        const auto p = phase();
        logDeepLink("pair link rejected (" + std::string(rejectionName(rejection)) + ")", p);
        // In other phases the rejection is stored and logged without moving the user.
        if (unpairedOrOnboarding(p)) go("/connect");
    }

    void phaseChanged(const providers::AppPhase* previous, const providers::AppPhase& next) {
        // A pending credential is replayed on a change into either phase, also when moving from
        // one to the other.
        if (unpairedOrOnboarding(next) && ref.read(pendingPairingProvider)) {
            logDeepLink("pair link replayed", next);
            go("/connect");
        }
        // A missing previous phase counts as not ready. A change from ready to ready, such as
        // another session, replays no join offer or share.
        const bool becameReady =
            providers::isReady(next) && !(previous && providers::isReady(*previous));
        if (!becameReady) return;
        if (ref.read(pendingJoinOfferProvider)) {
            logDeepLink("join offer replayed", next);
            openDevicesForJoin();
        }
        // With both pending, the share screen is pushed last and so lies over the devices screen.
        if (ref.read(pendingIncomingShareProvider)) {
            logDeepLink("shared place replayed", next);
            push("/share/place");
        }
    }
};

async::Future<void> initializeAndReplay(std::shared_ptr<DeepLinkHandler> handler,
                                        std::shared_ptr<LinkRouting> routing,
                                        std::weak_ptr<const bool> alive) {
    try {
        co_await handler->initialize();
    } catch (...) {
        logDeepLinkUnavailable(log::describeException(std::current_exception()));
        co_return;
    }
    // The ref may have been disposed during the wait, and the routing reads providers through it.
    if (!async::stillMounted(alive)) co_return;
    if (auto c = handler->consumeStashedCredential()) routing->offer(*c);
    if (auto j = handler->consumeStashedJoinOffer()) routing->offerJoin(*j);
    if (auto p = handler->consumeStashedPlace()) routing->offerPlace(*p);
    if (auto r = handler->consumeStashedRejection()) routing->reject(*r);
}

}  // namespace

void attachDeepLinks(state::Ref ref, std::shared_ptr<router::Router> router) {
    auto handler = ref.read(deepLinkHandlerProvider);
    auto routing = std::make_shared<LinkRouting>(LinkRouting{ref, router});
    auto alive = std::make_shared<bool>(true);
    auto subs = std::make_shared<std::vector<async::Subscription>>();
    subs->push_back(handler->credentials().listen(
        [routing](const PairingCredential& c) { routing->offer(c); }));
    subs->push_back(handler->joinOffers().listen(
        [routing](const DeviceJoinOffer& o) { routing->offerJoin(o); }));
    subs->push_back(handler->failures().listen(
        [routing](const PairingUriRejection& r) { routing->reject(r); }));
    subs->push_back(
        handler->places().listen([routing](const SharedPlace& p) { routing->offerPlace(p); }));
    async::detach(initializeAndReplay(handler, routing, alive), "deep links");
    ref.listen(providers::appPhaseProvider,
               [routing](const providers::AppPhase* previous, const providers::AppPhase& next) {
                   routing->phaseChanged(previous, next);
               });
    ref.onDispose([subs, alive] {
        *alive = false;
        for (auto& s : *subs)
            s.cancel();
    });
}

}  // namespace velmarin::routing
