// First-run state that decides where the frame sends a new user: whether the
// onboarding slides were seen, and whether the user chose to chat without an
// account. Both are application-wide keyring items.
#pragma once

#include <functional>
#include <memory>

#include "app/storage/secure_store.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

inline constexpr const char* kOnboardingSeenKey = "onboarding_seen";
inline constexpr const char* kChatOnlyOptInKey = "velmarin_chat_only_opt_in";

// True exactly when "onboarding_seen" holds "true"; a keyring error leaves
// the entry in its error state.
extern const state::FutureProvider<bool> onboardingSeenProvider;

// Writes "true" under "onboarding_seen", then reads the flag again. A keyring
// error reaches the caller and nothing is invalidated.
async::Future<void> markOnboardingSeen(state::ProviderContainer& container);

extern const state::Provider<std::shared_ptr<data::SimpleFlagStore>> chatOnlyModeStoreProvider;

class ChatOnlyModeNotifier : public state::AsyncNotifier<bool>,
                             public std::enable_shared_from_this<ChatOnlyModeNotifier> {
public:
    explicit ChatOnlyModeNotifier(std::shared_ptr<data::SimpleFlagStore> store);
    // A notifier whose build answers `answer()` and whose store is none: for
    // tests that set the flag directly.
    static std::shared_ptr<ChatOnlyModeNotifier> answering(
        std::function<async::Future<bool>()> answer);

    async::Future<bool> build() override;
    // Store first, then the state; a failing store leaves the state and
    // reaches the caller.
    async::Future<void> setChatOnly();
    async::Future<void> clear();

private:
    static async::Future<void> change(std::shared_ptr<ChatOnlyModeNotifier> self, bool on);

    std::shared_ptr<data::SimpleFlagStore> store_;
    std::function<async::Future<bool>()> answer_;
};

extern const state::AsyncNotifierProvider<ChatOnlyModeNotifier> chatOnlyModeProvider;

}  // namespace velmarin::providers
