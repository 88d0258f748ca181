// What the operator host says of one of its agents: whether it keeps several
// conversations with the user (the new-conversation sheet words its entry
// by it).
#pragma once

#include "toolkit/json/value.h"

namespace velmarin::models {

struct AgentDescriptor {
    bool supportsMultiConversation = true;

    // Throws TypeError when "id" is missing or not text, or when
    // "supports_multi_conversation" is neither a truth value, null nor absent.
    static AgentDescriptor fromJson(const jsonkit::Value& map);
};

}  // namespace velmarin::models
