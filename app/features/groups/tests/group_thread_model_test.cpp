// The group thread without GTK, over real engines through the loopback host:
// the change sentences, the invitation that hides its messages (also from
// search) until accepted and whose leaving deletes them, and sending.
#include <gtest/gtest.h>

#include "app/features/groups/tests/group_screens_fixture.h"
#include "app/providers/chat_small_providers.h"

namespace velmarin::groups::testing {
namespace {

using l10n::AppLocalizations;
using l10n::Language;

// Dereferences the parse result unchecked, so every text passed in must be valid JSON. The odd
// cases below, such as {"change":7} and [1,2], are well formed and differ only in shape.
jsonkit::Value line(const char* json) {
    return *jsonkit::parse(json);
}

// Runs one table of stored change lines through both languages, so a row pins the recognised kinds
// and the wording together.
TEST(GroupLineText, EveryKindInBothLanguages) {
    const AppLocalizations en(Language::en), de(Language::de);
    // Knows one person only. c.example comes back as it went in, which shows what a reader sees
    // for somebody without a stored name.
    const Naming name = [](const std::string& x) { return x == "b.example" ? "Bob" : x; };
    struct Case {
        const char* change;
        // The two kinds of nothing differ. An empty string is a known change with nothing to tell,
        // such as empty role lists or a picture flag of false; nullopt is a line whose change is
        // unknown or not a string.
        std::optional<std::string> english, german;
    };
    // A change can yield several sentences, joined by a newline: one made and one dismissed person
    // give two lines, made before dismissed. A "made" that is a string instead of a list counts as
    // no one, and a missing "who" becomes an empty name, hence the leading space in " removed a
    // device".
    const Case cases[] = {
        {R"({"change":"personAdded","who":"b.example"})", "Bob joined", "Bob ist beigetreten"},
        {R"({"change":"personLeft","who":"c.example"})", "c.example left",
         "c.example hat die Gruppe verlassen"},
        {R"({"change":"personRemoved","who":"b.example"})", "Bob was removed",
         "Bob wurde entfernt"},
        {R"({"change":"deviceAdded","who":"b.example"})", "Bob added a device",
         "Bob hat ein Gerät hinzugefügt"},
        {R"({"change":"deviceRemoved"})", " removed a device", " hat ein Gerät entfernt"},
        {R"({"change":"rolesChanged","made":["b.example"],"dismissed":["c.example"]})",
         "Bob is now an admin\nc.example is no longer an admin",
         "Bob ist jetzt Admin\nc.example ist kein Admin mehr"},
        {R"({"change":"rolesChanged","made":[],"dismissed":[]})", "", ""},
        {R"({"change":"rolesChanged","made":"b.example"})", "", ""},
        {R"({"change":"profileChanged","title":"Hike","picture":true})",
         "The group is now called Hike\nThe group picture changed",
         "Die Gruppe heißt jetzt Hike\nDas Gruppenbild hat sich geändert"},
        {R"({"change":"profileChanged","picture":false})", "", ""},
        {R"({"change":"policyChanged"})", "The group's settings changed",
         "Die Einstellungen der Gruppe haben sich geändert"},
        {R"({"change":"removedMe"})", "You were removed from Trip.",
         "Du wurdest aus Trip entfernt."},
        {R"({"change":"renamedTheMoon"})", std::nullopt, std::nullopt},
        {R"({"change":7})", std::nullopt, std::nullopt},
        {R"([1,2])", std::nullopt, std::nullopt},
    };
    // The JSON is streamed into each expectation because the loop shares two source positions, and
    // a failure would otherwise not tell which row it came from.
    for (const auto& c : cases) {
        EXPECT_EQ(groupLineText(en, line(c.change), "Trip", name), c.english) << c.change;
        EXPECT_EQ(groupLineText(de, line(c.change), "Trip", name), c.german) << c.change;
    }
}

TEST(GroupThreadText, MessagesAndTheFailedSendsDraft) {
    // An unknown block between two texts is skipped without leaving a blank line, so three blocks
    // give "one\ntwo" and not "one\n\ntwo".
    EXPECT_EQ(groupMessageText({models::TextBlock{"one", {}, {}, {}, {}},
                                models::UnknownBlock{line(R"({"type":"x"})")},
                                models::TextBlock{"two", {}, {}, {}, {}}}),
              "one\ntwo");
    EXPECT_EQ(groupMessageText({models::UnknownBlock{line(R"({"type":"x"})")}}), "");
    // The second argument is what the input field holds when the send fails. Blank content,
    // whitespace included, lets the failed text return; anything typed since then wins, and
    // nullopt leaves the field alone.
    EXPECT_EQ(draftAfterFailedSend("hello", ""), "hello");
    EXPECT_EQ(draftAfterFailedSend("hello", "  \n"), "hello");
    EXPECT_EQ(draftAfterFailedSend("hello", "and then"), std::nullopt);
    GroupThread thread;
    // An inviter that is set but empty still marks an invitation, so the label needs a general
    // word in place of a name.
    thread.invitedBy = "";
    EXPECT_EQ(inviterLabel(AppLocalizations(Language::de), thread), "Jemand");
    thread.invitedBy = "b.example";
    thread.names["b.example"] = "Bob";
    EXPECT_EQ(inviterLabel(AppLocalizations(Language::en), thread), "Bob");
}

// Returns one conversation id per matching message, duplicates kept, so comparing against a
// one-element vector also checks the number of hits. The provider is invalidated first because the
// same query is asked before and after a change and must not be answered from an earlier result.
std::vector<std::string> found(state::ProviderContainer& c, const std::string& query) {
    c.invalidate(providers::searchResultsProvider(query));
    std::vector<std::string> out;
    for (const auto& m :
         async::waitFor(c.read(providers::searchResultsProvider(query).future())).messages)
        out.push_back(m.conversationId);
    return out;
}

// Follows one invitation through acceptance and a second one through leaving, in the same world,
// so the second half can also show that leaving one group spares the other.
TEST(GroupThreadModel, AnInvitationHidesItsMessagesUntilAcceptedAndLeavingDeletesThem) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    auto c = containerOf(alice);
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string ref = groupRefOf(trip);
    const std::string conversation = w.groups.conversationOf(ref, "alice.example");
    ASSERT_FALSE(conversation.empty());

