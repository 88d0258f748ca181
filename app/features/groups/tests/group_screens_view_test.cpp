// The group screens in a real GTK window under Xvfb, over real engines of
// alice, bob and carol through the loopback host: the invitation card, the
// thread with its composer, founding a group and group info. Pictures of
// each in both languages go to the artefacts.
#include <gtest/gtest.h>

#include "app/features/groups/group_info_screen.h"
#include "app/features/groups/group_thread_screen.h"
#include "app/features/groups/new_group_screen.h"
#include "app/features/groups/tests/group_screens_fixture.h"
#include "app/features/root/view_report.h"
#include "app/features/tests/view_support.h"
#include "app/providers/conversations.h"
#include "app/routing/routes.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::groups::testing {
namespace {

using features::viewtest::pump;

// Stands in for the conversation list without a database. With rows it answers at once; with
// nullopt its future stays pending, which holds a screen in its loading state for as long as the
// test needs.
class FixedConversations : public providers::ConversationsNotifier {
public:
    FixedConversations(state::Ref ref, std::optional<providers::ConversationRows> rows)
        : ConversationsNotifier(ref,
                                std::make_shared<std::map<std::string, models::Conversation>>()),
          rows_(std::move(rows)) {}
    async::Future<providers::ConversationRows> build() override {
        if (!rows_) return loading_.future();  // never answers
        return async::Future<providers::ConversationRows>::ready(*rows_);
    }

private:
    std::optional<providers::ConversationRows> rows_;
    // A member, not a local in build(), so the pending future still has its completer while the
    // notifier lives.
    async::Completer<providers::ConversationRows> loading_;
};

models::Conversation conversationWith(const std::string& id, const std::string& to,
                                      const std::string& kind = "velmarin") {
    models::Conversation c;
    c.id = id;
    c.targetVelmarin = to;
    c.counterpartyKind = kind;
    return c;
}

// Runs the screens as alice sees them, once per language code given as the parameter. A test may
// adjust `rows` or `withSequencer`, calls container(), and then shows a page that uses `c`.
// Navigation is recorded in `pushed` and `home` instead of being carried out. The world is
// declared first because the members are built on it and must be destroyed before it.
class GroupScreens : public ::testing::TestWithParam<std::string> {
protected:
    GroupWorld w;
    Member alice{w, "alice.example"}, bob{w, "bob.example"}, carol{w, "carol.example"};
    // Bob has two conversations, and the last three rows have kinds that the picker must leave
    // out. Dan is a plain contact with no engine in this world, so he can be offered and ticked
    // but no test waits for him to receive anything.
    std::optional<providers::ConversationRows> rows =
        providers::ConversationRows{conversationWith("c-bob", "bob.example"),
                                    conversationWith("c-bob2", "bob.example"),
                                    conversationWith("c-carol", "carol.example"),
                                    conversationWith("c-dan", "dan.example"),
                                    conversationWith("c-op", "op.example", "agent"),
                                    conversationWith("c-g", "group.local", "group"),
                                    conversationWith("c-home", "home.example", "home")};
    bool withSequencer = true;
    std::shared_ptr<state::ProviderContainer> c;
    Gtk::Window window;
    ui::ViewHost host{w.clock};
    std::unique_ptr<Gtk::Widget> page;
    std::vector<std::string> pushed;
    int home = 0;

