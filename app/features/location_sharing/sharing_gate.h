// May this kind of share go into this conversation now, and if not, what
// stands in the way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/features/location_sharing/sharing_consent.h"
#include "app/features/map/sharing_level.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

enum class SharingBlock { level, lane, noMap, consent, osGrant };

std::string_view blockName(SharingBlock block);

// A default-built value is ineligible, since the kind is unset and clientHeld and cutover are
// false; these three must be filled in before a share can pass.
struct LaneFacts {
    std::optional<std::string> counterpartyKind;
    bool agent = false;
    bool clientHeld = false;
    bool cutover = false;

    bool eligible() const;
    bool eligibleFor(ShareTier tier) const;
};

// First match wins: level, lane, maps, consent, OS grant.
std::optional<SharingBlock> evaluateSharingGate(const SharingConsents& consents,
                                                const LaneFacts& lane,
                                                map::LocationSharingLevel serverLevel,
                                                bool mapOffered, bool needsOsGrant, bool osGranted,
                                                ShareTier tier);

// Identifies one answer in the provider family, so inputs that differ between conversations belong
// here; the remaining facts are read by the provider itself.
struct SharingGateKey {
    ShareTier tier = ShareTier::place;
    std::optional<std::string> counterpartyKind;
    bool agent = false;
    friend bool operator==(const SharingGateKey&, const SharingGateKey&) = default;
};

}  // namespace velmarin::sharing

template <>
struct std::hash<velmarin::sharing::SharingGateKey> {
    std::size_t operator()(const velmarin::sharing::SharingGateKey& k) const {
        std::size_t h = std::hash<int>{}(static_cast<int>(k.tier));
        // The "\x01" stands for an unset kind, which keeps it apart from an empty string. A kind
        // with that very text would merely collide, as equality still tells the two keys apart.
        h = h * 31 + std::hash<std::string>{}(k.counterpartyKind.value_or("\x01"));
        // Doubling frees the lowest bit for the agent flag: 10 becomes 20 or 21. Overflow wraps,
        // as size_t is unsigned.
        return h * 2 + (k.agent ? 1 : 0);
    }
};

namespace velmarin::sharing {

// Auto-disposed; none means allowed.
extern const state::FutureProviderFamily<std::optional<SharingBlock>, SharingGateKey>
    sharingGateProvider;

}  // namespace velmarin::sharing
