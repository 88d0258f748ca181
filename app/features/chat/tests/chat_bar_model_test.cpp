// The app bar's actions and the home footer, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/chat/chat_bar_model.h"

namespace velmarin::chat {
namespace {

using models::ChatMessage;
using models::Conversation;
using models::DateTime;

// Most expected notices are read from these objects, so a reworded notice changes input and
// expectation together. The tooltips are mostly spelled out as literals and need editing by hand.
const l10n::AppLocalizations en(l10n::Language::en);
const l10n::AppLocalizations de(l10n::Language::de);

// The last argument is an offset in microseconds from one fixed instant, so 1, 2 and 3 give
// threads a certain order without touching the clock. Left at 0, a conversation counts as updated
// when it was created.
Conversation conv(std::string id, std::optional<std::string> kind, std::string to = "ada.example",
                  int64_t updated = 0) {
    Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = std::move(to);
    c.counterpartyKind = std::move(kind);
    // This reads the field because kind has just been moved from. An unset kind compares unequal
    // to the text, so it gives false.
    c.isAgent = c.counterpartyKind == "agent";
    c.createdAt = DateTime::fromUnixMicros(1'700'000'000'000'000);
    c.updatedAt = DateTime::fromUnixMicros(1'700'000'000'000'000 + updated);
    return c;
}

ChatMessage notice(const std::string& text) {
    ChatMessage m;
    m.blocks.emplace_back(models::SystemBlock{text});
    return m;
}

// A radio session counts as open if the set holds this conversation's id or if the thread's own
// notices say so. The switch and the home kind override both, hiding the button and leaving its
// texts empty.
TEST(ChatBarModel, RadioButtonFollowsTheSwitchTheSetAndTheThread) {
    const Conversation peer = conv("c1", "velmarin");
    const Conversation lane = conv("c1", "principal");
    const Conversation home = conv("c1", "home");
    const std::vector<ChatMessage> none;
    // The two threads differ by the later end notice alone. An earlier start must not outweigh it,
    // so the second one reads as closed.
    const std::vector<ChatMessage> saysOpen{notice(en.pttSessionStarted())};
    const std::vector<ChatMessage> saysClosed{notice(en.pttSessionStarted()),
                                              notice(en.pttSessionEnded())};
    // The conversation and the messages are held by reference, so the rows share the locals above,
    // which must outlive the loop.
    struct Case {
        const char* what;
        const Conversation& conversation;
        bool enabled;
        std::set<std::string> sessions;
        const std::vector<ChatMessage>& messages;
        bool visible, open;
        // The notice is the text for the next press, not for the present state: a closed session
        // carries the started text and an open one the ended text.
        std::string tooltip, notice;
    } cases[] = {
        {"switched off", peer, false, {"c1"}, saysOpen, false, false, "", ""},
        {"a home", home, true, {}, none, false, false, "", ""},
        {"closed",
         peer,
         true,
         {},
         none,
         true,
         false,
         "Start radio session",
         en.pttSessionStarted()},
        {"closed on an open lane",
         lane,
         true,
         {},
         none,
         true,
         false,
         "Start radio session",
         en.pttSessionStartedNotEncrypted()},
        {"opened here",
         peer,
         true,
         {"c1"},
         none,
         true,
         true,
         "End radio session",
         en.pttSessionEnded()},
        {"another one opened",
         peer,
         true,
         {"c2"},
         none,
         true,
         false,
         "Start radio session",
         en.pttSessionStarted()},
        {"the thread says open",
         peer,
         true,
         {},
         saysOpen,
         true,
         true,
         "End radio session",
         en.pttSessionEnded()},
        {"the thread says ended",
         peer,
         true,
         {},
         saysClosed,
         true,
         false,
         "Start radio session",
         en.pttSessionStarted()},
    };
    for (const Case& c : cases) {
        const RadioButton b = radioButtonFor(en, c.conversation, c.enabled, c.sessions, c.messages);
        EXPECT_EQ(b.visible, c.visible) << c.what;
        EXPECT_EQ(b.open, c.open) << c.what;
        EXPECT_EQ(b.tooltip, c.tooltip) << c.what;
        EXPECT_EQ(b.notice, c.notice) << c.what;
    }
    // The German thread's notice is read in German.
    const RadioButton german = radioButtonFor(de, peer, true, {}, {notice(de.pttSessionStarted())});
    // The session set is empty here, so the open state has to come from the German start notice in
    // the thread.
    EXPECT_TRUE(german.open);
    EXPECT_EQ(german.tooltip, "Funkverbindung beenden");
    EXPECT_EQ(german.notice, "Funkverbindung beendet.");
}

TEST(ChatBarModel, ThreadSwitcherGroupsByCounterparty) {
    Conversation agent = conv("a1", "agent", "op.example");
    // One agent thread: shown, no count, "New thread" opens an agent's.
    ThreadSwitcher one = threadSwitcherFor(en, {agent}, agent);
    EXPECT_TRUE(one.visible);
    // The count appears from two threads on; a single one leaves the badge unset.
    EXPECT_FALSE(one.badge);
    EXPECT_TRUE(one.offersNew);
    EXPECT_TRUE(one.newIsAgent);
    ASSERT_EQ(one.threads.size(), 1u);
    EXPECT_TRUE(one.threads[0].current);

    // One lane of a sub-user: nothing to switch to, nothing to open.
    const Conversation lane = conv("p1", "principal");
    // A lone agent thread keeps its switcher because a new thread can be opened from it. A
    // principal lane offers neither that nor a second thread, so the whole switcher goes.
    EXPECT_FALSE(threadSwitcherFor(en, {lane}, lane).visible);
    const Conversation surface = conv("s1", "surface");
    EXPECT_FALSE(threadSwitcherFor(en, {}, surface).visible);

    // Two threads with one velmarin, newest first; others stay out.
    Conversation older = conv("b1", "velmarin", "bob.example", 1);
    // Carol's thread below is the newest of the three, with offset 3 against 1 and 2. It would
    // lead the list if the address did not filter it out.
    Conversation newer = conv("b2", "velmarin", "bob.example", 2);
    newer.title = "<b>Trip</b>";
    const Conversation other = conv("c1", "velmarin", "carol.example", 3);
    // The list goes in with the older thread before the newer one, so the expected order cannot
    // come from the input. Making the older one current also separates the mark from the first
    // place.
    ThreadSwitcher two = threadSwitcherFor(en, {other, older, newer}, older);
    EXPECT_TRUE(two.visible);
    EXPECT_EQ(two.badge, "2");
    EXPECT_TRUE(two.offersNew);
    EXPECT_FALSE(two.newIsAgent);
    EXPECT_EQ(two.address, "bob.example");
    ASSERT_EQ(two.threads.size(), 2u);
    EXPECT_EQ(two.threads[0].id, "b2");
    EXPECT_EQ(two.threads[0].label, "<b>Trip</b>");  // as typed
    EXPECT_FALSE(two.threads[0].current);
    EXPECT_EQ(two.threads[1].id, "b1");
    EXPECT_TRUE(two.threads[1].current);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. What follows the dot is left unchecked.
    EXPECT_EQ(two.threads[1].label.rfind("Untitled thread · ", 0), 0u);
    EXPECT_EQ(
        threadSwitcherFor(de, {older}, older).threads[0].label.rfind("Unbenannter Thread · ", 0),
        0u);
    // The button's face alone: the same switcher, its entries unlabelled.
    ThreadSwitcher face = threadSwitcherFor(en, {other, older, newer}, older, false);
    EXPECT_EQ(face.visible, two.visible);
    EXPECT_EQ(face.badge, two.badge);
    ASSERT_EQ(face.threads.size(), two.threads.size());
    EXPECT_EQ(face.threads[1].id, two.threads[1].id);
    EXPECT_TRUE(face.threads[1].current);
    EXPECT_TRUE(face.threads[0].label.empty());

    // Not yet in the list (a just-opened declined request): it leads.
    ThreadSwitcher missing = threadSwitcherFor(en, {newer}, older);
    ASSERT_EQ(missing.threads.size(), 2u);
    EXPECT_EQ(missing.threads[0].id, "b1");
}

TEST(ChatBarModel, HomeDetailsAndFooterFollowTheHubs) {
    Conversation home = conv("h1", "home", "hub.example");
    home.title = "Kitchen";
    // This hub is tied to the conversation by its id, and its name differs from the title in case
    // and ending, so a match by name cannot explain the result.
    models::HomeView linked;
    linked.name = "kitchen-hub";
    linked.conversation = "h1";
    models::HomeView named;
    named.name = "Kitchen";
    const homes::HomesState withLinked{{linked}, false};
    const homes::HomesState withNamed{{named}, false};
    const homes::HomesState without{{}, false};
    // An empty list and an absent one are different answers: the first makes the footer call the
    // hub missing, the second does not.
    const homes::HomesState absent = homes::HomesState::emptyAbsent();
    struct Case {
        const char* what;
        // Null means the homes have not been read yet. The footer must not report a missing hub on
        // that ground, so it falls back to the title.
        const homes::HomesState* homes;
        std::optional<std::string> details;
        bool missing;
        std::string name;
    } cases[] = {
        {"not known yet", nullptr, std::nullopt, false, "Kitchen"},
        {"linked", &withLinked, "kitchen-hub", false, "kitchen-hub"},
        {"unlinked of the same name", &withNamed, "Kitchen", false, "Kitchen"},
        {"gone", &without, std::nullopt, true, "Kitchen"},
        {"no homes on this host", &absent, std::nullopt, false, "Kitchen"},
    };
    for (const Case& c : cases) {
        // Details and footer get the same input but are not opposites: with homes unknown or
        // absent there are no details, yet nothing is reported missing.
        EXPECT_EQ(homeDetailsFor(home, c.homes), c.details) << c.what;
        const PublishOnlyFooter f = publishOnlyFooterFor(home, c.homes);
        EXPECT_EQ(f.missing, c.missing) << c.what;
        EXPECT_EQ(f.name, c.name) << c.what;
    }
    // Without a title the footer names the kind's word.
    home.title.reset();
    EXPECT_EQ(publishOnlyFooterFor(home, &without).name, "Home");
}

}  // namespace
}  // namespace velmarin::chat
