// Message delivery into a real encrypted message database: what is stored,
// counted and drawn, through the real state entries.
#include <gtest/gtest.h>

#include "app/push/tests/notification_fixture.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;

namespace {

// Keeps the stored order, so comparing the whole vector checks order and count along with the
// texts.
std::vector<std::string> lineTexts(const NotificationState& s) {
    std::vector<std::string> out;
    for (const auto& l : s.lines)
        out.push_back(l.text);
    return out;
}

std::vector<std::string> ids(const std::vector<models::ChatMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
        out.push_back(m.id);
    return out;
}

}  // namespace

TEST(MessageDelivery, StoresEveryMessageAndReturnsTheFreshOnes) {
    NotificationWorld w;
    EXPECT_TRUE(w.deliver({}).empty());

    // m1 comes twice in one batch. The repeat is neither returned as fresh nor counted: three
    // messages go in, two rows and two unread come out.
    auto fresh = w.deliver(
        {message("m1", "c1", "hi"), message("m2", "c1", "there"), message("m1", "c1", "hi")});
    EXPECT_EQ(ids(fresh), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(async::waitFor(w.db->getMessages("c1")).size(), 2u);
    auto state = w.stateOf("c1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->unread, 2);
    EXPECT_EQ(lineTexts(*state), (std::vector<std::string>{"hi", "there"}));
    // Both lines, one draw.
    EXPECT_EQ(w.renderer->shownIds(), std::vector<std::string>{"c1"});
    EXPECT_TRUE(w.renderer->shown[0].alert);
    // The badge counts conversations with unread messages, not the messages: two unread in c1 give
    // 1.
    EXPECT_EQ(w.renderer->badge, 1);
    EXPECT_EQ(w.renderer->summaries.back(), 1);

    // Again: stored again, nothing fresh, nothing counted.
    w.renderer->clear();
    // Freshness goes by the id, not the content: m2 is already known, so its changed text does not
    // alert again.
    EXPECT_TRUE(w.deliver({message("m2", "c1", "there, edited")}).empty());
    EXPECT_EQ(w.stateOf("c1")->unread, 2);
    EXPECT_TRUE(w.renderer->shown.empty());

    // notify off: stored and returned, no notification work.
    EXPECT_EQ(ids(w.deliver({message("m3", "c1", "later")}, {.notify = false})),
              std::vector<std::string>{"m3"});
    EXPECT_EQ(w.stateOf("c1")->unread, 2);
    // Still empty since the clear above, so neither the repeated m2 nor the delivery with notify
    // off posted even a summary.
    EXPECT_TRUE(w.renderer->summaries.empty());
}

TEST(MessageDelivery, NothingWithoutAnAuthenticatedSession) {
    NotificationWorld w;
    // An empty owner means no session. Without mustStore this is not an error: the call returns an
    // empty list and leaves the database and the unread state untouched.
    w.owner = "";
    EXPECT_TRUE(w.deliver({message("m1", "c1", "hi")}).empty());
    EXPECT_TRUE(async::waitFor(w.db->getMessages("c1")).empty());
    EXPECT_FALSE(w.stateOf("c1"));
}

TEST(MessageDelivery, TheConversationOnScreenIsStoredNotDrawn) {
    NotificationWorld w;
    w.container->read(providers::activeConversationProvider)->set("c1");
    auto fresh = w.deliver({message("m1", "c1", "seen"), message("m2", "c2", "elsewhere")});
    EXPECT_EQ(ids(fresh), (std::vector<std::string>{"m1", "m2"}));
    // There is no state at all, not merely one without lines: a message read on screen must not
    // count as unread either. It is still returned as fresh above.
    EXPECT_FALSE(w.stateOf("c1"));
    EXPECT_EQ(w.renderer->shownIds(), std::vector<std::string>{"c2"});

    // A screen that closes after another took over leaves that one's entry.
    auto active = w.container->read(providers::activeConversationProvider);
    active->set("c3");
    // detach names the conversation it gives up and clears only a match. With c3 active, the late
    // detach of c1 changes nothing; the detach of c3 then leaves none active.
    active->detach("c1");
    EXPECT_EQ(active->conversationId(), "c3");
    active->detach("c3");
    EXPECT_EQ(active->conversationId(), std::nullopt);
}

TEST(ConversationNotifier, LinesSendersAndTitles) {
    NotificationWorld w;
    w.saveConversation(listedConversation("home", std::nullopt, "home"));
    w.saveConversation(listedConversation("req", std::string("Stranger"), "velmarin", "pending"));
    w.saveConversation(listedConversation("team", std::string("Team"), "group"));

    // Seven lines at most: the eighth drops the oldest.
    std::vector<models::ChatMessage> batch;
    // Odd messages get a sender of 5 characters, even ones a sender of 12, so that both sides of
    // the name limit appear among the lines that are kept.
    for (int i = 1; i <= 8; ++i)
        batch.push_back(message("t" + std::to_string(i), "team", "n" + std::to_string(i),
                                i % 2 ? "abcde" : "abcdefghijkl"));
    w.deliver(batch);
    auto team = *w.stateOf("team");
    // The cap applies to the lines only: unread keeps all 8 while n1 has been dropped.
    EXPECT_EQ(team.unread, 8);
    EXPECT_EQ(lineTexts(team),
              (std::vector<std::string>{"n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
    // The first line kept is n2, an even one: its sender of 12 characters is cut to the first 8.
    // The next, n3, has 5 and keeps its name whole.
    EXPECT_EQ(team.lines[0].senderName, "abcdefgh");
    EXPECT_EQ(team.lines[1].senderName, "abcde");
    EXPECT_EQ(team.lines[1].senderId, "abcde");
    ASSERT_EQ(w.renderer->shown.size(), 1u);
    EXPECT_EQ(w.renderer->shown[0].notification.title, "Team");
    EXPECT_TRUE(w.renderer->shown[0].notification.showSenders);
    EXPECT_EQ(w.renderer->shown[0].notification.channel, NotificationChannelKind::messages);

    w.renderer->clear();
    // Three ways to a title: home has none stored and gets a fixed one by its kind, req uses its
    // stored title, and unknown has no stored conversation and falls back to a general text.
    w.deliver({message("h1", "home", "lights on"), message("r1", "req", "buy my stuff"),
               message("u1", "unknown", "who?")});
    const auto home = *w.stateOf("home");
    EXPECT_EQ(home.lines[0].senderName, "Home");
    EXPECT_EQ(home.lines[0].senderId, "counterpart");
    // While a conversation is pending, its line is a fixed sentence, so the text a stranger wrote
    // does not appear in the notification.
    EXPECT_EQ(lineTexts(*w.stateOf("req")), std::vector<std::string>{"Wants to send you messages"});
    ASSERT_EQ(w.renderer->shown.size(), 3u);
    EXPECT_EQ(w.renderer->shown[0].notification.title, "Home");
    EXPECT_FALSE(w.renderer->shown[0].notification.showSenders);
    EXPECT_EQ(w.renderer->shown[1].notification.title, "Stranger");
    EXPECT_EQ(w.renderer->shown[2].notification.title, "New message");
    // The three conversations of this batch plus team, which is still unread: clear only resets
    // what the renderer recorded, not the stored state.
    EXPECT_EQ(w.renderer->badge, 4);
}

TEST(ConversationNotifier, MessagesWithoutALineStillCount) {
    NotificationWorld w;
    auto parked = message("x1", "c1", "");
    // Neither message yields text for a line: one has only an undecryptable block, the other only
    // white space.
    parked.blocks = {models::UndecryptableBlock{}};
    auto blank = message("x2", "c1", "  \n ");
    w.deliver({parked, blank});
    const auto state = *w.stateOf("c1");
    EXPECT_EQ(state.unread, 2);
    EXPECT_TRUE(state.lines.empty());
    EXPECT_TRUE(w.renderer->shown.empty());
    EXPECT_EQ(w.renderer->badge, 1);
    // Badge and summary count different things: the badge counts conversations with unread
    // messages, here 1, the summary those with something to show, here 0.
    EXPECT_EQ(w.renderer->summaries.back(), 0);
}

TEST(ConversationNotifier, DisabledAndMutedConversationsCountWithoutLines) {
    NotificationWorld w;
    const auto now = jsonkit::DateTime::fromSystemTime(w.clock->now());
    auto prefs = w.prefs();
    // A negative duration puts the end of the mute an hour in the past, so this conversation
    // counts as not muted.
    async::waitFor(prefs->mute("ended", std::chrono::hours(-1)));
    // Muted until exactly now: the end must lie after now to suppress.
    async::waitFor(w.account->setConversationMute("edge", now));
    async::waitFor(prefs->mute("muted", std::chrono::hours(1)));
    w.open();  // reload the preferences with the edge mute
    w.deliver({message("a", "ended", "one"), message("b", "edge", "two"),
               message("c", "muted", "three")});
    EXPECT_EQ(w.stateOf("ended")->lines.size(), 1u);
    EXPECT_EQ(w.stateOf("edge")->lines.size(), 1u);
    EXPECT_TRUE(w.stateOf("muted")->lines.empty());
    EXPECT_EQ(w.stateOf("muted")->unread, 1);
    EXPECT_EQ(w.renderer->shownIds(), (std::vector<std::string>{"ended", "edge"}));
    // ended and edge have something to show; muted is only counted.
    EXPECT_EQ(w.renderer->summaries.back(), 2);

    async::waitFor(w.prefs()->setEnabled(false));
    w.renderer->clear();
    w.deliver({message("d", "ended", "four"), message("e", "fresh", "five")});
    // The line is the earlier "one". Turning notifications off keeps old lines but adds none,
    // while unread still rises from 1 to 2.
    EXPECT_EQ(w.stateOf("ended")->lines.size(), 1u);
    EXPECT_EQ(w.stateOf("ended")->unread, 2);
    EXPECT_TRUE(w.stateOf("fresh")->lines.empty());
    EXPECT_TRUE(w.renderer->shown.empty());
    // ended, edge, muted and fresh all have unread messages, so the badge goes on counting while
    // notifications are off. The summary drops to 0 even though ended and edge still hold lines.
    EXPECT_EQ(w.renderer->badge, 4);
    EXPECT_EQ(w.renderer->summaries.back(), 0);
}

TEST(ConversationNotifier, OpeningAConversationClearsIt) {
    NotificationWorld w;
    w.deliver({message("m1", "c1", "hi"), message("m2", "c2", "yo")});
    w.renderer->clear();
    async::waitFor(w.delivery()->conversationOpened("c1"));
    EXPECT_FALSE(w.stateOf("c1"));
    EXPECT_EQ(w.renderer->cancelled, std::vector<std::string>{"c1"});
    EXPECT_EQ(w.renderer->badge, 1);
    // Compared whole: opening a conversation posts exactly one summary, with only c2 left to show.
    EXPECT_EQ(w.renderer->summaries, std::vector<int64_t>{1});
    // The badge sync of the start-up reads the same.
    async::waitFor(w.notifier()->syncBadge());
    EXPECT_EQ(w.renderer->summaries.back(), 1);
}

TEST(ConversationNotifier, AFailedJobIsLoggedAndTheChainGoesOn) {
    Warnings warnings;
    NotificationWorld w;
    // The database key cannot be read: nothing can be saved or read back.
    w.stores.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, w.stores.keyName());
    w.open();
    auto fresh = w.deliver({message("m1", "c1", "hi")});
    // Without mustStore a failure to store does not reach the caller: the message is returned as
    // fresh although it was not saved.
    EXPECT_EQ(ids(fresh), std::vector<std::string>{"m1"});
    // The whole list is compared, so the failure gives a single warning, which names the
    // exception's type and not its text.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"notification update failed (std::runtime_error)"});
    EXPECT_TRUE(w.renderer->shown.empty());
    // The next job still runs.
    async::waitFor(w.notifier()->syncBadge());
    EXPECT_EQ(w.renderer->badge, 0);
}

TEST(MessageDelivery, MustStoreFailsBeforeAnyNotification) {
    NotificationWorld w;
    w.stores.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, w.stores.keyName());
    w.open();
    // The repository acknowledges an envelope only when deliver completes; a
    // failure leaves it for the retry.
    bool acknowledged = false;
    // Written out instead of EXPECT_THROW because the flag plays the caller's next step, which
    // must not be reached. An exception of another type is not caught here and fails the test.
    try {
        w.deliver({message("m1", "c1", "hi")}, {.mustStore = true});
        acknowledged = true;
    } catch (const MessageNotStored&) {
    }
    EXPECT_FALSE(acknowledged);
    EXPECT_TRUE(w.renderer->shown.empty());
    EXPECT_TRUE(w.renderer->summaries.empty());

    // The second cause on its own: the key can be read again, so only the missing session can make
    // this delivery throw.
    w.owner = "";
    w.stores.keyring->clearFailures();
    w.open();
    EXPECT_THROW(w.deliver({message("m1", "c1", "hi")}, {.mustStore = true}), MessageNotStored);

    // Once the key reads, the same message is stored and notified.
    w.owner = "ann.example";
    w.open();
    // m1 is still fresh, so the two failed attempts did not mark it as known. Otherwise a retry
    // would store it without a notification.
    EXPECT_EQ(ids(w.deliver({message("m1", "c1", "hi")}, {.mustStore = true})),
              std::vector<std::string>{"m1"});
    EXPECT_EQ(async::waitFor(w.db->getMessages("c1")).size(), 1u);
    EXPECT_EQ(w.renderer->shownIds(), std::vector<std::string>{"c1"});
}
