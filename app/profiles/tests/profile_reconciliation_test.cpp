/*
 * Runs tables of cases through the three reconciliation functions, using small builders for
 * sessions, registry entries and documents. The builders share defaults, so a session and an entry
 * for the same address agree unless a case makes them differ, and a reported change comes from
 * what the case sets up. Reconciliation is also run on its own output to show that it settles, and
 * the last test alternates it with account adoption, feeding each result into the next run.
 */
#include "app/profiles/profile_reconciliation.h"

#include <gtest/gtest.h>

namespace velmarin::profiles {
namespace {

using models::KnownAccount;
using models::NoAccount;
using models::Session;
using models::SessionAccount;
using models::UnknownAccount;
using Subject = std::optional<std::string>;

// Serves both as nobody signed in and as an entry without a subject.
const Subject kNone = std::nullopt;

DateTime day(int d) {
    // A day is 86,400,000,000 microseconds, so day(3) is 259,200,000,000 microseconds after the
    // Unix epoch.
    return DateTime::fromUnixMicros(int64_t(d) * 86'400'000'000LL);
}

Session session(std::string velmarin, SessionAccount account, int createdDay,
                std::string enrollment = {}) {
    Session s;
    // Has to come before the address is moved from on the next line. The default matches the one
    // in entry(), so session("a", ...) and entry("a", ...) both carry "enr-a" and do not look like
    // a new enrollment.
    s.enrollmentId = enrollment.empty() ? "enr-" + velmarin : enrollment;
    s.velmarin = std::move(velmarin);
    s.token = "t";
    s.operatorBaseUrl = "https://op.example";
    s.deviceLabel = "desk";
    s.createdAt = day(createdDay);
    s.account = std::move(account);
    return s;
}

ProfileEntry entry(std::string velmarin, Subject sub, int addedDay = 1,
                   std::string enrollment = {}) {
    ProfileEntry e;
    e.hubSubject = std::move(sub);
    // Uses the member because sub has just been moved from, and runs before the address is moved
    // below.
    e.id = profileIdFor(velmarin, e.hubSubject);
    e.enrollmentId = enrollment.empty() ? "enr-" + velmarin : enrollment;
    e.velmarin = std::move(velmarin);
    e.operatorBaseUrl = "https://op.example";
    e.addedAt = day(addedDay);
    return e;
}

ProfileRegistryDoc doc(std::vector<ProfileEntry> entries, Subject active = kNone,
                       std::map<std::string, std::string> index = {}) {
    ProfileRegistryDoc d;
    d.entries = std::move(entries);
    d.activeProfileId = std::move(active);
    d.conversationIndex = std::move(index);
    return d;
}

std::string idOf(const std::string& velmarin, Subject sub) {
    // Expected ids come from the same function as the real ones, so the cases check which address
    // and subject an id was made from, not the hash itself.
    return profileIdFor(velmarin, sub);
}

TEST(EffectiveAccount, FallsBackToTheSignedInAccountUnlessTheRegistrySaysOtherwise) {
    struct Case {
        const char* name;
        Subject signedIn;
        std::vector<ProfileEntry> entries;
        SessionAccount account;
        SessionAccount expected;
    };
    // The session under test has the address "a". One that states an account, or states that it
    // has none, keeps its answer; the registry matters only for an unknown one. There the subject
    // of the entry must equal the signed-in subject, and two missing subjects count as equal: an
    // entry without a subject gives NoAccount when signed out, but stays unknown when "x" is
    // signed in.
    const Case cases[] = {
        {"known stays", "x", {}, KnownAccount{"y"}, KnownAccount{"y"}},
        {"none stays", "x", {}, NoAccount{}, NoAccount{}},
        {"unknown, unregistered, signed in", "x", {}, UnknownAccount{}, KnownAccount{"x"}},
        {"unknown, unregistered, signed out", kNone, {}, UnknownAccount{}, NoAccount{}},
        {"unknown, registered to the signed-in",
         "x",
         {entry("a", "x")},
         UnknownAccount{},
         KnownAccount{"x"}},
        {"unknown, registered elsewhere",
         "x",
         {entry("a", "y")},
         UnknownAccount{},
         UnknownAccount{}},
        {"unknown, registered without subject, signed in",
         "x",
         {entry("a", kNone)},
         UnknownAccount{},
         UnknownAccount{}},
        {"unknown, registered without subject, signed out",
         kNone,
         {entry("a", kNone)},
         UnknownAccount{},
         NoAccount{}},
        {"first entry of the address decides",
         "x",
         {entry("a", "y"), entry("a", "x")},
         UnknownAccount{},
         UnknownAccount{}},
        {"other addresses do not count",
         "x",
         {entry("b", "y")},
         UnknownAccount{},
         KnownAccount{"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveAccount(c.signedIn, doc(c.entries), session("a", c.account, 1)),
                  c.expected);
    }
}

TEST(AdoptAccountsFromRegistry, BindsOnlyUnclaimedUnknownSessions) {
    struct Case {
        const char* name;
        Subject signedIn;
        std::vector<ProfileEntry> entries;
        SessionAccount account;
        SessionAccount expected;
    };
    // One row differs from the table for effectiveAccount: with entries for "y" and then "x" at
    // the same address, the later entry decides here, so the session is bound to "x", while
    // effectiveAccount goes by the first and answers unknown. Signed out, an unknown session stays
    // unknown here and does not become NoAccount.
    const Case cases[] = {
        {"signed out changes nothing", kNone, {}, UnknownAccount{}, UnknownAccount{}},
        {"unregistered address", "x", {}, UnknownAccount{}, KnownAccount{"x"}},
        {"registered to the signed-in",
         "x",
         {entry("a", "x")},
         UnknownAccount{},
         KnownAccount{"x"}},
        {"registered elsewhere", "x", {entry("a", "y")}, UnknownAccount{}, UnknownAccount{}},
        {"registered without subject",
         "x",
         {entry("a", kNone)},
         UnknownAccount{},
         UnknownAccount{}},
        {"later entry of the address wins",
         "x",
         {entry("a", "y"), entry("a", "x")},
         UnknownAccount{},
         KnownAccount{"x"}},
        {"known session kept", "x", {}, KnownAccount{"y"}, KnownAccount{"y"}},
        {"no-account session kept", "x", {}, NoAccount{}, NoAccount{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session "b" comes along in each case to show that neighbours keep their order and
        // are judged separately.
        std::vector<Session> sessions = {session("b", UnknownAccount{}, 1),
                                         session("a", c.account, 2)};
        if (!c.signedIn) sessions[0].account = NoAccount{};
        auto out = adoptAccountsFromRegistry(c.signedIn, doc(c.entries), sessions);
        ASSERT_EQ(out.sessions.size(), 2u);
        EXPECT_EQ(out.sessions[0].velmarin, "b");
        EXPECT_EQ(out.sessions[1].velmarin, "a");
        // The changed flag cannot tell what happened to "a", because "b" alone already sets it
        // when someone is signed in. This check does.
        EXPECT_EQ(out.sessions[1].account, c.expected);
        EXPECT_EQ(out.sessions[1].token, "t");
        // "b" is never registered, so it changes whenever someone is signed in.
        EXPECT_EQ(out.changed, c.signedIn.has_value());
    }
}

// The cases fill this by position, so the order of the fields matters: the inputs follow the name,
// and the expected results start at changed.
struct ReconcileCase {
    const char* name;
    ProfileRegistryDoc registry;
    Subject signedIn;
    std::vector<Session> sessions;
    // Expected to be false when only the order of the entries differs, even though the returned
    // entries do follow the session order.
    bool changed;
    std::vector<ProfileEntry> entries;
    Subject active;
    std::map<std::string, std::string> index;
};

std::vector<ReconcileCase> reconcileCases() {
    // Fills in the optional fields, so that a case can show they survive an update of something
    // else.
    auto withRole = [](ProfileEntry e) {
        e.role = "owner";
        e.label = "Home";
        e.lastActiveAt = day(5);
        return e;
    };
    auto custody = [](ProfileEntry e, const char* c) {
        e.keyCustody = c;
        return e;
    };
    // Sets the subject after entry() has computed the id, so the result has subject "x" but still
    // the id made without a subject. That is how an entry looks once an account has claimed it.
    auto claimed = [](ProfileEntry e, std::string sub) {
        e.hubSubject = std::move(sub);
        return e;
    };
    auto operatorHeld = [](Session s) {
        s.keyCustody = "operator_held";
        return s;
    };
    // Both were added on day 1. Sessions created on other days find them without altering that
    // date: "b" has a session of day 2 below, and its entry is expected to stay at day 1.
    const auto a = entry("a", "x");
    const auto b = entry("b", "x");
    // When the active profile is gone, the newest session of the signed-in account picks the next
    // one. With "x" signed in and sessions "a" of day 1, "b" of day 7 and "d" of day 9, "d"
    // belongs to "y" and is passed over, so "b" wins. Signed out, the session "b" of day 9 is
    // registered to "y" and stays unknown, so "c" of day 5 beats "a" of day 1. An active profile
    // that still has its session is kept, even if another session is newer.
    return {
        {"nothing at all", doc({}), "x", {}, false, {}, kNone, {}},
        {"no sessions empties the registry",
         doc({a}, a.id, {{"c1", a.id}}),
         "x",
         {},
         true,
         {},
         kNone,
         {}},
        {"no sessions, only a stale active id", doc({}, "gone"), "x", {}, true, {}, kNone, {}},
        {"no sessions, only an index",
         doc({}, kNone, {{"c", "p"}}),
         kNone,
         {},
         true,
         {},
         kNone,
         {}},
        {"a new session of the signed-in account becomes active",
         doc({}),
         "x",
         {session("a", KnownAccount{"x"}, 3)},
         true,
         {entry("a", "x", 3)},
         idOf("a", "x"),
         {}},
        {"the newest of two new sessions becomes active",
         doc({}),
         "x",
         {session("b", KnownAccount{"x"}, 4), session("a", KnownAccount{"x"}, 3)},
         true,
         {entry("b", "x", 4), entry("a", "x", 3)},
         idOf("b", "x"),
         {}},
        {"a new profile of another account does not become active",
         doc({a}, a.id),
         "x",
         {session("a", KnownAccount{"x"}, 1), session("z", KnownAccount{"y"}, 9)},
         true,
         {a, entry("z", "y", 9)},
         a.id,
         {}},
        {"an unknown session finds the entry of another subject and leaves it be",
         doc({entry("a", "y")}, idOf("a", "y")),
         "x",
         {session("a", UnknownAccount{}, 1)},
         false,
         {entry("a", "y")},
         idOf("a", "y"),
         {}},
        {"a subjectless entry is claimed and keeps its id",
         doc({entry("a", kNone)}, idOf("a", kNone)),
         "x",
         {session("a", UnknownAccount{}, 1)},
         true,
         {claimed(entry("a", kNone), "x")},
         idOf("a", kNone),
         {}},
        {"the claimed entry is found again once the session is bound",
         doc({claimed(entry("a", kNone), "x")}, idOf("a", kNone)),
         "x",
         {session("a", KnownAccount{"x"}, 1)},
         false,
         {claimed(entry("a", kNone), "x")},
         idOf("a", kNone),
         {}},
        {"a no-account session does not claim a subjectless entry",
         doc({entry("a", kNone)}, idOf("a", kNone)),
         "x",
         {session("a", NoAccount{}, 1)},
         false,
         {entry("a", kNone)},
         idOf("a", kNone),
         {}},
        {"a known session falls back to the subjectless entry",
         doc({entry("a", kNone)}, idOf("a", kNone)),
         "x",
         {session("a", KnownAccount{"x"}, 1)},
         false,
         {entry("a", kNone)},
         idOf("a", kNone),
         {}},
        {"a changed key custody updates the entry and keeps the rest",
         doc({withRole(a)}, a.id),
         "x",
         {operatorHeld(session("a", KnownAccount{"x"}, 1))},
         true,
         {custody(withRole(a), "operator_held")},
         a.id,
         {}},
        {"a new enrollment updates the entry",
         doc({withRole(a)}, a.id),
         "x",
         {session("a", KnownAccount{"x"}, 1, "enr-2")},
         true,
         {[&] {
             // Only the enrollment id follows the session; role, label and last activity stay as
             // they were.
             auto e = withRole(a);
             e.enrollmentId = "enr-2";
             return e;
         }()},
         a.id,
         {}},
        {"entries follow the session order and unreached ones go with their conversations",
         doc({a, b, entry("c", "x")}, b.id, {{"c1", a.id}, {"c2", b.id}, {"c3", idOf("c", "x")}}),
         "x",
         {session("b", KnownAccount{"x"}, 2), session("a", KnownAccount{"x"}, 1)},
         true,
         {b, a},
         b.id,
         {{"c1", a.id}, {"c2", b.id}}},
        {"same entries in another order is no change",
         doc({a, b}, a.id),
         "x",
         {session("b", KnownAccount{"x"}, 2), session("a", KnownAccount{"x"}, 1)},
         false,
         {b, a},
         a.id,
         {}},
        {"the active profile gone: the newest session of the signed-in account picks",
         doc({a, b, entry("c", "x"), entry("d", "y")}, idOf("c", "x")),
         "x",
         {session("a", KnownAccount{"x"}, 1), session("b", KnownAccount{"x"}, 7),
          session("d", KnownAccount{"y"}, 9)},
         true,
         {a, b, entry("d", "y")},
         b.id,
         {}},
        {"signed out: no-account and unregistered unknown sessions qualify",
         doc({entry("a", kNone), entry("b", "y"), entry("c", kNone)}, "gone"),
         kNone,
         {session("a", NoAccount{}, 1), session("b", UnknownAccount{}, 9),
          session("c", UnknownAccount{}, 5)},
         true,
         {entry("a", kNone), entry("b", "y"), entry("c", kNone)},
         idOf("c", kNone),
         {}},
        {"no session of the signed-in account: no active profile",
         doc({entry("d", "y")}, "gone"),
         "x",
         {session("d", KnownAccount{"y"}, 1)},
         true,
         {entry("d", "y")},
         kNone,
         {}},
        {"two sessions of one profile: the first in order keeps it",
         doc({a}, a.id),
         "x",
         {session("a", KnownAccount{"x"}, 8, "enr-new"), session("a", KnownAccount{"x"}, 1)},
         true,
         {[&] {
             // The second session carries the enrollment already stored, yet the first in order
             // decides, so the entry changes to "enr-new". The date it was added stays at day 1,
             // although that session is of day 8.
             auto e = a;
             e.enrollmentId = "enr-new";
             return e;
         }()},
         a.id,
         {}},
        {"two new sessions of one profile make one entry",
         doc({}),
         "x",
         {session("a", KnownAccount{"x"}, 2, "e1"), session("a", KnownAccount{"x"}, 6, "e2")},
         true,
         {entry("a", "x", 2, "e1")},
         idOf("a", "x"),
         {}},
        {"a later duplicate of a stored pair replaces the earlier",
         doc({entry("a", "x", 1, "old"), b, entry("a", "x", 1, "enr-a")}, b.id),
         "x",
         {session("a", KnownAccount{"x"}, 1), session("b", KnownAccount{"x"}, 1)},
         true,
         {a, b},
         b.id,
         {}},
    };
}

TEST(ReconcileProfiles, RebuildsTheRegistryFromTheSessions) {
    for (const auto& c : reconcileCases()) {
        SCOPED_TRACE(c.name);
        // The sessions are passed exactly as the case gives them, without binding unknown ones
        // first, so the result shows what reconciliation does by itself.
        auto out = reconcileProfiles(c.registry, c.signedIn, c.sessions);
        EXPECT_EQ(out.changed, c.changed);
        EXPECT_EQ(out.registry.entries, c.entries);
        EXPECT_EQ(out.registry.activeProfileId, c.active);
        EXPECT_EQ(out.registry.conversationIndex, c.index);
        // Stable: running again on its own result changes nothing.
        auto again = reconcileProfiles(out.registry, c.signedIn, c.sessions);
        // The sessions are the same as before, so an unknown one that has just claimed an entry
        // must find it again under its new subject and not create a second entry.
        EXPECT_FALSE(again.changed);
        EXPECT_EQ(again.registry, out.registry);
    }
}

// The calling order of the pairing state, run three times: the first run
// claims the entry, the second binds the session, the third changes nothing.
TEST(ReconcileProfiles, ClaimSettlesAcrossRuns) {
    auto registry = doc({entry("a", kNone)}, idOf("a", kNone));
    std::vector<Session> sessions = {session("a", UnknownAccount{}, 1)};
    std::vector<std::pair<bool, bool>> changes;  // sessions, registry
    for (int run = 0; run < 3; ++run) {
        // Adoption looks at the registry before reconciliation updates it, which is why the two
        // settle one run apart. In the first run the entry has no subject, which differs from "x",
        // so the session stays unknown; reconciliation then writes "x" into the entry. In the
        // second run the subjects match and the session is bound, and reconciliation finds nothing
        // left to do.
        auto adopted = adoptAccountsFromRegistry("x", registry, sessions);
        sessions = adopted.sessions;
        auto out = reconcileProfiles(registry, "x", sessions);
        changes.emplace_back(adopted.changed, out.changed);
        // Both results are carried over, as the next run would otherwise start from the unclaimed
        // entry again.
        registry = out.registry;
    }
    EXPECT_EQ(changes,
              (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}, {false, false}}));
    EXPECT_EQ(sessions[0].account, SessionAccount(KnownAccount{"x"}));
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].hubSubject, "x");
    // The id still comes from the address without a subject, although the subject is now "x". A
    // recomputed id would leave the active profile, and any conversation filed under the old id,
    // pointing at nothing.
    EXPECT_EQ(registry.entries[0].id, idOf("a", kNone));
    EXPECT_EQ(registry.activeProfileId, idOf("a", kNone));
}

}  // namespace
}  // namespace velmarin::profiles
