// A group thread open in the application's own view, in a real window, over
// real engines of three members through the loopback host: what the others
// write shows while the thread stays open.
#include <gtest/gtest.h>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/groups/tests/group_screens_fixture.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/tests/view_support.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"

namespace velmarin::groups::testing {
namespace {

namespace vt = features::viewtest;
using test::HostApiFake;

// Drives the application as alice in a real window while bob's service writes to the group, and
// checks what the thread list draws. start() overrides the providers with alice's keyring,
// database, lane and service, then routes to the conversation, so it has to run before find(),
// list() and the helpers built on them. The tests have bob found the group first, because the
// conversation id given to start() comes from it, and then accept the invitation by clicking. From
// there they send, wait with w.until() for the message to arrive and be drawn, and read rows back
// from the widget tree.
struct GroupWindow : ::testing::Test {
    GroupWorld w;
    Member alice{w, "alice.example"}, bob{w, "bob.example"}, carol{w, "carol.example"};
    // The operator's conversation list; the group itself runs on `w`.
    test::LoopbackHost listHost;
    // Members are initialised in declaration order, so listHost has to stand above this line.
    HostApiFake& fake = test::installHostApi(listHost);
    data::testing::StoreFixture stores;
    std::shared_ptr<state::ProviderContainer> providers;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Box> box;
    std::unique_ptr<features::VelmarinChatApp> app;

    ~GroupWindow() override {
        // The app was built on a reference to *box, so it goes first, and the providers go once
        // the widgets are gone.
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
        // Members are destroyed only after this body, so the world and its three members are still
        // alive while leftover work settles without a window.
        w.settle(50);
    }

