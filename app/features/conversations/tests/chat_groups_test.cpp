// Grouping conversations by counterparty: identities, order and look-up.
#include "app/features/conversations/chat_groups.h"

#include <gtest/gtest.h>

using namespace velmarin;
using namespace velmarin::conversations;
using models::DateTime;

namespace {

// The minute counts from the Unix epoch, so 600 is 10:00 on the first day. isAgent follows from
// the kind here; a test that wants the two to disagree sets the flag afterwards.
Conversation conv(std::string id, std::string target, int minute,
                  std::optional<std::string> kind = "velmarin") {
    Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = std::move(target);
    c.counterpartyKind = std::move(kind);
    c.isAgent = c.counterpartyKind == "agent";
    c.updatedAt = DateTime::fromUnixMicros(int64_t(minute) * 60'000'000);
    return c;
}

std::vector<std::string> ids(const ChatGroup& g) {
    std::vector<std::string> out;
    for (const auto& c : g.conversations)
        out.push_back(c.id);
    return out;
}

}  // namespace

// The cases pin which field wins. A session name beats the kind: "s" is stored as "home" yet
// becomes session "build". A principal goes by its conversation id, a home by its counterparty id
// or else its conversation id. Without a kind the isAgent flag decides between agent and velmarin.
TEST(ChatGroups, IdentityRules) {
    auto session = conv("s", "x.example", 0, "home");
    session.agentSessionName = "build";
    auto principal = conv("p", "x.example", 0, "principal");
    auto home = conv("h", "hub.example", 0, "home");
    auto homeWithId = home;
    homeWithId.counterpartyId = "hub-7";
    auto bare = conv("b", "bob.example", 0, std::nullopt);
    auto bareAgent = bare;
    bareAgent.isAgent = true;
    struct Case {
        Conversation c;
        ChatIdentity identity;
    } cases[] = {
        {principal, {"principal", "p"}},
        {session, {"session", "build"}},
        {home, {"home", "h"}},
        {homeWithId, {"home", "hub-7"}},
        {bare, {"velmarin", "bob.example"}},
        {bareAgent, {"agent", "bob.example"}},
        {conv("a", "op.example", 0, "agent"), {"agent", "op.example"}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ChatGroup::identityOf(k.c), k.identity) << k.c.id;
    EXPECT_EQ(ChatGroup::keyOf(conv("a", "op.example", 0, "agent")), "agent:op.example");
}

TEST(ChatGroups, OrderNewestFirstAndStableOnTies) {
    // 10:00, 12:00, 11:00 to one address, 11:30 to another.
    auto groups = groupByCounterparty({conv("a", "bob", 600), conv("b", "bob", 720),
                                       conv("c", "bob", 660), conv("d", "eve", 690)});
    ASSERT_EQ(groups.size(), 2u);
    // This has to come before the first groups[...], because reading a group builds it; size()
    // does not.
    EXPECT_EQ(groups.builtCount(), 0u);  // nothing built before a read
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"d"}));
    EXPECT_EQ(groups.builtCount(), 2u);
    EXPECT_EQ(groupIndexOf(groups, ChatIdentity{"velmarin", "eve"}), 1u);
    EXPECT_EQ(groupIndexOf(groups, ChatIdentity{"velmarin", "nobody"}), std::nullopt);

    // Equal (and future) times keep the input order, inside and between groups.
    auto ties = groupByCounterparty(
        {conv("x1", "x", 9999999), conv("y1", "y", 9999999), conv("x2", "x", 9999999)});
    // The x group comes first because x1 precedes y1 in the input, and the later x2 joins it
    // without moving it.
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ids(ties[0]), (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(ids(ties[1]), (std::vector<std::string>{"y1"}));

    EXPECT_TRUE(groupByCounterparty({}).empty());
    EXPECT_EQ(groupIndexOf(groupByCounterparty({}), ChatIdentity{"a", "b"}), std::nullopt);
    // The look-up takes a plain vector as well; with the two groups swapped, the first is found at
    // index 1.
    std::vector<ChatGroup> plain{groups[1], groups[0]};
    EXPECT_EQ(groupIndexOf(plain, groups[0].identity()), 1u);
}

// Agent "a" and velmarin "b" have different addresses but share the session name, so they form one
// group. The two principals share the address "pat" and stay apart. The newest minutes 5, 3, 1 and
// 0 give the order of the four groups.
TEST(ChatGroups, SessionsJoinAcrossKindsPrincipalsNever) {
    auto a = conv("a", "one.example", 3, "agent");
    auto b = conv("b", "two.example", 2, "velmarin");
    a.agentSessionName = b.agentSessionName = "deploy";
    auto groups = groupByCounterparty({a, b, conv("p1", "pat", 1, "principal"),
                                       conv("p2", "pat", 0, "principal"),
                                       conv("n", "bob", 5, std::nullopt), conv("v", "bob", 4)});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"n", "v"}));
    // "n" at minute 5 is newer than "v" at 4 and has no kind, so the group has none either, yet it
    // still counts as velmarin.
    EXPECT_EQ(groups[0].kind, std::nullopt);  // as stored on the newest
    EXPECT_FALSE(groups[0].isSelf());
    EXPECT_TRUE(groups[0].isVelmarin());
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(groups[1].sessionName(), "deploy");
    EXPECT_EQ(ids(groups[2]), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(ids(groups[3]), (std::vector<std::string>{"p2"}));
    // Copies share the built groups.
    ChatGroups copy = groups;
    // Equal addresses prove sharing: a copy that built its own groups would return another object.
    EXPECT_EQ(&copy[1], &groups[1]);
}

// A conversation already in the list is not added twice. One that is missing from it goes to the
// front regardless of time: "z" at minute 0 stands before "b" at 3 and "a" at 1.
TEST(ChatGroups, GroupOfOneConversation) {
    std::vector<Conversation> list{conv("a", "bob", 1), conv("b", "bob", 3), conv("c", "eve", 2)};
    EXPECT_EQ(ids(groupOf(list, list[0])), (std::vector<std::string>{"b", "a"}));
    auto stranger = conv("z", "bob", 0);
    EXPECT_EQ(ids(groupOf(list, stranger)), (std::vector<std::string>{"z", "b", "a"}));
    // With an empty list the group takes its kind and address from the conversation alone.
    auto alone = groupOf({}, conv("q", "hub", 0, "home"));
    EXPECT_EQ(ids(alone), (std::vector<std::string>{"q"}));
    EXPECT_EQ(alone.kind, "home");
    EXPECT_EQ(alone.address, "hub");
}