    void SetUp() override {
        features::viewtest::lightTheme();
        window.set_default_size(720, 640);
        window.add(host);
    }
    // The page goes first because it was given both the host and the container. The container
    // follows once GTK has run its pending work, and the last drain lets callbacks queued by that
    // teardown finish before the members are destroyed.
    void TearDown() override {
        page.reset();
        window.hide();
        pump();
        c.reset();
        async::drainMicrotasks();
    }
    // The overrides capture the fixture, not its values, so `rows` and `withSequencer` are read
    // when a provider is built. A test that flips one of them later must invalidate the provider
    // to have the change seen.
    void container() {
        c = containerOf(alice,
                        {
                            providers::conversationsProvider.overrideWith([this](state::Ref& ref) {
                                return std::make_shared<FixedConversations>(ref, rows);
                            }),
                            providers::groupFeaturesProvider.overrideWith([this](state::Ref&) {
                                GroupFeatures f;
                                f.enabled = true;
                                if (withSequencer) f.sequencer = w.sequencer;
                                return async::Future<GroupFeatures>::ready(f);
                            }),
                        });
    }
    l10n::AppLocalizations texts() const {
        return l10n::AppLocalizations(GetParam() == "en" ? l10n::Language::en : l10n::Language::de);
    }
    bool en() const { return GetParam() == "en"; }
    // The fixture owns the page and the host is handed a reference, so the page has to stay in
    // `page` while it is on screen.
    void show(std::unique_ptr<Gtk::Widget> p) {
        page = std::move(p);
        host.setContent(*page);
        window.show_all();
        pump();
    }
    void showThread(const std::string& conversation) {
        GroupThreadNavigation nav;
        nav.push = [this](const std::string& l) { pushed.push_back(l); };
        nav.home = [this] { ++home; };
        show(std::make_unique<GroupThreadScreen>(c, host, texts(), conversation, nav));
    }
    void showInfo(const std::string& ref) {
        GroupInfoNavigation nav;
        nav.home = [this] { ++home; };
        show(std::make_unique<GroupInfoScreen>(c, host, texts(), ref, nav));
    }
    // A popup menu is not a child of its button, so a search from the window would miss its
    // entries; the menu is fetched from the button and searched by itself. A missing row, button
    // or entry gives null, which lets the tests ask for absence as well.
    Gtk::MenuItem* item(const std::string& member, const std::string& name) {
        auto* button =
            dynamic_cast<Gtk::MenuButton*>(findIn("group-member-" + member, "group-member-menu"));
        Gtk::Menu* menu = button ? button->get_popup() : nullptr;
        return menu ? dynamic_cast<Gtk::MenuItem*>(ui::findByName(*menu, name)) : nullptr;
    }
    bool menuHas(const std::string& member, const std::string& name) {
        return item(member, name) != nullptr;
    }
    void menuItem(const std::string& member, const std::string& name) {
        auto* i = item(member, name);
        // A failed ASSERT returns from this helper, not from the test that called it; the test
        // runs on and fails again at its next wait.
        ASSERT_NE(i, nullptr) << member << " " << name;
        i->activate();
        pump();
    }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    Gtk::Widget* findIn(const std::string& row, const std::string& name) {
        Gtk::Widget* r = find(row);
        return r ? ui::findByName(*r, name) : nullptr;
    }
    std::string text(const std::string& name) { return features::viewtest::textOf(window, name); }
    std::string textIn(const std::string& row, const std::string& name) {
        Gtk::Widget* r = find(row);
        // A missing row gives a marker text instead of a crash, so a failed comparison names the
        // row that was not there.
        return r ? features::viewtest::textOf(*r, name) : "<missing " + row + ">";
    }
    bool shown(const std::string& name) { return features::viewtest::shown(window, name); }
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        b->clicked();
        pump();
    }
    // Lets the engines and the GTK loop take turns, since a change has to cross the world before a
    // widget can show it. It stops at the first round where the condition holds, gives up after
    // 100 rounds, and checks once more so the work of the last round counts.
    bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            w.settle(50);
            pump();
        }
        return done();
    }
    void shot(const std::string& name) {
        // The language is part of the name, so the second run does not overwrite the pictures of
        // the first.
        features::viewtest::saveShot(window, name + "-" + GetParam());
    }
    std::string snack() {
        auto* bar = host.snackBar();
        // An empty string means that no snack bar is up, which is what the waits on
        // !snack().empty() rely on.
        return bar ? features::viewtest::textOf(*bar, "snack-bar-text") : "";
    }
};

