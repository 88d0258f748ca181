/*
 * Decides whether a share may go ahead by gathering facts from several providers and passing them
 * to one plain function. The provider starts the reads; gateOf awaits them in turn, condenses
 * pairing, key and cutover into lane facts, and hands everything to evaluateSharingGate, which
 * returns the first obstacle or nothing. That last step touches no provider, so its answer follows
 * from its arguments alone.
 */
#include "app/features/location_sharing/sharing_gate.h"

#include "app/features/map/map_session_notifier.h"
#include "app/location/location_gate.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/mls_providers.h"

namespace velmarin::sharing {

std::string_view blockName(SharingBlock block) {
    switch (block) {
        case SharingBlock::level:
            return "level";
        case SharingBlock::lane:
            return "lane";
        case SharingBlock::noMap:
            return "noMap";
        case SharingBlock::consent:
            return "consent";
        case SharingBlock::osGrant:
            return "osGrant";
    }
    return "level";
}

// An unset counterparty kind equals neither string, so it is never eligible.
bool LaneFacts::eligible() const {
    return !agent && (counterpartyKind == "self" || counterpartyKind == "velmarin") && clientHeld &&
           cutover;
}

bool LaneFacts::eligibleFor(ShareTier tier) const {
    if (!eligible()) return false;
    // Beyond place, the kind must be "self": for "velmarin" a place passes, while live is blocked
    // as lane.
    return tier == ShareTier::place || counterpartyKind == "self";
}

std::optional<SharingBlock> evaluateSharingGate(const SharingConsents& consents,
                                                const LaneFacts& lane,
                                                map::LocationSharingLevel serverLevel,
                                                bool mapOffered, bool needsOsGrant, bool osGranted,
                                                ShareTier tier) {
    // Relies on the order of the level enumerators, so reordering them would change which requests
    // pass.
    if (serverLevel < levelOf(tier)) return SharingBlock::level;
    if (!lane.eligibleFor(tier)) return SharingBlock::lane;
    if (!mapOffered) return SharingBlock::noMap;
    if (!consents.allows(tier)) return SharingBlock::consent;
    if (needsOsGrant && !osGranted) return SharingBlock::osGrant;
    return std::nullopt;
}

namespace {

using Answer = std::optional<SharingBlock>;

struct GateInputs {
    async::Future<map::LocationSharingLevel> level;
    async::Future<providers::ChatPairingState> pairing;
    async::Future<bool> cutover;
    async::Future<bool> mapOffered;
    async::Future<SharingConsents> consents;
    std::optional<async::Future<location::OsLocationGrant>> grant;
};

// Both parameters are taken by value because the coroutine can run on after the provider callback
// has returned and its key reference is gone.
async::Future<Answer> gateOf(SharingGateKey key, GateInputs in) {
    const auto level = co_await in.level;
    const auto pairing = co_await in.pairing;
    const auto* signedIn = std::get_if<providers::PairingAuthenticated>(&pairing);
    const bool clientHeld = signedIn && signedIn->session.keyCustody == "client_held";
    const bool cutover = co_await in.cutover;
    const bool offered = co_await in.mapOffered;
    const SharingConsents consents = co_await in.consents;
    const LaneFacts lane{key.counterpartyKind, key.agent, clientHeld, cutover};
    bool granted = false;
    // For place no grant was requested and granted stays false; that does no harm, since
    // needsOsGrant is false for the same tier.
    if (in.grant) {
        const auto grant = co_await *in.grant;
        granted = grant.level != location::OsLocationLevel::none;
    }
    co_return evaluateSharingGate(consents, lane, level, offered, key.tier != ShareTier::place,
                                  granted, key.tier);
}

}  // namespace

const state::FutureProviderFamily<std::optional<SharingBlock>, SharingGateKey> sharingGateProvider(
    [](state::Ref& ref, const SharingGateKey& key) -> async::Future<Answer> {
        // The providers are read in this callback, before the first await, so gateOf works with
        // futures alone and needs no ref afterwards.
        GateInputs in{
            location::currentValueOf(ref, map::locationSharingLevelProvider),
            location::currentValueOf(ref, providers::chatPairingProvider),
            location::currentValueOf(ref, providers::mlsV2CutoverProvider),
            location::currentValueOf(ref, map::mapOfferedProvider),
            location::currentValueOf(ref, sharingConsentsProvider),
            std::nullopt,
        };
        if (key.tier != ShareTier::place)
            in.grant = location::currentValueOf(ref, location::locationOsGrantProvider);
        return gateOf(key, std::move(in));
    },
    {"sharingGate", true});

}  // namespace velmarin::sharing
