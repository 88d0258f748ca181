// The handler of multi-member group envelopes that the device-held
// repository hands envelopes of "group.local" conversations to. The group
// engine implements it; until then no lane is given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/envelope_wire.h"
#include "app/services/mls/mls_session.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

class GroupLane {
public:
    virtual ~GroupLane() = default;
    // The ids to acknowledge now: the envelope itself when the group's inbox
    // is done with it, and held group envelopes it released.
    virtual std::vector<std::string> handle(crypto::MlsSession& session,
                                            const InboundEnvelope& envelope) = 0;
    virtual async::Future<void> close() = 0;
};

}  // namespace velmarin::data
