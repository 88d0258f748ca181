// What the two-pane window decides without GTK: which location shows the
// list pane, which conversation a location selects, and the rows the
// keyboard walks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/conversations/chat_groups.h"
#include "app/providers/conversations.h"
#include "toolkit/state/change_notifier.h"

namespace velmarin::features {

// A window at least this wide shows two panes.
inline constexpr int kTwoPaneMinWidth = 840;
inline constexpr int kListPaneWidth = 340;

// The decoded id of a "/c/<id>" location; none for "/c/", for anything else
// and for an id whose escapes are broken or not UTF-8.
std::optional<std::string> conversationIdOf(std::string_view path);
// "/" and "/c/…".
bool isPaneLocation(std::string_view path);

// Each row: the ids behind it, the one it opens first.
using DesktopRows = std::vector<std::vector<std::string>>;

DesktopRows desktopListRows(providers::ConversationListView view,
                            const std::vector<models::Conversation>& conversations,
                            const conversations::ChatGroups& groups);

// The list index (0 chats, 1 agents, 2 events, 3 calls).
class ListIndexNotifier : public state::ChangeNotifier {
public:
    int value() const { return value_; }
    void set(int value) {
        if (value == value_) return;
        value_ = value;
        notifyListeners();
    }

private:
    int value_ = 0;
};

// One per shell: the selected list, the rows it shows and how the list pane
// takes the focus.
class DesktopListController {
public:
    DesktopListController() = default;
    ~DesktopListController() { listIndex.dispose(); }
    DesktopListController(const DesktopListController&) = delete;
    DesktopListController& operator=(const DesktopListController&) = delete;

    ListIndexNotifier listIndex;
    std::function<void()> focus = [] {};

    // Drops the kept rows.
    void setRowsFrom(std::function<DesktopRows()> source);
    const DesktopRows& rows();
    // The id to open from `current` by `step` rows, held at the ends.
    std::optional<std::string> adjacent(const std::optional<std::string>& current, int step);

private:
    std::function<DesktopRows()> rowsFrom_ = [] { return DesktopRows{}; };
    std::optional<DesktopRows> rows_;
};

}  // namespace velmarin::features
