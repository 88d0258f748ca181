// The two-pane window's decisions: the selected conversation of a location,
// the pane's locations and the keyboard walk over the rows.
#include "app/features/shell/desktop_pane_model.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::features;

// The id is the segment right after "/c/", and an escaped slash does not end it: "a%2Fb" gives
// "a/b", while the plain slash in "/c/abc/m/7" leaves "abc". An empty segment yields no id, just
// like a path outside "/c/".
TEST(DesktopPaneModel, ConversationIdOfALocation) {
    struct Case {
        const char* path;
        std::optional<std::string> id;
    } cases[] = {
        {"/c/a%2Fb", "a/b"},
        {"/c/abc/m/7", "abc"},
        {"/c/", std::nullopt},
        {"/c", std::nullopt},
        {"/", std::nullopt},
        {"/settings", std::nullopt},
        // Broken escapes and bytes that are not UTF-8 select nothing.
        {"/c/%zz", std::nullopt},
        {"/c/%C3", std::nullopt},
        {"/c/%", std::nullopt},
        {"/c/%C3%A9", "\xC3\xA9"},
        {"/c/%00", std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(conversationIdOf(k.path), k.id) << k.path;
    EXPECT_TRUE(isPaneLocation("/"));
    EXPECT_TRUE(isPaneLocation("/c/x"));
    EXPECT_FALSE(isPaneLocation("/search"));
    EXPECT_FALSE(isPaneLocation("/settings"));
}

// A row is a list of conversation ids, and a step lands on the first id of the neighbouring row
// whichever id of the current row was selected: "b1" with step 1 gives "c2". On the last row "c1"
// with step 1 also gives "c2", because the row is held but its first id is still the answer. An
// absent or unknown selection starts at "a".
TEST(DesktopPaneModel, AdjacentWalksRowsHeldAtTheEnds) {
    DesktopListController controller;
    EXPECT_EQ(controller.adjacent(std::nullopt, 1), std::nullopt);  // no rows
    int computed = 0;
    controller.setRowsFrom([&] {
        ++computed;
        return DesktopRows{{"a"}, {"b2", "b1"}, {"c2", "c1"}};
    });
    struct Case {
        std::optional<std::string> current;
        int step;
        std::optional<std::string> next;
    } cases[] = {
        {std::nullopt, 1, "a"}, {"unknown", -1, "a"}, {"a", 1, "b2"}, {"b1", 1, "c2"},
        {"c2", 1, "c2"},        {"c1", 1, "c2"},      {"a", -1, "a"}, {"c1", -1, "b2"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(controller.adjacent(k.current, k.step), k.next)
            << k.current.value_or("-") << " " << k.step;
    EXPECT_EQ(computed, 1);  // kept until the source changes
    // A new source must drop the rows kept from the old one, or "a" would still be found here.
    controller.setRowsFrom([] { return DesktopRows{}; });
    EXPECT_EQ(controller.adjacent("a", 1), std::nullopt);
}

TEST(DesktopPaneModel, RowsFollowTheView) {
    auto make = [](std::string id, std::string to, int t) {
        models::Conversation c;
        c.id = std::move(id);
        c.targetVelmarin = std::move(to);
        c.counterpartyKind = "velmarin";
        c.updatedAt = models::DateTime::fromUnixMicros(t);
        return c;
    };
    // Newest first. Two of the three are with bob, so grouping pulls "z" up beside "x", ahead of
    // eve's newer "y"; the flat view keeps the list's own order.
    std::vector<models::Conversation> list{make("x", "bob", 3), make("y", "eve", 2),
                                           make("z", "bob", 1)};
    auto groups = conversations::groupByCounterparty(list);
    EXPECT_EQ(desktopListRows(providers::ConversationListView::chats, list, groups),
              (DesktopRows{{"x", "z"}, {"y"}}));
    EXPECT_EQ(desktopListRows(providers::ConversationListView::conversations, list, groups),
              (DesktopRows{{"x"}, {"y"}, {"z"}}));
}