    void start(const std::string& conversation) {
        jsonkit::Value group = HostApiFake::conversation(conversation, "group.local");
        group["counterparty_kind"] = "group";
        fake.conversations = {group};
        models::Session session =
            providers::testing::signedInSession("alice.example", listHost.baseUrl());
        session.keyCustody = "operator_held";
        Member& m = alice;
        std::vector<state::Override> overrides =
            providers::testing::signedIn(session, stores.keyring);
        // The loop appends these overrides to the signed-in set. The temporary vector lives until
        // the loop ends, so its elements can be moved out.
        for (auto& o : std::vector<state::Override>{
                 providers::secureStorageProvider.overrideWithValue(
                     std::static_pointer_cast<keyring::KeyValueStore>(m.device.keyring)),
                 providers::messageDbProvider.overrideWithValue(m.device.db),
                 providers::accountRepositoryProvider.overrideWithValue(
                     std::make_shared<data::AccountRepository>(stores.environment())),
                 providers::groupLaneProvider.overrideWithValue(
                     std::static_pointer_cast<data::GroupLane>(m.lane)),
                 providers::groupServiceProvider.overrideWith([&m](state::Ref&) {
                     // The service already exists, so the future is ready at once. The window and
                     // alice.count() thus follow the same engine, which lets a test wait on
                     // alice's events before it looks at the widgets.
                     return async::Future<std::shared_ptr<GroupService>>::ready(m.service);
                 }),
                 providers::ownerVelmarinProvider.overrideWith(
                     [&m](state::Ref&) { return m.device.velmarin; }),
             })
            overrides.push_back(std::move(o));
        providers = std::make_shared<state::ProviderContainer>(std::move(overrides));
        window = std::make_unique<Gtk::Window>();
        box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        window->set_default_size(1280, 720);
        window->add(*box);
        app = std::make_unique<features::VelmarinChatApp>(*box, providers, "en",
                                                          providers::ThemeMode::light);
        window->show_all();
        window->present();
        // The route changes only after the first page has had time to settle. Neither wait proves
        // that a page is up, so the tests poll for the invitation after start().
        w.settle(300);
        app->router().go("/c/" + conversation);
        w.settle(300);
    }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(*window, name); }
    // The mapped message rows of the open thread, oldest first.
    std::vector<std::string> shownMessages() {
        // The y comes first in the pair so that sorting puts the rows in screen order, whatever
        // order the widget tree is walked in.
        std::vector<std::pair<int, std::string>> rows;
        Gtk::Widget* list = find("group-thread-list");
        if (list == nullptr) return {};
        ui::forEachDescendant(*list, [&](Gtk::Widget& row) {
            const std::string name = row.get_name();
            const std::string prefix = "group-message-";
            // Only a name with nothing but digits after the prefix is a row: "group-message-12"
            // passes, while the label "group-message-text" inside it is dropped at its first
            // letter.
            if (!row.get_mapped() || name.rfind(prefix, 0) != 0 ||
                name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
                return;
            int x = 0, y = 0;
            row.translate_coordinates(*list, 0, 0, x, y);
            rows.emplace_back(y, vt::textOf(row, "group-message-text"));
        });
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& [y, text] : rows)
            out.push_back(text);
        return out;
    }
    // The cast is dereferenced unchecked, so the thread has to be open. shownMessages() returns an
    // empty list instead and can be polled earlier.
    ui::LazyList& list() { return *dynamic_cast<ui::LazyList*>(find("group-thread-list")); }
    // The topmost row in the viewport: its name and its y there.
    std::pair<std::string, int> firstVisible() {
        std::pair<std::string, int> first{"", 0};
        bool any = false;
        for (std::size_t i : list().liveIndices()) {
            Gtk::Widget* row = list().rowWidget(i);
            if (row == nullptr || !row->get_mapped()) continue;
            int x = 0, y = 0;
            row->translate_coordinates(list(), 0, 0, x, y);
            // A row counts while any part of it shows: at y -30 with height 50 its bottom is at
            // 20, so it is kept and the returned y is negative. At y -50 it is skipped.
            if (y + row->get_allocated_height() <= 0) continue;
            // The flag is needed because the initial y of 0 would otherwise beat a first row at y
            // 12, and the name would stay empty.
            if (!any || y < first.second) first = {row->get_name(), y};
            any = true;
        }
        return first;
    }
    // The row of the newest message lies wholly inside the viewport.
    bool newestInView() {
        // Index 0 is the newest message, the reverse of shownMessages(), where the newest comes
        // last.
        Gtk::Widget* row = list().rowWidget(0);
        if (row == nullptr || !row->get_mapped()) return false;
        int x = 0, y = 0;
        row->translate_coordinates(list(), 0, 0, x, y);
        return y >= 0 && y + row->get_allocated_height() <= list().get_allocated_height();
    }
};

TEST_F(GroupWindow, WhatAnotherMemberWritesShowsInTheOpenThread) {
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string conversation = w.groups.conversationOf(groupRefOf(trip), "alice.example");
    start(conversation);
    ASSERT_TRUE(w.until([&] { return find("group-invitation-accept") != nullptr; }))
        << "the group thread never showed its invitation";
    dynamic_cast<Gtk::Button*>(find("group-invitation-accept"))->clicked();
    ASSERT_TRUE(w.until([&] { return vt::shown(*window, "group-thread"); }));

    // Each arrives while the thread stays open, the second one of the same
    // conversation too.
    std::vector<std::string> said;
    for (const std::string text : {"Boat at nine", "Bring rope", "And a map"}) {
        SCOPED_TRACE(text);
        // Counted before sending. Taken afterwards, the count could already include this message,
        // and the wait would be for one that never comes.
        const int before = alice.count<GroupMessageReceived>();
        async::waitFor(bob.service->sendBlocks(trip, say(text), std::nullopt));
        said.push_back(text);
        ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() > before; }));
        // The whole list is compared, so a duplicate, a lost row or a wrong order fails too. The
        // event was awaited above, so a failure here means that the message arrived but was not
        // drawn as expected.
        EXPECT_TRUE(w.until([&] { return shownMessages() == said; }))
            << "shown: " << ::testing::PrintToString(shownMessages());
    }
    vt::saveShot(*window, "group-window-live");
}