// Follows one conversation from invitation to removal. Rows are named by their position in the
// thread, so each step depends on the records the earlier steps left behind.
TEST_P(GroupScreens, TheInvitationThenTheThreadAndItsComposer) {
    container();
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string ref = groupRefOf(trip);
    const std::string conversation = w.groups.conversationOf(ref, "alice.example");
    showThread(conversation);
    ASSERT_TRUE(settle([&] { return shown("group-invitation"); }));
    // The card can appear before the member count is known. Waiting until the text differs from
    // that for zero people keeps the count check below from reading the early value.
    ASSERT_TRUE(settle([&] { return text("group-invitation-count") != texts().peopleCount(0); }));
    EXPECT_EQ(text("group-invitation-headline"),
              en() ? "bob.example added you to Trip" : "bob.example hat dich zu Trip hinzugefügt");
    EXPECT_EQ(text("group-invitation-count"), en() ? "3 people" : "3 Personen");
    EXPECT_EQ(text("app-bar-title"), "Trip");
    EXPECT_FALSE(shown("group-info-button"));
    shot("group-invitation");

    click("group-invitation-accept");
    ASSERT_TRUE(settle([&] { return shown("group-thread"); }));
    EXPECT_TRUE(shown("group-info-button"));
    EXPECT_EQ(w.groups.groups[ref].joined.back(), "alice.example");

    async::waitFor(bob.service->sendBlocks(trip, say("Boat at nine"), std::nullopt));
    // Two waits are needed: the first for the message to reach alice's engine, the second for her
    // recorder to finish with it. The changes written below then land after it, as records 1 and
    // 2.
    ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() == 1; }));
    async::waitFor(alice.recorder->idle());
    jsonkit::Value roles = *jsonkit::parse(
        R"({"change":"rolesChanged","made":["carol.example"],"dismissed":["bob.example"]})");
    async::waitFor(alice.store->change(conversation, roles));
    async::waitFor(alice.store->change(conversation, *jsonkit::parse(R"({"change":"moonRose"})")));
    c->invalidate(groupThreadProvider(conversation));  // written here, not by the recorder
    ASSERT_TRUE(settle([&] { return find("group-message-0") != nullptr; }))
        << features::ViewReport::describe(window);
    EXPECT_EQ(textIn("group-message-0", "group-message-sender"), "bob.example");
    EXPECT_EQ(textIn("group-message-0", "group-message-text"), "Boat at nine");
    ASSERT_TRUE(settle([&] { return find("group-line-1") != nullptr; }));
    // One record with both a `made` and a `dismissed` list becomes a single row with two lines of
    // text, the new admin first.
    EXPECT_EQ(textIn("group-line-1", "group-line-text"),
              en() ? "carol.example is now an admin\nbob.example is no longer an admin"
                   : "carol.example ist jetzt Admin\nbob.example ist kein Admin mehr");
    EXPECT_EQ(find("group-line-2"), nullptr);  // a kind this screen does not know

    auto* field = dynamic_cast<Gtk::Entry*>(find("group-composer-field"));
    ASSERT_NE(field, nullptr);
    field->set_text("   ");
    click("group-composer-send");
    EXPECT_EQ(field->get_text(), "   ");  // blank: neither sent nor cleared
    field->set_text("  See you there ");
    click("group-composer-send");
    EXPECT_EQ(field->get_text(), "");
    // The unknown change shows no row but still takes its place: message 0, role change 1,
    // moonRose 2, so the text sent here is number 3. It is sent with the spaces around it trimmed.
    ASSERT_TRUE(settle([&] { return find("group-message-3") != nullptr; }));
    EXPECT_EQ(textIn("group-message-3", "group-message-text"), "See you there");
    // Alice's own message carries no sender label, unlike bob's message 0.
    EXPECT_EQ(findIn("group-message-3", "group-message-sender"), nullptr);
    ASSERT_TRUE(w.until([&] { return bob.count<GroupMessageReceived>() >= 1; }));
    shot("group-thread");

    // Refused by the host: the text comes back beside the failure.
    w.groups.failStatus = 500;
    w.groups.failNext = 1;
    // The refusal is tied to the kind of request that carries a message, so other traffic does not
    // use it up.
    w.groups.failKind = "mls_application";
    field->set_text("Bring rope");
    click("group-composer-send");
    ASSERT_TRUE(settle([&] { return !snack().empty(); }));
    EXPECT_EQ(snack(), texts().groupChangeFailed());
    EXPECT_EQ(field->get_text(), "Bring rope");
    // The refused text must not leave a row behind. That also keeps position 4 free for the
    // removal line checked at the end.
    EXPECT_EQ(find("group-message-4"), nullptr);

    click("group-info-button");
    EXPECT_EQ(pushed, std::vector<std::string>{"/groups/" + ref});

    // Removed: no composer, no info button, the line names the group.
    async::waitFor(alice.store->change(conversation, GroupThreadStore::removedMeData()));
    // The record was written straight to the store, so the thread has to be read again before the
    // composer can go.
    c->invalidate(groupThreadProvider(conversation));
    ASSERT_TRUE(settle([&] { return !shown("group-composer"); }));
    EXPECT_FALSE(shown("group-info-button"));
    EXPECT_EQ(textIn("group-line-4", "group-line-text"),
              en() ? "You were removed from Trip." : "Du wurdest aus Trip entfernt.");
}

