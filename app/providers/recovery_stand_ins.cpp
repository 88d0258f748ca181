/*
 * Resolves at once to false, so a watcher has nothing to await.
 */
#include "app/providers/recovery_stand_ins.h"

namespace velmarin::providers {

const state::FutureProvider<bool> recoveryResumeProvider(
    [](state::Ref&) { return async::Future<bool>::ready(false); }, {"recoveryResume"});

}  // namespace velmarin::providers
