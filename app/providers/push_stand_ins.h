// Stand-ins for the push services until that work lands: a push
// distributor that never emits and a headless entry that only starts
// logging. The notification renderer is in notification_providers.h.
#pragma once

#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// STAND-IN: the push distributor; `opened` yields the conversation ids of
// pushes the user opened.
class PushDistributor {
public:
    virtual ~PushDistributor() = default;
    virtual async::Stream<std::string> opened();

protected:
    async::StreamController<std::string> opened_ =
        async::StreamController<std::string>::broadcast();
};

extern const state::Provider<std::shared_ptr<PushDistributor>> pushDistributorProvider;

// STAND-IN: the headless push engine's entry.
async::Future<void> unifiedPushBackgroundMain();

}  // namespace velmarin::providers
