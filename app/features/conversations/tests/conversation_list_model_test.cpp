// What the chats tab shows: names of counterparties, untitled threads, the
// rows of both views and the body of the tab by load state.
#include "app/features/conversations/conversation_list_model.h"

#include <gtest/gtest.h>

#include "app/features/conversations/tests/blocks.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

using namespace velmarin;
using namespace velmarin::conversations::testing;
using namespace velmarin::conversations;
using models::DateTime;
using state::AsyncValue;

namespace {

// Local time is UTC here, before ICU reads the zone.
const bool utc = [] {
    // setenv changes only the environment, and tzset makes the C library read the zone again. Both
    // run while the file's constants are initialised, before main starts a test.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// Constants of one file are initialised in the order they are written, so these two come after the
// zone above is set.
const l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);

// Builds a thread with just the fields the list model's tests vary. The minute counts from the
// Unix epoch: 20 becomes 20 * 60'000'000 = 1,200,000,000 microseconds, so a larger minute means a
// newer thread.
Conversation conv(std::string id, std::string to, std::optional<std::string> kind,
                  int64_t minute = 0) {
    Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = std::move(to);
    c.counterpartyKind = std::move(kind);
    // This reads the field, not the parameter, which has been moved from by now. A missing kind
    // compares unequal to "agent" and leaves the flag false.
    c.isAgent = c.counterpartyKind == "agent";
    c.updatedAt = DateTime::fromUnixMicros(minute * 60'000'000);
    return c;
}

}  // namespace

TEST(ConversationListModel, CounterpartyNames) {
    // An agent thread with a session name is shown as "@build"; the agent case further down has no
    // session name and falls back to "Operator".
    auto session = conv("s", "op", "agent");
    session.agentSessionName = "build";
    auto titledPrincipal = conv("p", "pat.example", "principal");
    titledPrincipal.title = "Pat";
    // Copied while the title is still "Pat", then emptied: an empty title must count as none, so
    // the address is shown instead.
    auto emptyPrincipal = titledPrincipal;
    emptyPrincipal.title = "";
    auto home = conv("h", "hub.example", "home");
    struct Case {
        Conversation c;
        std::string en, de;
    } cases[] = {
        {session, "@build", "@build"},
        {conv("m", "me.example", "self"), "Myself", "Ich"},
        {conv("a", "op.example", "agent"), "Operator", "Operator"},
        {conv("v", "bob.example", "velmarin"), "bob.example", "bob.example"},
        {conv("n", "nokind.example", std::nullopt), "nokind.example", "nokind.example"},
        {titledPrincipal, "Pat", "Pat"},
        {emptyPrincipal, "pat.example", "pat.example"},
        {home, "hub.example", "hub.example"},
    };
    // Each case goes through both languages, though just the "self" row differs between them
    // ("Myself" and "Ich"). The thread's id is printed on failure to tell which case broke.
    for (const auto& k : cases) {
        EXPECT_EQ(counterpartyName(en, groupOf({}, k.c)), k.en) << k.c.id;
        EXPECT_EQ(counterpartyName(de, groupOf({}, k.c)), k.de) << k.c.id;
    }
    // displayTitleOf takes no language, so "Group" is a fixed word here. A kind it does not know
    // falls back to the address.
    EXPECT_EQ(displayTitleOf(conv("g", "group.local", "group")), "Group");
    EXPECT_EQ(displayTitleOf(conv("x", "x.example", "unknown")), "x.example");
}

TEST(ConversationListModel, UntitledThreadLabel) {
    // The clock time expected below equals the UTC time parsed here, which holds only while local
    // time is UTC.
    ASSERT_TRUE(utc);
    auto c = conv("u", "bob", "velmarin");
    c.createdAt = *DateTime::parse("2026-01-05T14:05:00Z");
    EXPECT_EQ(untitledThreadLabel(en, c), "Untitled thread · Jan 5 14:05");
    // rfind with position 0 can match at the very start and nowhere else, so this tests the
    // prefix. The German date is left open; only the time after it is checked.
    EXPECT_EQ(untitledThreadLabel(de, c).rfind("Unbenannter Thread · ", 0), 0u);
    EXPECT_NE(untitledThreadLabel(de, c).find("14:05"), std::string::npos);
}

TEST(ConversationListModel, RowsOfBothViews) {
    // The minutes 20, 10, 5 and 1 put the list newest first. The two "deploy" threads make group
    // 0, bob.example group 1 and carol.example group 2.
    auto a = conv("a", "op", "agent", 20);
    auto b = conv("b", "op", "agent", 10);
    a.agentSessionName = b.agentSessionName = "deploy";
    a.title = "Fix the build";
    b.unreadCount = 4;  // an older thread's count is not the row's
    auto untitled = conv("u", "bob.example", "velmarin", 5);
    auto same = conv("t", "carol.example", "velmarin", 1);
    same.title = "carol.example";
    std::vector<Conversation> list{a, b, untitled, same};
    auto groups = groupByCounterparty(list);

    TileInputs in;
    // The open thread is "b", while the row stands for its newest thread "a". The row must
    // therefore look through all its threads to find out whether it is selected.
    in.selected = "b";
    in.severalPaired = true;
    in.ownAddress = "ann.example";
    auto row = groupTileSpec(en, in, groups[0]);
    EXPECT_EQ(row.key, "chat-group:session:deploy");
    EXPECT_EQ(row.title, "@deploy");
    EXPECT_EQ(row.subtitle, "Fix the build");
    EXPECT_EQ(row.threadCount, 2u);
    EXPECT_EQ(row.conversation.id, "a");
    EXPECT_EQ(row.conversation.unreadCount, 0);
    EXPECT_EQ(row.conversations.size(), 2u);
    EXPECT_TRUE(row.selected);  // its older thread is open
    EXPECT_EQ(row.badge, "ann.example");
    EXPECT_EQ(groupTileSpec(en, in, groups[2]).subtitle, std::nullopt);  // title = name

    // With several accounts paired the row named the own address in its badge; with this off the
    // badge must be gone, although ownAddress is still set.
    in.severalPaired = false;
    in.view = providers::ConversationListView::conversations;
    // Index 2 tells the views apart: in the list it is the untitled thread "u", in the groups it
    // would be carol.example. The key below proves that the list was used.
    auto single = tileSpecAt(en, in, list, groups, 2);
    EXPECT_EQ(single.key, "conversation:u");
    // A thread without a title gets the placeholder as its title, and the counterparty's name
    // moves to the subtitle.
    EXPECT_EQ(single.title.rfind("Untitled thread · ", 0), 0u);
    EXPECT_EQ(single.subtitle, "bob.example");
    EXPECT_EQ(single.badge, std::nullopt);
    EXPECT_FALSE(single.selected);
    // The same data gives four rows by thread and three by counterparty, because the two "deploy"
    // threads share one.
    EXPECT_EQ(tileCount(in, list, groups), 4u);
    in.view = providers::ConversationListView::chats;
    EXPECT_EQ(tileCount(in, list, groups), 3u);
}