// Declining has to clear both the link from the conversation to the group and the note of who
// invited. With the link gone, the page that is still open falls back to its waiting text.
TEST_P(GroupScreens, LeavingFromTheCardGoesHomeAndForgetsTheGroup) {
    container();
    const Bytes hike = foundedBy(bob, {&alice, &carol}, "Hike");
    const std::string ref = groupRefOf(hike);
    const std::string conversation = w.groups.conversationOf(ref, "alice.example");
    showThread(conversation);
    ASSERT_TRUE(settle([&] { return shown("group-invitation-leave"); }));
    click("group-invitation-leave");
    // Home is counted, not just flagged, so going there twice would fail the test.
    ASSERT_TRUE(settle([&] { return home == 1; }));
    EXPECT_EQ(async::waitFor(alice.store->groupRefFor(conversation)), std::nullopt);
    EXPECT_EQ(async::waitFor(alice.store->invitedBy(ref)), std::nullopt);
    EXPECT_TRUE(shown("group-waiting"));
    EXPECT_EQ(text("group-waiting"), texts().groupWaiting());
}

// Create needs a name that is not blank and two picks. The test reaches each missing condition in
// turn, then lets one attempt fail and founds the group with the same button and the same picks.
TEST_P(GroupScreens, FoundingAGroup) {
    container();
    std::vector<std::string> went;
    show(std::make_unique<NewGroupScreen>(c, host, texts(),
                                          [&](const std::string& l) { went.push_back(l); }));
    auto* create = find("group-create");
    ASSERT_NE(create, nullptr);
    EXPECT_NE(find("group-pick-bob.example"), nullptr);
    EXPECT_NE(find("group-pick-dan.example"), nullptr);
    for (const char* absent :
         {"group-pick-op.example", "group-pick-group.local", "group-pick-home.example"})
        EXPECT_EQ(find(absent), nullptr) << absent;
    auto toggle = [&](const std::string& a) {
        auto* b = dynamic_cast<Gtk::CheckButton*>(find("group-pick-" + a));
        ASSERT_NE(b, nullptr) << a;
        // Changing the active state emits the toggled signal, so the pick takes the same path
        // through the picker as a user's click.
        b->set_active(!b->get_active());
        pump();
    };
    auto* name = dynamic_cast<Gtk::Entry*>(find("group-name-field"));
    name->set_text("   ");
    toggle("carol.example");
    toggle("bob.example");
    EXPECT_FALSE(create->get_sensitive());  // a blank name
    name->set_text(" Trip ");
    pump();
    EXPECT_TRUE(create->get_sensitive());
    toggle("carol.example");
    EXPECT_FALSE(create->get_sensitive());  // one pick
    toggle("carol.example");
    // Unticking removes an address and ticking it again puts it at the end: carol, then carol and
    // bob, then bob, then bob and carol.
    EXPECT_EQ(static_cast<NewGroupScreen*>(page.get())->picked().order(),
              (std::vector<std::string>{"bob.example", "carol.example"}));
    shot("group-new");

    // Without a sequencer the same press fails and Create comes back.
    withSequencer = false;
    // The override reads the flag when it is built, so without this the press would still find the
    // earlier answer with its sequencer.
    c->invalidate(providers::groupFeaturesProvider);
    click("group-create");
    ASSERT_TRUE(settle([&] { return !snack().empty(); }));
    EXPECT_EQ(snack(), texts().groupChangeFailed());
    // The button has to be usable again after the failure, because the next step presses it
    // without touching the name or the picks.
    EXPECT_TRUE(create->get_sensitive());

    withSequencer = true;
    c->invalidate(providers::groupFeaturesProvider);
    click("group-create");
    ASSERT_TRUE(settle([&] { return !went.empty(); }));
    // Exactly one entry also shows that the failed press before did not navigate.
    ASSERT_EQ(went.size(), 1u);
    // Takes what follows the last slash as the conversation id. Building the route again from that
    // id and comparing the two checks the whole location.
    const std::string conversation = went[0].substr(went[0].rfind('/') + 1);
    EXPECT_EQ(went[0], routing::ChatRoute{conversation}.location());
    const auto ref = async::waitFor(alice.store->groupRefFor(conversation));
    ASSERT_TRUE(ref);
    ASSERT_TRUE(w.until(
        [&] { return bob.count<GroupInvited>() == 1 && carol.count<GroupInvited>() == 1; }));
    // The invitation is counted when it arrives, but the inviter is read from the store, so the
    // recorders must finish first.
    async::waitFor(bob.recorder->idle());
    async::waitFor(carol.recorder->idle());
    EXPECT_EQ(async::waitFor(bob.store->invitedBy(*ref)), "alice.example");
    EXPECT_EQ(async::waitFor(carol.store->invitedBy(*ref)), "alice.example");
    EXPECT_EQ(alice.state(groupIdOf(*ref)).extensions.profile.title, "Trip");
}