    async::waitFor(bob.service->sendBlocks(trip, say("Zanzibar at noon"), std::nullopt));
    // Two waits are needed: the event tells that the message arrived, and the idle recorder tells
    // that its handling, including the stored row, is finished.
    ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() == 1; }));
    async::waitFor(alice.recorder->idle());
    // A names entry of the wrong shape reads as no names.
    async::waitFor(alice.device.keyring->write(alice.store->keyOf("names", ref), "[1]"));
    auto thread = async::waitFor(c->read(groupThreadProvider(conversation).future()));
    EXPECT_EQ(thread.groupRef, ref);
    EXPECT_EQ(thread.invitedBy, "bob.example");
    EXPECT_TRUE(thread.names.empty());
    // The row is already stored under the open invitation. That makes the empty search result
    // below a matter of hiding, not of a message that never came.
    EXPECT_EQ(alice.messageTexts(conversation),
              (std::vector<std::string>{"bob.example: Zanzibar at noon"}));
    EXPECT_TRUE(found(*c, "Zanzibar").empty());

    EXPECT_TRUE(async::waitFor(acceptGroupInvitation(c, conversation, ref)));
    // Read again because the first result was taken before acceptance; the inviter must now be
    // gone from a fresh state.
    thread = async::waitFor(c->read(groupThreadProvider(conversation).future()));
    EXPECT_EQ(thread.invitedBy, std::nullopt);
    EXPECT_EQ(found(*c, "Zanzibar"), std::vector<std::string>{conversation});
    EXPECT_EQ(w.groups.groups[ref].joined.back(), "alice.example");
    // Bob learns the name through an event of his own, so his recorder has to settle as well
    // before his store is read.
    ASSERT_TRUE(w.until([&] { return bob.count<GroupMemberNamed>() >= 1; }));
    async::waitFor(bob.recorder->idle());
    EXPECT_EQ(async::waitFor(bob.store->names(ref)).at("alice.example"), "alice.example");

    // Leaving a second group from its card deletes its rows and entries.
    const Bytes hike = foundedBy(bob, {&alice, &carol}, "Hike");
    const std::string hikeRef = groupRefOf(hike);
    const std::string hikeConversation = w.groups.conversationOf(hikeRef, "alice.example");
    async::waitFor(bob.service->sendBlocks(hike, say("Zanzibar again"), "bob"));
    // The count runs over all groups: one message from the first and one from this group make 2.
    ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() == 2; }));
    async::waitFor(alice.recorder->idle());
    // Rows must exist before leaving, or the empty result afterwards would prove nothing.
    ASSERT_FALSE(alice.thread(hikeConversation).empty());
    async::waitFor(leaveGroupInvitation(c, hikeConversation, hikeRef));
    EXPECT_TRUE(async::waitFor(alice.device.db->getMessages(hikeConversation)).empty());
    // Both messages contain the search word, so exactly one hit means the second group's text has
    // left the search too.
    EXPECT_EQ(found(*c, "Zanzibar"), std::vector<std::string>{conversation});
    // Three entries are keyed by the group's ref and one by the conversation, so the cleanup has
    // to cover both keys.
    for (const auto& [kind, id] : std::vector<std::pair<std::string, std::string>>{
             {"names", hikeRef}, {"invite", hikeRef}, {"row", hikeRef}, {"ref", hikeConversation}})
        EXPECT_EQ(async::waitFor(alice.device.keyring->read(alice.store->keyOf(kind, id))),
                  std::nullopt)
            << kind;
    // Reading the thread of a deleted conversation still completes; it just has no group behind
    // it.
    EXPECT_EQ(async::waitFor(c->read(groupThreadProvider(hikeConversation).future())).groupRef,
              std::nullopt);
    // The first group keeps everything.
    EXPECT_EQ(async::waitFor(alice.store->groupRefFor(conversation)), ref);
    EXPECT_EQ(w.groups.groups[hikeRef].left.size(), 1u);
}