TEST(ConversationListModel, BodyByLoadState) {
    using Rows = providers::ConversationRows;
    const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
    const Rows one{conv("a", "bob", "velmarin")};
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::loading()), ListBody::loading);
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::error(boom)), ListBody::failure);
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::data({})), ListBody::empty);
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::data(one)), ListBody::list);
    // An earlier list stays through a refresh and a failed one.
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::data(one).reloading()), ListBody::list);
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::error(boom, one)), ListBody::list);
    // An empty list has no rows worth keeping, so its refresh shows the loading body, unlike the
    // refresh of a list with one row above.
    EXPECT_EQ(listBodyOf(AsyncValue<Rows>::data({}).reloading()), ListBody::loading);
    // A plain runtime_error says nothing about its cause, so it gets the general text and is not
    // marked as transient.
    EXPECT_EQ(loadFailureOf(en, boom).text, "Your conversations could not be loaded.");
    EXPECT_FALSE(loadFailureOf(en, boom).transient);
}

#include "app/features/search/search_screen.h"

TEST(SearchModel, PreviewQueryAndBody) {
    models::ChatMessage m;
    EXPECT_EQ(search::previewOf(en, m), "(no text)");
    EXPECT_EQ(search::previewOf(de, m), "(kein Text)");
    // The preview is the first block with any text: the empty one is skipped, the code block
    // counts, and "later" is not reached.
    m.blocks = {textBlock(""), codeBlock("ls -la"), textBlock("later")};
    EXPECT_EQ(search::previewOf(en, m), "ls -la");
    EXPECT_EQ(search::queryOf("  rope \t\n"), "rope");
    EXPECT_EQ(search::queryOf("   "), "");
    using R = state::AsyncValue<providers::SearchResults>;
    // An empty query wins over the load state: the prompt shows although the results are still
    // loading.
    EXPECT_EQ(search::searchBodyOf("", R::loading()), search::SearchBody::prompt);
    EXPECT_EQ(search::searchBodyOf("a", R::loading()), search::SearchBody::loading);
    EXPECT_EQ(search::searchBodyOf("a", R::data({})), search::SearchBody::none);
    EXPECT_EQ(search::searchBodyOf("a", R::data({{m}})), search::SearchBody::results);
    EXPECT_EQ(search::searchBodyOf("a", R::error(std::make_exception_ptr(std::runtime_error("x")))),
              search::SearchBody::failure);
}

TEST(ConnectionModel, FacesAndTheIdleLimit) {
    using S = providers::ConnectionStatus;
    // A fixed now, 2026-03-10 12:00 UTC, from which the ages below are measured.
    const auto now = async::WallTime(std::chrono::seconds(1773144000));
    EXPECT_EQ(connectionFaceOf(S::offline, std::nullopt, now).line, "Offline");
    EXPECT_TRUE(connectionFaceOf(S::offline, std::nullopt, now).opensDiagnostics);
    EXPECT_EQ(connectionFaceOf(S::stale, std::nullopt, now).member, "stale");
    EXPECT_FALSE(connectionFaceOf(S::connected, std::nullopt, now).opensDiagnostics);
    // The age has three forms: 5 minutes is counted, 30 seconds reads "moments ago", and 2 hours
    // is left out altogether.
    EXPECT_EQ(connectionFaceOf(S::connecting, now - std::chrono::minutes(5), now).line,
              "Connecting… (seen 5m ago)");
    EXPECT_EQ(connectionFaceOf(S::connecting, now - std::chrono::seconds(30), now).line,
              "Connecting… (seen moments ago)");
    EXPECT_EQ(connectionFaceOf(S::connecting, now - std::chrono::hours(2), now).line,
              "Connecting…");
    // Gives the time s seconds before now; a negative s lies in the future.
    auto back = [&](int64_t s) { return DateTime::fromUnixMicros((1773144000LL - s) * 1'000'000); };
    EXPECT_FALSE(refusalLooksIdle(std::nullopt, now));
    // 30 days * 86,400 seconds = 2,592,000. The limit itself is not yet idle; one second more is.
    EXPECT_FALSE(refusalLooksIdle(back(2'592'000), now));
    EXPECT_TRUE(refusalLooksIdle(back(2'592'001), now));
    EXPECT_FALSE(refusalLooksIdle(back(-3600), now));  // a sighting in the future
}
