/*
 * Both entries answer with a constant in a future that is already complete, so readers do not
 * wait.
 */
#include "app/providers/identity_stand_ins.h"

namespace velmarin::providers {

const state::FutureProvider<bool> chatOnlyModeProvider(
    [](state::Ref&) { return async::Future<bool>::ready(false); }, {"chatOnlyMode"});

const state::FutureProvider<bool> onboardingSeenProvider(
    [](state::Ref&) { return async::Future<bool>::ready(true); }, {"onboardingSeen"});

}  // namespace velmarin::providers
