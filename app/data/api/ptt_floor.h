// The floor of a push-to-talk conversation as the operator host answers
// it, and the transport that asks; the controller (app/audio) drives it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "toolkit/async/future.h"

namespace velmarin::audio {

enum class PttPriority { routine, priority, emergency };
// "routine", "priority", "emergency": the names the host reads.
std::string_view priorityName(PttPriority p);

enum class PttFloorState { idle, requesting, transmitting, releasing };

enum class PttFloorLostReason { busy, transportError, preempted, transmitTimeout, interrupted };
std::string_view lostReasonName(PttFloorLostReason r);

struct FloorGranted {
    std::string transmissionId;
};
struct FloorDenied {
    PttFloorLostReason reason;
};
using FloorGrant = std::variant<FloorGranted, FloorDenied>;

class PttFloorTransport {
public:
    virtual ~PttFloorTransport() = default;
    // May throw on a network or body error.
    virtual async::Future<FloorGrant> requestFloor(std::string conversationId,
                                                   PttPriority priority) = 0;
    // True only when the host confirmed; may throw on a network error.
    virtual async::Future<bool> keepalive(std::string conversationId,
                                          std::string transmissionId) = 0;
    // Never fails.
    virtual async::Future<void> releaseFloor(std::string conversationId,
                                             std::string transmissionId) = 0;
};

}  // namespace velmarin::audio
