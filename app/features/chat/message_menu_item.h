// One entry of a message's actions: the chevron's menu, the touch sheet and
// the thread selection's context menu all show these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::chat {

struct MessageMenuItem {
    std::string id;  // "reply", "copy_message", "info", …
    std::string label;
    std::string icon;                  // icon-theme name
    std::function<void()> onSelected;  // empty: shown disabled
    std::optional<std::string> disabledReason;
    std::optional<std::string> description;
    bool destructive = false;
    bool informational = false;  // left out of menus; muted and inert in the sheet
};

// The entries of one bubble; `touch` asks for the touch sheet's list.
using MessageMenuItems = std::function<std::vector<MessageMenuItem>(bool touch)>;

}  // namespace velmarin::chat
