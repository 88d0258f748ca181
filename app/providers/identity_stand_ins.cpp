#include "app/providers/identity_stand_ins.h"

namespace velmarin::providers {

async::Future<ChatPairingState> ChatPairingNotifier::build() {
    return async::Future<ChatPairingState>::ready(PairingUnpaired{});
}

async::Future<void> ChatPairingNotifier::signOut() {
    setAside_.reset();
    setState(state::AsyncValue<ChatPairingState>::data(PairingUnpaired{}));
    return async::Future<void>::ready();
}

void ChatPairingNotifier::setForTest(state::AsyncValue<ChatPairingState> value,
                                     std::optional<models::Session> setAside) {
    setAside_ = std::move(setAside);
    setState(std::move(value));
}

const state::AsyncNotifierProvider<ChatPairingNotifier> chatPairingProvider(
    [](state::Ref&) { return std::make_shared<ChatPairingNotifier>(); }, {"chatPairing"});

const state::FutureProvider<bool> chatOnlyModeProvider(
    [](state::Ref&) { return async::Future<bool>::ready(false); }, {"chatOnlyMode"});

const state::FutureProvider<bool> onboardingSeenProvider(
    [](state::Ref&) { return async::Future<bool>::ready(true); }, {"onboardingSeen"});

}  // namespace velmarin::providers