TEST_P(GroupScreens, WhileTheListLoadsOnlyTheFootnoteShows) {
    // Without rows the conversations stay pending, so the picker has no candidates to show. The
    // list must stay hidden even though show() calls show_all on the window.
    rows.reset();
    container();
    show(std::make_unique<NewGroupScreen>(c, host, texts(), [](const std::string&) {}));
    EXPECT_TRUE(shown("people-picker-footnote"));
    EXPECT_FALSE(shown("people-picker-list"));
    EXPECT_FALSE(find("group-create")->get_sensitive());
}

// Checks the pure functions that work out new group settings. They take the current settings and
// return changed copies, which is what lets a delayed change be worked out again on whatever the
// group has become.
TEST(GroupInfoModel, ChangesAreMadeOnTheCurrentGroup) {
    GroupState now;
    for (const char* k : {"a.example", "b.example", "c.example"})
        now.members.push_back({k, k, 1, false, false});
    GroupExtensions current;
    // gone.example holds a role and a place in the join order but is not among the members, which
    // tells apart how the two lists are treated.
    current.roles.admins = {"a.example", "gone.example"};
    current.roles.joinOrder = {"c.example", "gone.example", "a.example"};
    current.policy = {true, false};
    const auto made = withAdmin(current, now, "b.example", true);
    EXPECT_EQ(made.roles.admins,
              (std::vector<std::string>{"a.example", "gone.example", "b.example"}));
    // The join order is matched to the members: c, gone, a loses gone and gains b at the end. The
    // admin list above keeps gone and just has b added.
    EXPECT_EQ(made.roles.joinOrder,
              (std::vector<std::string>{"c.example", "a.example", "b.example"}));
    EXPECT_EQ(made.policy, current.policy);
    // Making an admin of someone who is one already must not list them twice.
    EXPECT_EQ(withAdmin(made, now, "b.example", true).roles.admins, made.roles.admins);
    // With b listed twice, dismissing b has to remove both entries and leave a alone.
    current.roles.admins = {"b.example", "a.example", "b.example"};
    EXPECT_EQ(withAdmin(current, now, "b.example", false).roles.admins,
              std::vector<std::string>{"a.example"});
    // The policy starts as {true, false}. Setting the edit flag gives {true, true}, and clearing
    // the add flag on the same start gives {false, false}, so each call touches its own flag.
    const auto editable = withPolicyFlag(current, PolicyFlag::membersMayEditProfile, true);
    EXPECT_EQ(editable.policy, (GroupPolicy{true, true}));
    EXPECT_EQ(editable.roles, current.roles);
    EXPECT_EQ(withPolicyFlag(current, PolicyFlag::membersMayAdd, false).policy,
              (GroupPolicy{false, false}));
}

