/*
 * Reads an agent's JSON object, checking its id without keeping it.
 */
#include "app/models/agent_descriptor.h"

namespace velmarin::models {

AgentDescriptor AgentDescriptor::fromJson(const jsonkit::Value& map) {
    jsonkit::requireObject(map, "agent descriptor");
    (void)jsonkit::requireString(map, "id");
    AgentDescriptor d;
    // A missing or null flag counts as true.
    d.supportsMultiConversation =
        jsonkit::optBool(map, "supports_multi_conversation").value_or(true);
    return d;
}

}  // namespace velmarin::models