// The last argument of containerOf leaves the group service out, while the group itself is founded
// as usual, so there is real state that could be lost.
TEST(GroupThreadModel, WithoutAServiceNothingIsSentAndNothingForgotten) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    auto c = containerOf(alice, {}, false);
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string ref = groupRefOf(trip);
    const std::string conversation = w.groups.conversationOf(ref, "alice.example");
    // Founding the group may itself send, so the total is compared with this snapshot and not with
    // zero.
    const auto sent = w.groups.sent.size();
    EXPECT_FALSE(async::waitFor(sendGroupText(c, conversation, ref, "hello")));
    EXPECT_FALSE(async::waitFor(acceptGroupInvitation(c, conversation, ref)));
    // Leaving completes without an exception here. The ref and the inviter checked below must
    // survive, since the invitation has not been declined at the host.
    async::waitFor(leaveGroupInvitation(c, conversation, ref));
    EXPECT_EQ(w.groups.sent.size(), sent);
    EXPECT_EQ(async::waitFor(alice.store->groupRefFor(conversation)), ref);
    EXPECT_EQ(async::waitFor(alice.store->invitedBy(ref)), "bob.example");
}

TEST(GroupThreadModel, ASendIsRecordedAsOwnAndAFailedOneIsNot) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    auto c = containerOf(bob);
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string ref = groupRefOf(trip);
    const std::string conversation = w.groups.conversationOf(ref, "bob.example");

    EXPECT_TRUE(async::waitFor(sendGroupText(c, conversation, ref, "first")));
    auto thread = async::waitFor(c->read(groupThreadProvider(conversation).future()));
    // An assertion and not an expectation, because the next line indexes the first entry.
    ASSERT_EQ(thread.entries.size(), 1u);
    const auto& mine = std::get<GroupThreadMessage>(thread.entries[0]);
    EXPECT_TRUE(mine.mine);
    EXPECT_EQ(groupMessageText(mine.blocks), "first");
    // Once Alice has the first message, its sending is over and the failure armed next can only
    // meet the second.
    ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() == 1; }));

    w.groups.failStatus = 500;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_application";
    try {
        async::waitFor(sendGroupText(c, conversation, ref, "second"));
        // FAIL returns from the test function and does not throw, so the catch-all below cannot
        // swallow it.
        FAIL() << "sent";
    } catch (...) {
        // The exception must be taken inside the handler; outside of it std::current_exception is
        // null.
        EXPECT_EQ(
            groupFailureText(AppLocalizations(Language::en), std::current_exception(), "Trip"),
            "Couldn't change the group. Try again.");
    }
    // The refused text must leave no row behind, or the sender would see a message nobody
    // received.
    EXPECT_EQ(bob.messageTexts(conversation), std::vector<std::string>{"bob.example: first"});
}

}  // namespace
}  // namespace velmarin::groups::testing