// Bob founds the group and is its admin, so alice sees it as a plain member: no add row, no policy
// switches and no menu on any member, herself included.
TEST_P(GroupScreens, GroupInfoOfAMemberWhoIsNoAdmin) {
    container();
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string ref = groupRefOf(trip);
    showInfo(ref);
    ASSERT_TRUE(settle([&] { return shown("group-info-view"); }));
    EXPECT_EQ(text("group-info-title"), "Trip");
    EXPECT_EQ(text("group-info-count"), en() ? "3 people" : "3 Personen");
    EXPECT_FALSE(shown("group-info-add"));
    EXPECT_FALSE(shown("group-policy-members-add"));
    EXPECT_FALSE(shown("group-policy-members-edit"));
    for (const char* m : {"alice.example", "bob.example", "carol.example"})
        EXPECT_EQ(findIn(std::string("group-member-") + m, "group-member-menu"), nullptr) << m;
    EXPECT_EQ(textIn("group-member-alice.example", "group-member-title"), texts().groupYou());
    EXPECT_EQ(textIn("group-member-alice.example", "group-member-subtitle"),
              en() ? "1 device" : "1 Gerät");
    EXPECT_EQ(textIn("group-member-bob.example", "group-member-subtitle"),
              en() ? "1 device" : "1 Gerät");
    EXPECT_TRUE(findIn("group-member-bob.example", "group-member-admin") != nullptr);
    // Alice has no name for carol yet, and the row says so with the invited note. Recording a name
    // below removes the note, though the device count stays.
    EXPECT_EQ(textIn("group-member-carol.example", "group-member-subtitle"),
              en() ? "1 device · invited (can read new messages)"
                   : "1 Gerät · eingeladen (kann neue Nachrichten lesen)");
    shot("group-info-member");
    // Once the name arrives the note goes.
    async::waitFor(alice.store->named(ref, "carol.example", "Carol"));
    c->invalidate(providers::groupNamesProvider(ref));
    ASSERT_TRUE(settle(
        [&] { return textIn("group-member-carol.example", "group-member-title") == "Carol"; }));
    EXPECT_EQ(textIn("group-member-carol.example", "group-member-subtitle"),
              en() ? "1 device" : "1 Gerät");
    // Members may add: the row appears.
    async::waitFor(bob.service->change(trip, [](const GroupExtensions& x, const GroupState&) {
        return withPolicyFlag(x, PolicyFlag::membersMayAdd, true);
    }));
    // Nothing is invalidated here: the row has to appear because bob's change reached alice's
    // engine and the open page followed it.
    ASSERT_TRUE(settle([&] { return shown("group-info-add"); }));
}