// A reader scrolled up to older messages keeps their place while another
// member writes; one at the bottom sees each new message.
TEST_F(GroupWindow, ALongThreadKeepsTheReadersPlaceAsOthersWrite) {
    const Bytes trip = foundedBy(bob, {&alice, &carol}, "Trip");
    const std::string conversation = w.groups.conversationOf(groupRefOf(trip), "alice.example");
    start(conversation);
    ASSERT_TRUE(w.until([&] { return find("group-invitation-accept") != nullptr; }));
    dynamic_cast<Gtk::Button*>(find("group-invitation-accept"))->clicked();
    ASSERT_TRUE(w.until([&] { return vt::shown(*window, "group-thread"); }));
    // The thread has to be taller than the window, or the scrolled-up cases would have nowhere to
    // go.
    constexpr int kEarlier = 64;
    for (int i = 0; i < kEarlier; ++i)
        async::waitFor(
            bob.service->sendBlocks(trip, say("Earlier " + std::to_string(i)), std::nullopt));
    ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() >= kEarlier; }));
    // Only the last row is compared, because the lazy list need not hold a widget for each of the
    // older messages.
    ASSERT_TRUE(w.until([&] {
        const auto shown = shownMessages();
        return !shown.empty() && shown.back() == "Earlier " + std::to_string(kEarlier - 1);
    }));
    w.settle(100);

    struct Case {
        const char* name;
        bool scrolledUp;
        bool own = false;  // this user writes it, from the composer
    };
    int written = 0;
    // The cases share one thread and depend on their order: "still scrolled up" starts from the
    // place the case before it left, and the last one scrolls up again to show that the user's own
    // message brings the view down.
    for (const Case c :
         {Case{"at the bottom", false}, Case{"scrolled up", true}, Case{"still scrolled up", true},
          Case{"back at the bottom", false}, Case{"scrolled up, writing", true, true}}) {
        SCOPED_TRACE(c.name);
        auto adjustment = list().get_vadjustment();
        if (c.scrolledUp) {
            // Scrolls only when the view is at the bottom, give or take a pixel. With upper 3000
            // and page size 700 the bottom is 2300, so a value of 2299 or more moves to 1000, and
            // a reader already at 1000 stays there.
            if (adjustment->get_value() >=
                adjustment->get_upper() - adjustment->get_page_size() - 1)
                adjustment->set_value(adjustment->get_upper() / 3);
        } else {
            adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        }
        w.settle(100);
        // Taken after the scroll has settled and before the message is sent. The name and the y
        // are both compared later, so a shift of one pixel within the same row fails.
        const auto before = firstVisible();
        ASSERT_FALSE(before.first.empty());
        const std::size_t items = list().itemCount();
        const int received = alice.count<GroupMessageReceived>();
        const std::string text = "Later " + std::to_string(written++);
        if (c.own) {
            auto* field = dynamic_cast<Gtk::Entry*>(find("group-composer-field"));
            ASSERT_NE(field, nullptr);
            field->set_text(text);
            field->activate();
        } else {
            async::waitFor(bob.service->sendBlocks(trip, say(text), std::nullopt));
            ASSERT_TRUE(w.until([&] { return alice.count<GroupMessageReceived>() > received; }));
        }
        // Without this wait the place could be compared before the new row exists, and the check
        // would pass without testing anything.
        ASSERT_TRUE(w.until([&] { return list().itemCount() > items; }));
        w.settle(100);
        if (c.scrolledUp && !c.own) {
            EXPECT_EQ(firstVisible(), before) << "the thread moved under the reader";
            // Shows that the reader really was away from the bottom, so the unchanged place above
            // means something.
            EXPECT_FALSE(newestInView());
        } else {
            EXPECT_TRUE(w.until([&] { return newestInView(); }))
                << "the new message is not in view";
            const auto shown = shownMessages();
            EXPECT_TRUE(!shown.empty() && shown.back() == text)
                << "shown: " << ::testing::PrintToString(shown);
        }
    }
    vt::saveShot(*window, "group-window-kept-place");
}

}  // namespace
}  // namespace velmarin::groups::testing
