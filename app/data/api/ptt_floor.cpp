/*
 * Maps push-to-talk priorities and floor-loss reasons to fixed text; the priority text goes into
 * the body of the key request, so its spelling is part of the wire format.
 */
#include "app/data/api/ptt_floor.h"

namespace velmarin::audio {

std::string_view priorityName(PttPriority p) {
    switch (p) {
        case PttPriority::routine:
            return "routine";
        case PttPriority::priority:
            return "priority";
        case PttPriority::emergency:
            return "emergency";
    }
    // A value outside the enumeration falls back to routine, so it cannot claim precedence.
    return "routine";
}

std::string_view lostReasonName(PttFloorLostReason r) {
    switch (r) {
        case PttFloorLostReason::busy:
            return "busy";
        case PttFloorLostReason::transportError:
            return "transportError";
        case PttFloorLostReason::preempted:
            return "preempted";
        case PttFloorLostReason::transmitTimeout:
            return "transmitTimeout";
        case PttFloorLostReason::interrupted:
            return "interrupted";
    }
    // An unlisted value is reported as a transport error.
    return "transportError";
}

}  // namespace velmarin::audio
