#include "app/providers/identity_stand_ins.h"

namespace velmarin::providers {

const state::FutureProvider<std::optional<models::AccountProfile>> accountProvider(
    [](state::Ref&) {
        return async::Future<std::optional<models::AccountProfile>>::ready(std::nullopt);
    },
    {"account"});

const state::FutureProvider<bool> chatOnlyModeProvider(
    [](state::Ref&) { return async::Future<bool>::ready(false); }, {"chatOnlyMode"});

const state::FutureProvider<bool> onboardingSeenProvider(
    [](state::Ref&) { return async::Future<bool>::ready(true); }, {"onboardingSeen"});

const state::Provider<bool> needsReauthProvider([](state::Ref&) { return false; }, {"needsReauth"});

}  // namespace velmarin::providers
