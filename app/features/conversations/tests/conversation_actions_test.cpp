// The headless parts of the row actions, the address parser and look-up,
// the session rows and the assignment states.
#include <gtest/gtest.h>

#include "app/features/conversations/agent_sessions.h"
#include "app/features/conversations/another_velmarin.h"
#include "app/features/conversations/conversation_actions.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::conversations;
using models::Conversation;
using test::Reply;

namespace {

// Without an address each id gets its own, so "c1" becomes "c1.example". Rows that stand for
// several conversations with one contact must therefore pass the same address.
Conversation conv(const std::string& id, const std::string& kind, const std::string& to = "",
                  const char* request = nullptr) {
    Conversation c;
    c.id = id;
    c.counterpartyKind = kind;
    c.targetVelmarin = to.empty() ? id + ".example" : to;
    if (request) c.requestState = request;
    return c;
}

// A fixed present, handed to the code under test, so mutes end the same way on every run.
const jsonkit::DateTime kNow = jsonkit::DateTime::fromUnixMicros(1'773'144'000'000'000);
// Negative hours give a time in the past. The hours are widened to 64 bits first, as one hour in
// microseconds already exceeds 32 bits.
jsonkit::DateTime inHours(int h) {
    return jsonkit::DateTime::fromUnixMicros(kNow.unixMicros() + int64_t(h) * 3'600'000'000);
}

// Joins the names in the order given, so one string comparison checks both which actions are
// offered and their sequence.
std::string idsOf(const RowActions& a) {
    std::string out;
    for (RowActionId id : a.ids())
        out += (out.empty() ? "" : " ") + toString(id);
    return out;
}

}  // namespace

TEST(RowActions, TheAvailabilityTableInItsOrder) {
    push::NotificationPrefs none;
    push::NotificationPrefs mutedC1;
    mutedC1.mutes.insert_or_assign("c1", inHours(24));
    push::NotificationPrefs pastOnly;
    pastOnly.mutes.insert_or_assign("c1", inHours(-1));
    struct Row {
        const char* what;
        std::vector<Conversation> conversations;
        push::NotificationPrefs prefs;
        bool canAssign;
        std::string ids;
    };
    // canAssign alone is not enough: it is true in three rows, but only the single conversation
    // offers "assign". One declined conversation among two is enough to remove "delete" for the
    // whole row.
    const std::vector<Row> rows = {
        {"one contact",
         {conv("c1", "velmarin")},
         none,
         true,
         "mute hide assign report delete block"},
        {"two contacts never assign",
         {conv("c1", "velmarin", "bob.example"), conv("c2", "velmarin", "bob.example")},
         none,
         true,
         "mute hide report delete block"},
        {"one declined removes delete",
         {conv("c1", "velmarin", "bob.example"), conv("c2", "velmarin", "bob.example", "declined")},
         none,
         false,
         "mute hide report block"},
        {"homes only: no report, no block",
         {conv("h1", "home"), conv("h2", "home")},
         none,
         false,
         "mute hide"},
        {"agent: no delete", {conv("a1", "agent")}, none, false, "mute hide report block"},
        {"muted now",
         {conv("c1", "velmarin")},
         mutedC1,
         false,
         "mute-off hide report delete block"},
        {"a past mute does not count",
         {conv("c1", "velmarin")},
         pastOnly,
         false,
         "mute hide report delete block"},
        {"nothing selected", {}, none, true, "mute hide"},
    };
    // The table is compared as whole strings, so a new action or a changed order shows up in every
    // row it affects.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(idsOf(rowActionsOf(row.conversations, row.prefs, kNow, row.canAssign)), row.ids);
    }
    EXPECT_TRUE(isDestructive(RowActionId::report));
    EXPECT_FALSE(isDestructive(RowActionId::hide));
}

TEST(RowActions, TheCounterpartyAndTheLatestMuteStillToCome) {
    Conversation empty = conv("c0", "velmarin");
    // Cleared by hand, because conv() turns an empty address into one made from the id.
    empty.targetVelmarin.clear();
    const std::vector<Conversation> row = {conv("h1", "home", "hub.example"), empty,
                                           conv("c1", "velmarin", "bob.example"),
                                           conv("c2", "velmarin", "carol.example")};
    // The home is passed over although it has an address, and c0 because it has none; of the two
    // that remain the first wins, not carol.
    EXPECT_EQ(counterpartyAddressOf(row), "bob.example");

    push::NotificationPrefs prefs;
    prefs.mutes.insert_or_assign("c1", inHours(24));
    prefs.mutes.insert_or_assign("c2", inHours(48));
    prefs.mutes.insert_or_assign("h1", inHours(-2));
    // The furthest time of all, but for a conversation outside the row, so it must not win. Of the
    // others h1 has already ended, which leaves 24 and 48 hours, and the later one is expected.
    prefs.mutes.insert_or_assign("elsewhere", inHours(99));
    const RowActions a = rowActionsOf(row, prefs, kNow, false);
    ASSERT_TRUE(a.mutedUntil);
    EXPECT_EQ(a.mutedUntil->unixMicros(), inHours(48).unixMicros());
    // A mute ending right now has ended.
    prefs.mutes = {{"c1", kNow}};
    EXPECT_FALSE(rowActionsOf(row, prefs, kNow, false).mutedUntil);
}

TEST(AnotherVelmarin, TheParserInItsOrder) {
    const std::string suffix(personalHostSuffix());
    // DNS allows 63 characters in a label and 253 in a name. Three labels of 63, three dots and 61
    // more make 189 + 3 + 61 = 253, so one further character is the first length to be refused.
    const std::string label63(63, 'a'), label64(64, 'a');
    // Three labels of 63, the dots and a last label of 61 or 62.
    const std::string long253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::string long254 = long253 + "b";
    struct Row {
        std::string input;
        std::optional<std::string> address;
        // Rows that expect a refusal without naming a problem expect "invalid"; rows with an
        // address ignore this field.
        VelmarinAddressProblem problem = VelmarinAddressProblem::invalid;
    };
    const std::vector<Row> rows = {
        {"  @Bob  ", "bob." + suffix},
        {"https://Bob.Example.org/some/path", "bob.example.org"},
        {"bob.example.org...", "bob.example.org"},
        {"@https://bob.example.org./x", "bob.example.org"},
        {"", std::nullopt, VelmarinAddressProblem::empty},
        {"  @ ", std::nullopt, VelmarinAddressProblem::empty},
        {"https:///path", std::nullopt, VelmarinAddressProblem::empty},
        {"bob.example.org:8443", std::nullopt},
        {"bob@example.org", std::nullopt},
        {"bob.local", std::nullopt, VelmarinAddressProblem::pseudo},
        {"bob", "bob." + suffix},
        {"192.168.1.20", std::nullopt},
        {"a..b", std::nullopt},
        {"a-.b", std::nullopt},
        {"-a.b", std::nullopt},
        {"bob_x.example", std::nullopt},
        {"bÖb.example", std::nullopt},
        {label63 + ".example", label63 + ".example"},
        {label64 + ".example", std::nullopt},
        {long253, long253},
        {long254, std::nullopt},
        {"1.example.2a", "1.example.2a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const VelmarinAddressParse parsed = parseVelmarinAddress(row.input);
        if (row.address) {
            // Comparing the whole parse result checks which alternative it holds as well as the
            // address or problem inside.
            EXPECT_EQ(parsed, VelmarinAddressParse(VelmarinAddress{*row.address}));
        } else {
            EXPECT_EQ(parsed, VelmarinAddressParse(VelmarinAddressRefused{row.problem}));
        }
    }
}

TEST(AnotherVelmarin, TheLookupCountsOnlyTheStatus) {
    auto clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost other{test::LoopbackHost::Options{false, clock}};
    // Sends every look-up to the loopback host, whatever the address; the address is still visible
    // to the test through the request path.
    VelmarinLookup lookup(clock, [&](const std::string&) { return other.baseUrl(); });
    const std::string path = "/v1/endpoints/velmarins/bob.example.org/root-key";
    struct Row {
        const char* what;
        Reply reply;
        VelmarinReachability expected;
    };
    // The body plays no part: a 200 that is not JSON still means found. Only 404 says that there
    // is no device; the other failures count as unreachable, so a faulty host is not taken for an
    // absent velmarin.
    const std::vector<Row> rows = {
        {"found", Reply::bytes(200, "not even JSON"), VelmarinReachability::found},
        {"no device", Reply::status(404), VelmarinReachability::noDevice},
        {"server error", Reply::status(500), VelmarinReachability::unreachable},
        {"redirect, not followed", Reply::status(302), VelmarinReachability::unreachable},
        {"connection closed", Reply::close(), VelmarinReachability::unreachable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        other.on("GET", path, row.reply);
        EXPECT_EQ(async::waitFor(lookup.check("bob.example.org")), row.expected);
    }
    other.clearRequests();
    other.on("GET", path, Reply::hang());
    auto silent = lookup.check("bob.example.org");
    // The clock may move only once the request has arrived, so that the time limit is tested on a
    // look-up that is really waiting for its answer.
    ASSERT_TRUE(test::spinUntil([&] { return other.requests().size() == 1; }));
    // At 9.9 seconds the look-up must still wait, and at 10.1 it must have given up, so the limit
    // lies between the two. The fake clock spares the test the real wait.
    clock->advance(std::chrono::milliseconds(9900));
    // Lets callbacks that are already due run first; otherwise "not ready" would prove nothing.
    async::runUntilIdle();
    EXPECT_FALSE(silent.isReady());
    clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(async::waitFor(std::move(silent)), VelmarinReachability::unreachable);
    // The request goes to somebody else's host, so it must carry no authorization header.
    EXPECT_FALSE(other.requests().back().header("authorization") != nullptr);

    // What the parser refuses never reaches the network.
    other.clearRequests();
    // The upper-case address is here because check() expects what the parser returns, not what was
    // typed: the parser itself would lower it and accept it.
    for (const char* bad : {"bob.example.org:1", "a..b", "x/y@z", "BOB.example.org"})
        EXPECT_EQ(async::waitFor(lookup.check(bad)), VelmarinReachability::unreachable) << bad;
    EXPECT_TRUE(other.requests().empty());
}

// Running sessions come first, in their own order, then the conversations whose named session is
// not running. c3 has no session name and gives no row.
TEST(AgentSessions, RowsForRunningSessionsThenForAbsentOnes) {
    const l10n::AppLocalizations en(l10n::Language::en);
    auto named = [](const std::string& id, const char* session) {
        Conversation c = conv(id, "agent");
        if (session) c.agentSessionName = session;
        return c;
    };
    const std::vector<Conversation> conversations = {named("c1", "build"), named("c2", "gone"),
                                                     named("c3", nullptr), named("c4", "gone")};
    // The three differ in what is known about them, which tests the fallback for the detail text:
    // "laptop" for the first, "h2" for the second, which has no label, and plain "Running" for the
    // third, which has neither.
    const std::vector<data::AgentSessionView> sessions = {
        {"build", std::string("laptop"), std::string("h1"), std::string("c1")},
        {"docs", std::nullopt, std::string("h2"), std::nullopt},
        {"idle", std::nullopt, std::nullopt, std::nullopt}};
    const auto rows = agentSessionRows(en, conversations, sessions);
    // c2 and c4 name the same absent session and both keep a row. Their keys are equal, so only
    // the conversation id tells them apart. "docs" runs without a conversation and therefore has
    // none to open.
    const std::vector<SessionRow> expected = {
        {"session:build", "build", "@build", "laptop", true, "c1"},
        {"session:docs", "docs", "@docs", "h2", true, std::nullopt},
        {"session:idle", "idle", "@idle", "Running", true, std::nullopt},
        {"session:gone", "gone", "@gone", "gone isn't running", false, "c2"},
        {"session:gone", "gone", "@gone", "gone isn't running", false, "c4"},
    };
    EXPECT_EQ(rows, expected);
    // Without sessions every named conversation is absent.
    EXPECT_EQ(agentSessionRows(en, conversations, {}).size(), 3u);

    // The notice needs a session name and a known list that lacks it. "build" is running, c3 has
    // no name, and with nullopt for the list nothing can be said about "gone", so these three give
    // no notice.
    EXPECT_EQ(absentSessionNotice(en, conversations[1], sessions),
              "gone isn't running. What you send now reaches it when it starts.");
    EXPECT_EQ(absentSessionNotice(en, conversations[0], sessions), std::nullopt);
    EXPECT_EQ(absentSessionNotice(en, conversations[1], std::nullopt), std::nullopt);
    EXPECT_EQ(absentSessionNotice(en, conversations[2], sessions), std::nullopt);
}

TEST(AgentAssignment, AgentsAndTheStateOfTheirAssignment) {
    const l10n::AppLocalizations en(l10n::Language::en);
    auto enrollment = [](const std::string& id, const std::string& cls, bool suspended = false) {
        data::Enrollment e;
        e.id = id;
        e.deviceLabel = id + " device";
        e.deviceClass = cls;
        // Having a suspension time at all is what rules the agent out.
        if (suspended) e.suspendedAt = "2026-03-01T00:00:00Z";
        return e;
    };
    const auto agents =
        assignableAgents({enrollment("e1", "agent"), enrollment("e2", "human"),
                          enrollment("e3", "agent", true), enrollment("e4", "agent")});
    // e2 is not of the agent class and e3 is suspended, so e1 and e4 remain, in input order.
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0].id, "e1");
    EXPECT_EQ(agents[1].id, "e4");

    auto assignment = [](const std::string& id, const std::string& enr, const std::string& state) {
        data::AgentAssignment a;
        a.id = id;
        a.conversationId = "c1";
        a.enrollmentId = enr;
        a.state = state;
        return a;
    };
    struct Row {
        const char* what;
        std::vector<data::AgentAssignment> assignments;
        // Three-valued: nullopt means that it has not been read whether this device holds the
        // group, which gets its own text and is not treated as false.
        std::optional<bool> holdsGroup;
        std::optional<std::string> assignmentId, subtitle;
        std::string button;
    };
    const std::string liveText = "Reads and writes here";
    // All rows are judged for agent e1, so an assignment of e9 counts as none. Ended ones are
    // skipped and the last live one decides: of a1 pending, a2 active and a3 ended, a2 is taken.
    // An unknown state reads as live, which keeps "Take back" on offer. holdsGroup changes the
    // text only while the assignment is pending.
    const std::vector<Row> rows = {
        {"none", {}, false, std::nullopt, std::nullopt, "Assign"},
        {"only ended",
         {assignment("a1", "e1", "ended")},
         true,
         std::nullopt,
         std::nullopt,
         "Assign"},
        {"another agent's",
         {assignment("a1", "e9", "active")},
         true,
         std::nullopt,
         std::nullopt,
         "Assign"},
        {"the later of two live decides",
         {assignment("a1", "e1", "pending_add"), assignment("a2", "e1", "active"),
          assignment("a3", "e1", "ended")},
         false,
         "a2",
         liveText,
         "Take back"},
        {"an unknown state is live",
         {assignment("a1", "e1", "weird")},
         std::nullopt,
         "a1",
         liveText,
         "Take back"},
        {"pending, no group",
         {assignment("a1", "e1", "pending_add")},
         false,
         "a1",
         "Joins with the first message here. Send one and this device adds it.",
         "Take back"},
        {"pending, group held",
         {assignment("a1", "e1", "pending_add")},
         true,
         "a1",
         "Waiting for the agent's device to come online. This device adds it then.",
         "Take back"},
        {"pending, not read",
         {assignment("a1", "e1", "pending_add")},
         std::nullopt,
         "a1",
         "Waiting for one of your devices in this conversation to add it",
         "Take back"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const AssignmentRow r = assignmentRowOf(en, agents[0], row.assignments, row.holdsGroup);
        // The row may hold no assignment, so the id is compared as an optional and not read
        // through a null.
        EXPECT_EQ(r.assignment ? std::optional(r.assignment->id) : std::nullopt, row.assignmentId);
        EXPECT_EQ(r.subtitle, row.subtitle);
        EXPECT_EQ(r.button, row.button);
    }
}
