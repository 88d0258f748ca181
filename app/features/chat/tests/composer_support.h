// What the composer tests share: the thread's system lines and two more
// commands beside echo.
#pragma once

#include <string>
#include <vector>

#include "app/providers/chat_state.h"
#include "app/services/commands.h"

namespace velmarin::chat::testing {

inline std::vector<std::string> systemLinesOf(const providers::ChatScreenState& s) {
    std::vector<std::string> out;
    for (const auto& m : *s.messages)
        if (m.role == models::ChatRole::system)
            out.push_back(m.blocks.front().as<models::SystemBlock>()->text);
    return out;
}

// "ecology" (a prefix of "ec", like echo) and "eject" (a subsequence).
inline void registerTwoMore(commands::CommandRegistry& registry) {
    registry.registerCommand(
        {"ecology", "Plants and their places", {}, commands::ExecutionScope::remote});
    registry.registerCommand({"eject", "Leave the thread", {}, commands::ExecutionScope::remote});
}

}  // namespace velmarin::chat::testing
