// The account nudge (link an account so the Velmarin's owner can help you
// back in): when it may show, and the last time it did per Velmarin; and
// the dismissal flag of the one-device nudge.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/data/api/clients_wire.h"
#include "app/storage/key_value_store.h"
#include "app/storage/secure_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

inline constexpr async::Duration kAccountNudgeEvery = std::chrono::hours(24 * 30);

class AccountNudgeStore {
public:
    explicit AccountNudgeStore(std::shared_ptr<data::KeyValueStore> store)
        : store_(std::move(store)) {}
    static std::string keyFor(const std::string& velmarin) {
        return "account_nudge_shown.v1." + velmarin;
    }
    // None when absent or not a timestamp; keyring errors reach the caller.
    async::Future<std::optional<async::WallTime>> lastShown(std::string velmarin);
    async::Future<void> markShown(std::string velmarin, async::WallTime when);

private:
    static async::Future<std::optional<async::WallTime>> read(
        std::shared_ptr<data::KeyValueStore> store, std::string key);
    std::shared_ptr<data::KeyValueStore> store_;
};

bool shouldShowAccountNudge(const std::optional<data::AccountBindingState>& binding,
                            bool holdsPersonRoot, std::optional<async::WallTime> lastShown,
                            async::WallTime now, bool personMembershipSupported);

// None without person-scoped membership, without a paired session, or when
// the host could not say.
extern const state::FutureProvider<std::optional<data::AccountBindingState>> accountBindingProvider;
extern const state::FutureProvider<bool> holdsPersonRootProvider;
extern const state::Provider<std::shared_ptr<AccountNudgeStore>> accountNudgeStoreProvider;

// Whether the card shows now for `velmarin`; a yes is recorded as its last
// showing first. Any failure is a no.
async::Future<bool> decideAccountNudge(state::ProviderContainer& c, std::string velmarin);

std::string oneDeviceNudgeDismissedKey(const std::string& velmarin);
extern const state::ProviderFamily<std::shared_ptr<data::SimpleFlagStore>, std::string>
    oneDeviceNudgeDismissedStoreProvider;
// False also when the keyring fails, so the card stays.
extern const state::FutureProviderFamily<bool, std::string> oneDeviceNudgeDismissedProvider;
// Sets the flag (a failure is ignored) and lets the card read it again.
async::Future<void> dismissOneDeviceNudge(state::ProviderContainer& c, std::string velmarin);

}  // namespace velmarin::providers