// Alice founds the group this time, so the admin controls are hers. The middle part makes her
// change wait while bob makes another, and checks that the retry keeps both.
TEST_P(GroupScreens, AnAdminChangesRolesAndPolicyAndAWaitingChangeKeepsOthers) {
    container();
    const auto created = async::waitFor(alice.service->create(
        {"bob.example", "carol.example"}, "alice.example", w.sequencer, "Trip"));
    const Bytes& trip = created.groupId;
    const std::string ref = groupRefOf(trip);
    ASSERT_TRUE(w.until(
        [&] { return bob.count<GroupInvited>() == 1 && carol.count<GroupInvited>() == 1; }));
    showInfo(ref);
    ASSERT_TRUE(settle([&] { return shown("group-info-view"); }));
    EXPECT_TRUE(shown("group-info-add"));
    // There is no menu on her own row, even for an admin.
    EXPECT_EQ(findIn("group-member-alice.example", "group-member-menu"), nullptr);
    shot("group-info-admin");

    menuItem("bob.example", "group-member-make-admin");
    // The order matters in these comparisons: the founder comes first and a new admin is added at
    // the end.
    const std::vector<std::string> two{"alice.example", "bob.example"};
    ASSERT_TRUE(settle([&] { return alice.state(trip).extensions.roles.admins == two; }));
    ASSERT_TRUE(w.until([&] {
        return bob.state(trip).extensions.roles.admins == two &&
               carol.state(trip).extensions.roles.admins == two;
    }));
    // The open page has to swap its menu entry to the opposite action. The entry may sit in the
    // popup, outside the row's own children, so both places are searched.
    ASSERT_TRUE(settle([&] {
        return findIn("group-member-bob.example", "group-member-dismiss-admin") != nullptr ||
               menuHas("bob.example", "group-member-dismiss-admin");
    }));

    auto* adding = dynamic_cast<Gtk::Switch*>(find("group-policy-members-add"));
    ASSERT_NE(adding, nullptr);
    adding->set_active(true);
    // Just the add switch was moved, so the second flag, for editing the profile, was on already.
    // Bob switches it off below.
    ASSERT_TRUE(settle([&] {
        return alice.state(trip).extensions.policy == GroupPolicy{true, true};
    }));

    // Refused while the sequencer is away: waits, and keeps what bob did meanwhile.
    w.groups.failStatus = 503;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_commit";
    // The menus are rebuilt when the group changes, so the entry is awaited before it is used.
    ASSERT_TRUE(settle([&] { return menuHas("carol.example", "group-member-make-admin"); }));
    menuItem("carol.example", "group-member-make-admin");
    ASSERT_TRUE(settle([&] { return !snack().empty(); }));
    EXPECT_EQ(snack(), en() ? "Changes to Trip will wait until Trip's server is back. Messages "
                              "still send."
                            : "Änderungen an Trip warten, bis der Server von Trip wieder "
                              "erreichbar ist. Nachrichten werden weiter gesendet.");
    // An MLS commit applies to one epoch, so bob must have caught up with alice before he makes
    // his own.
    ASSERT_TRUE(w.until([&] { return bob.epoch(trip) == alice.epoch(trip); }));
    async::waitFor(bob.service->change(trip, [](const GroupExtensions& x, const GroupState&) {
        return withPolicyFlag(x, PolicyFlag::membersMayEditProfile, false);
    }));
    ASSERT_TRUE(
        w.until([&] { return !alice.state(trip).extensions.policy.membersMayEditProfile; }));
    // The retry runs on the world's clock, so it is due once the clock is moved by one interval
    // and not by waiting.
    w.clock->advance(GroupRetryQueue::kRetryEvery);
    const std::vector<std::string> three{"alice.example", "bob.example", "carol.example"};
    ASSERT_TRUE(settle([&] { return alice.state(trip).extensions.roles.admins == three; }));
    // Sending the settings as they were at the click would have put the policy back to {true,
    // true}. The result {true, false} beside three admins shows that the promotion was applied on
    // top of bob's change.
    EXPECT_EQ(alice.state(trip).extensions.policy, (GroupPolicy{true, false}));
    ASSERT_TRUE(w.until([&] { return bob.state(trip).extensions.roles.admins == three; }));

    click("group-info-leave");
    ASSERT_TRUE(settle([&] { return home == 1; }));
}

// The request that leaving sends is refused with 500. The page must still go home once, and the
// failure is told in the snack bar as well, so neither outcome replaces the other.
TEST_P(GroupScreens, LeavingGoesHomeAlsoAfterAFailure) {
    container();
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    showInfo(groupRefOf(trip));
    ASSERT_TRUE(settle([&] { return shown("group-info-leave"); }));
    w.groups.failStatus = 500;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_application";
    click("group-info-leave");
    ASSERT_TRUE(settle([&] { return home == 1; }));
    ASSERT_TRUE(settle([&] { return !snack().empty(); }));
    EXPECT_EQ(snack(), texts().groupChangeFailed());
}

// The reference cannot be decoded to a group id, so the page stays on its progress view with the
// general title instead of a group's name.
TEST_P(GroupScreens, AGroupRefThatIsNoneShowsProgress) {
    container();
    showInfo("not base64!");
    EXPECT_TRUE(shown("group-info-loading"));
    EXPECT_EQ(text("app-bar-title"), texts().groupInfoTitle());
}

TEST_P(GroupScreens, AChangeGivenUpIsToldOnce) {
    container();
    // The returned handle is kept in a local for the whole test, so the listener is still there
    // when the change is dropped.
    auto drops = showDroppedGroupChanges(c, host, [this] { return texts(); });
    const auto created = async::waitFor(alice.service->create(
        {"bob.example", "carol.example"}, "alice.example", w.sequencer, "Trip"));
    showInfo(groupRefOf(created.groupId));
    ASSERT_TRUE(settle([&] { return menuHas("bob.example", "group-member-make-admin"); }));
    w.groups.failStatus = 503;
    // More refusals than the loop below can use up: one first attempt and twelve intervals stay
    // far below 100, so no retry gets through.
    w.groups.failNext = 100;
    w.groups.failKind = "mls_commit";
    menuItem("bob.example", "group-member-make-admin");
    ASSERT_TRUE(settle([&] { return !snack().empty(); }));
    // The first text is the one about waiting. The failure text may come when the change is given
    // up, not before.
    EXPECT_NE(snack(), texts().groupChangeFailed());
    for (int i = 0; i < 12; ++i) {
        w.clock->advance(GroupRetryQueue::kRetryEvery);
        w.settle(50);
        pump();
    }
    ASSERT_TRUE(settle([&] { return snack() == texts().groupChangeFailed(); }));
    // Giving up empties the queue and leaves the roles as they were, with alice as the one admin.
    EXPECT_EQ(c->read(providers::groupRetryQueueProvider)->size(), 0u);
    EXPECT_EQ(alice.state(created.groupId).extensions.roles.admins,
              std::vector<std::string>{"alice.example"});
}

// The candidates come from alice's conversations less the people already in the group, which
// leaves dan out of bob, carol and dan.
TEST_P(GroupScreens, TheAddPeopleSheetOffersNoMemberAndADismissAddsNobody) {
    container();
    const auto created = async::waitFor(alice.service->create(
        {"bob.example", "carol.example"}, "alice.example", w.sequencer, "Trip"));
    showInfo(groupRefOf(created.groupId));
    ASSERT_TRUE(settle([&] { return shown("group-info-add"); }));
    click("group-info-add");
    ASSERT_NE(host.sheet(), nullptr);
    ASSERT_NE(ui::findByName(*host.sheet(), "group-pick-dan.example"), nullptr);
    EXPECT_EQ(ui::findByName(*host.sheet(), "group-pick-bob.example"), nullptr);
    EXPECT_EQ(ui::findByName(*host.sheet(), "group-pick-carol.example"), nullptr);
    auto* confirm = ui::findByName(*host.sheet(), "add-people-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->get_sensitive());
    dynamic_cast<Gtk::CheckButton*>(ui::findByName(*host.sheet(), "group-pick-dan.example"))
        ->set_active(true);
    // No pump is needed: the toggled handler updates the button before set_active returns.
    EXPECT_TRUE(confirm->get_sensitive());
    shot("group-add-people");
    const auto commits = w.groups.ofKind("mls_commit").size();
    // Closing without a result counts as a dismissal even though dan is ticked. The world then
    // gets time to run, so a commit sent by mistake would show up in the count.
    host.closeSheet();
    pump();
    w.settle(100);
    EXPECT_EQ(w.groups.ofKind("mls_commit").size(), commits);
}

// Drives the thread view directly, without a container or a group. The first update passes no send
// callback and true as its last argument, giving the banner and no composer; the second passes a
// callback and false, giving the reverse.
TEST_P(GroupScreens, TheCatchingUpBanner) {
    GroupThreadView view(texts());
    // A GTK window holds one child, so the host has to leave before the view can take its place.
    window.remove();
    window.add(view);
    window.show_all();
    view.update({}, "Trip", {}, nullptr, true);
    pump();
    EXPECT_TRUE(features::viewtest::shown(view, "group-catching-up"));
    EXPECT_EQ(features::viewtest::textOf(view, "group-catching-up-text"),
              en() ? "Catching up with Trip…" : "Trip wird nachgeholt …");
    EXPECT_FALSE(features::viewtest::shown(view, "group-composer"));
    view.update(
        {}, "Trip", {}, [](const std::string&) {}, false);
    pump();
    EXPECT_FALSE(features::viewtest::shown(view, "group-catching-up"));
    EXPECT_TRUE(features::viewtest::shown(view, "group-composer"));
    // The view is a local and ends with this test, so it is taken out and the host put back, as
    // SetUp had left the window.
    window.remove();
    window.add(host);
}

// Each TEST_P above runs once in English and once in German; the GroupInfoModel test has no texts
// and runs once.
INSTANTIATE_TEST_SUITE_P(Languages, GroupScreens, ::testing::Values("en", "de"));

}  // namespace
}  // namespace velmarin::groups::testing
