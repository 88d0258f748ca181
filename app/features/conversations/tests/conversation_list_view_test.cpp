// The conversation list and the two-pane window in the real root view under
// Xvfb, signed in, its list read from the loopback host; pictures of the
// list in both languages go to the artefacts.
#include <gtest/gtest.h>

#include "app/features/conversations/tests/blocks.h"

#include <filesystem>
#include <map>

#include "app/features/conversations/connection_title.h"
#include "app/features/conversations/conversation_tile.h"
#include "app/features/conversations/entity_card.h"
#include "app/features/conversations/session_refused_banner.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/shell/conversation_list_pane.h"
#include "app/features/tests/signed_in_container.h"
#include "app/features/tests/view_support.h"
#include "app/providers/account_nudge.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/client_events.h"
#include "app/providers/connection_status.h"
#include "app/providers/database_providers.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/mls_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "test_support/test_support.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace velmarin::conversations::testing;
using namespace std::chrono_literals;
using features::viewtest::pump;
using test::HostApiFake;

namespace {

// One conversation as the host would send it, in JSON. The pairs in more are written last, so a
// "counterparty_kind" given there replaces the default "velmarin".
jsonkit::Value row(const std::string& id, const std::string& to, const char* updated,
                   std::initializer_list<std::pair<const char*, const char*>> more = {}) {
    auto c = HostApiFake::conversation(id, to);
    c["updated_at"] = updated;
    c["counterparty_kind"] = "velmarin";
    for (const auto& [k, v] : more)
        c[k] = v;
    return c;
}

// Now: 2026-03-10 12:00 UTC.
class ListView : public ::testing::TestWithParam<std::string>,
                 protected features::viewtest::SignedInContainer {
protected:
    // The app is built into box by start(), and TearDown drops it while the window and the box
    // still exist.
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    void SetUp() override {
        // The rows stand newest first. s1 and s2 share the agent session "build" and b1 to b3
        // share an address, so each set folds into one row of the chats view. The id "a/b" is last
        // and holds a slash, which a location has to escape.
        fake.conversations = {
            row("s1", "op.example", "2026-03-10T11:00:00Z",
                {{"counterparty_kind", "agent"},
                 {"agent_session_name", "build"},
                 {"title", "Fix the build"}}),
            row("s2", "op.example", "2026-03-10T09:00:00Z",
                {{"counterparty_kind", "agent"}, {"agent_session_name", "build"}}),
            row("b1", "bob.example", "2026-03-10T10:00:00Z", {{"title", "Trip"}}),
            row("b2", "bob.example", "2026-03-09T10:00:00Z"),
            row("b3", "bob.example", "2026-03-08T10:00:00Z"),
            row("p1", "pat.example", "2026-03-07T10:00:00Z",
                {{"counterparty_kind", "principal"}, {"title", "Pat"}}),
            row("h1", "hub.example", "2026-03-06T10:00:00Z", {{"counterparty_kind", "home"}}),
            row("r1", "stranger.example", "2026-03-05T10:00:00Z", {{"request_state", "pending"}}),
            row("g1", "group.local", "2026-03-01T10:00:00Z",
                {{"counterparty_kind", "group"}, {"group_ref", "abc"}, {"title", "Climbing"}}),
            row("a/b", "slash.example", "2026-02-01T10:00:00Z"),
        };
        // The host's answers are set above, before the container and the session exist, so that
        // the first read finds them.
        makeContainer();
        signIn();
        window.set_default_size(1000, 420);
        window.add(box);
    }
    // Builds the app in the language under test and shows it. A test calls this itself, so it can
    // first change the host or fill the store. The default of 1000 is wide enough for two panes;
    // 839 is not.
    void start(int width = 1000) {
        window.resize(width, 420);
        app = std::make_unique<features::VelmarinChatApp>(box, c, GetParam(),
                                                          features::ThemeMode::light);
        window.show_all();
        pump();
    }
    // The order matters: other windows a test left open are hidden, then the app goes, then the
    // container it reads from. The pump lets work queued by that run while the database is still
    // open, and the database closes last.
    void TearDown() override {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        app.reset();
        c.reset();
        pump();
        async::waitFor(db->close());
    }

    bool en() const { return GetParam() == "en"; }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    // Drawable means visible and mapped. A widget that exists on a hidden page is found by find()
    // but does not count as shown.
    bool shown(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->get_is_drawable();
    }
    // Part names such as "tile-title" repeat in each row, so the part is looked up inside the
    // named row. A missing row or label comes back as "<no ...>", which fails the comparison with
    // a readable text instead of a null pointer.
    std::string textIn(const std::string& rowName, const std::string& part) {
        Gtk::Widget* r = find(rowName);
        if (r == nullptr) return "<no " + rowName + ">";
        auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(*r, part));
        return l ? std::string(l->get_text()) : "<no " + part + ">";
    }
    // Valid only while the app has a shell: app->shell() is null on pages outside it, so a test
    // that has navigated checks that pointer first.
    features::DesktopShell& shell() { return *app->shell(); }
    // Hands the key straight to the shell's shortcuts, so the result does not depend on which
    // widget or window has the focus. The window must have been shown, since the event needs its
    // GDK window.
    void key(unsigned keyval, bool ctrl, bool alt) {
        GdkEventKey event{};
        event.type = GDK_KEY_PRESS;
        event.window = window.get_window()->gobj();
        event.keyval = keyval;
        event.state = (ctrl ? GDK_CONTROL_MASK : 0) | (alt ? GDK_MOD1_MASK : 0);
        shell().shortcuts().handle(event);
        pump();
    }
    // The language is appended to the page's name, so that the runs in English and German do not
    // write over each other's report.
    void report(const std::string& what) {
        pump();
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        features::ViewReport hook(dir.string());
        hook.pageShown(window, what + "-" + GetParam());
        pump();
    }
};

}  // namespace

TEST_P(ListView, TwoPanesFromEightHundredFortyAndTheChatsView) {
    // One pixel below the limit: the list fills the window as a screen of its own and there is no
    // pane beside it.
    start(839);
    ASSERT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }));
    EXPECT_FALSE(shown("desktop-list-pane"));
    EXPECT_TRUE(shown("conversation-list-screen"));
    report("HomeRoute-narrow");

    // The same running window crosses the limit. The new size takes effect only when GTK lays the
    // window out, hence the wait instead of a direct check.
    window.resize(840, 420);
    ASSERT_TRUE(waitFor([&] { return shown("desktop-list-pane"); }));
    EXPECT_EQ(find("desktop-list-pane")->get_allocated_width(), 340);
    EXPECT_TRUE(shown("desktop-divider"));
    auto* empty = dynamic_cast<Gtk::Label*>(find("empty-conversation-text"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::string(empty->get_text()),
              en() ? "Pick a conversation" : "Wähle eine Unterhaltung");

    // The chats view: one row per counterparty.
    ASSERT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }));
    // The row's title comes from the agent session and its subtitle from the newest thread, s1; s2
    // has no title and only adds to the count.
    EXPECT_EQ(textIn("chat-group:session:build", "tile-title"), "@build");
    EXPECT_EQ(textIn("chat-group:session:build", "tile-threads"), en() ? "2 threads" : "2 Threads");
    EXPECT_EQ(textIn("chat-group:session:build", "tile-subtitle"), "Fix the build");
    EXPECT_EQ(textIn("chat-group:velmarin:bob.example", "tile-threads"),
              en() ? "3 threads" : "3 Threads");
    // The thread r1 is a pending request, and that text takes the place of a subtitle.
    EXPECT_EQ(textIn("chat-group:velmarin:stranger.example", "tile-subtitle"),
              en() ? "Message request" : "Nachrichtenanfrage");
    // Principals and homes are keyed by the conversation's id, not by the address. The principal
    // shows its title "Pat", and the home, which has none, shows its address.
    EXPECT_EQ(textIn("chat-group:principal:p1", "tile-title"), "Pat");
    EXPECT_EQ(textIn("chat-group:home:h1", "tile-title"), "hub.example");
    // b1 was updated today at 10:00 UTC, and local time is set to UTC at the end of this file, so
    // the clock time reads the same.
    EXPECT_EQ(textIn("chat-group:velmarin:bob.example", "tile-time"), "10:00");
    EXPECT_EQ(find("chat-group:session:build")->get_name(), "chat-group:session:build");
    // The fixture signs in one account, so no row has to say which account it belongs to.
    EXPECT_EQ(ui::findByName(*find("chat-group:session:build"), "tile-badge"), nullptr);
    report("HomeRoute-two-pane");

    // Elsewhere the pane is hidden and keeps its tab and scroll.
    auto& list = shell().pane()->content().chats().list();
    // A scroll offset other than zero, so that a list built anew, which would start at the top, is
    // told apart from the kept one.
    list.get_vadjustment()->set_value(40);
    // Tabs count from 0 and the shortcuts from 1: Ctrl+2 selects tab 1, and Ctrl+1 goes back to
    // tab 0.
    key(GDK_KEY_2, true, false);
    EXPECT_EQ(shell().pane()->tab(), 1);
    key(GDK_KEY_1, true, false);
    async::detach(app->router().pushAny("/settings"));
    pump();
    EXPECT_FALSE(shown("desktop-list-pane"));
    ASSERT_NE(app->router().top(), nullptr);
    app->router().pop();
    pump();
    EXPECT_TRUE(shown("desktop-list-pane"));
    EXPECT_EQ(shell().pane()->tab(), 0);
    // Comparing addresses shows that this is the same list widget and not an equal one made after
    // the return.
    EXPECT_EQ(&shell().pane()->content().chats().list(), &list);
    EXPECT_EQ(list.get_vadjustment()->get_value(), 40);
}

// A shell made in a frame already laid out (as after the start's splash)
// has its two panes with its first page, which is built once, in them.
TEST_P(ListView, AShellInALaidOutFrameHasItsPanesAtOnce) {
    start();
    ASSERT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }));
    // An unknown location lies outside the shell, so the shell is dropped while the window keeps
    // its size. That gives the laid-out frame the next shell is made in.
    app->router().go("/nowhere");
    pump();
    ASSERT_EQ(app->shell(), nullptr);
    app->router().go("/");
    // There is no pump between go and these checks: the shell must know its two panes as it is
    // made, not after a later layout.
    ASSERT_NE(app->shell(), nullptr);
    EXPECT_TRUE(shell().scope().twoPane);
    EXPECT_NE(shell().pane(), nullptr);
    const std::string home = app->pages().topKey();
    EXPECT_TRUE(home.ends_with(":two-pane")) << home;
    ASSERT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }));
    EXPECT_TRUE(shown("desktop-list-pane"));
    // The key is still the one read right after go, so the first page was not replaced while the
    // rows were loading.
    EXPECT_EQ(app->pages().topKey(), home);
}

TEST_P(ListView, LocationsSelectAndTheKeyboardWalksTheRows) {
    // The count is shared by the whole program, so the test compares with the value at its start
    // and not with zero.
    const int attached = features::KeyboardNavigation::attachCount();
    start();
    EXPECT_EQ(features::KeyboardNavigation::attachCount(), attached + 1);
    ASSERT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }));
    // Alt+Down with nothing open opens the first row's newest thread.
    key(GDK_KEY_Down, false, true);
    // The first row is the "build" session, whose newest thread is s1.
    EXPECT_EQ(app->location(), "/c/s1");
    EXPECT_EQ(app->router().pages().size(), 2u);  // "/" then the chat
    // The chat screen's composer took the hand-off as it opened.
    EXPECT_EQ(features::ComposerFocusHandoff::pending(), std::nullopt);
    EXPECT_TRUE(shown("desktop-list-pane"));
    auto* tile = dynamic_cast<conversations::ConversationTile*>(find("chat-group:session:build"));
    ASSERT_NE(tile, nullptr);
    // The row carries the selection for its threads: s1 is open and the tile of the whole group is
    // marked.
    EXPECT_TRUE(tile->selected());
    // The location shown already: nothing happens.
    const auto before = app->router().top()->key;
    // An unchanged key on the top page shows that no second page for s1 was pushed.
    async::detach(features::openChatRoute(app->router(), true, routing::ChatRoute{"s1"}));
    pump();
    EXPECT_EQ(app->router().top()->key, before);

    // An older thread of the last row opens that row's newest; its newest
    // goes nowhere.
    app->router().go("/c/a%2Fb");
    pump();
    ASSERT_EQ(app->routeName(), "ChatRoute");
    ASSERT_NE(app->shell(), nullptr);
    EXPECT_EQ(shell().scope().selected, "a/b");
    key(GDK_KEY_Down, false, true);
    EXPECT_EQ(app->location(), "/c/a%2Fb");
    // b3 is the third thread in bob.example's row. Alt+Up goes to the row above and opens its
    // newest thread, s1, and does not stop at b2: the keys walk rows, not threads.
    app->router().go("/c/b3");
    pump();
    key(GDK_KEY_Up, false, true);
    EXPECT_EQ(app->location(), "/c/s1");

    // Broken ids select nothing and the window stays usable.
    // (The router itself refuses "%zz": its error page stands outside the shell.)
    for (const char* bad : {"/c/%zz", "/c/%C3", "/c/"}) {
        app->router().go(bad);
        pump();
        if (app->shell() != nullptr) {
            EXPECT_EQ(shell().scope().selected, std::nullopt) << bad;
        }
    }
    // Once more without the condition: this location must reach the chat route inside a shell, so
    // that the check for an empty selection cannot be passed over.
    app->router().go("/c/%C3");
    pump();
    EXPECT_EQ(app->routeName(), "ChatRoute");
    ASSERT_NE(app->shell(), nullptr);
    EXPECT_EQ(shell().scope().selected, std::nullopt);
    app->router().go("/");
    pump();
    // With nothing selected the walk starts at the first row again, which shows that the broken
    // ids left no trace.
    key(GDK_KEY_Down, false, true);
    EXPECT_EQ(app->location(), "/c/s1");

    // The agents tab walks agent rows only; events walk nothing.
    app->router().go("/");
    pump();
    key(GDK_KEY_2, true, false);
    EXPECT_EQ(shell().pane()->tab(), 1);
    auto* segment = dynamic_cast<Gtk::ToggleButton*>(find("desktop-list-switch-1"));
    ASSERT_NE(segment, nullptr);
    EXPECT_TRUE(segment->get_active());
    // One row with both threads of the session: the row, not the thread, is the unit here as well.
    EXPECT_EQ(shell().controller().rows(), (features::DesktopRows{{"s1", "s2"}}));
    key(GDK_KEY_3, true, false);
    // The third tab has no rows to walk, so the location stays where it was.
    key(GDK_KEY_Down, false, true);
    EXPECT_EQ(app->location(), "/");

    // The shortcut sheet, search; leaving the signed-in pages ends the shell.
    key(GDK_KEY_slash, true, false);
    bool sheet = false;
    // The sheet is a window of its own, so it is looked for among all toplevels and not inside the
    // test's window. It is hidden again so that it does not stay open for the steps that follow.
    for (Gtk::Window* t : Gtk::Window::list_toplevels())
        if (t->get_visible() && ui::findByName(*t, "desktop-shortcut-sheet") != nullptr) {
            sheet = true;
            t->hide();
        }
    EXPECT_TRUE(sheet);
    key(GDK_KEY_f, true, false);
    EXPECT_EQ(app->location(), "/search");
    EXPECT_FALSE(shown("desktop-list-pane"));
    app->router().go("/nowhere");
    pump();
    EXPECT_EQ(app->shell(), nullptr);
    // Back at the starting count: the shell that went away has detached its keyboard navigation. A
    // leftover one would make the count grow with each new shell.
    EXPECT_EQ(features::KeyboardNavigation::attachCount(), attached);
}

TEST_P(ListView, AFirstLoadThatCannotReachTheHostOffersTryAgain) {
    // The handler holds this by reference, so changing it later switches the running host from
    // refusing to answering.
    bool up = false;
    host.on("GET", "/v1/chat/conversations", [&](const test::HandlerRequest& r) {
        // The connection is closed without any reply, so the app sees an unreachable host and not
        // an error status.
        if (!up) return test::Reply::close();
        jsonkit::Value page = jsonkit::Value::array();
        const std::string* offset = r.request.param("offset");
        // The list is read in pages. All rows go out for offset 0 or none, and any later offset
        // gets an empty array, so the same rows are not handed out twice.
        if (offset == nullptr || *offset == "0")
            for (const auto& conv : fake.conversations)
                page.push_back(conv);
        return test::Reply::json(200, page);
    });
    start();
    ASSERT_TRUE(waitFor([&] { return shown("chat-list-failure"); }, 15000));
    auto* text = dynamic_cast<Gtk::Label*>(find("chat-list-failure-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->get_text()), "Couldn't reach your velmarin.");
    EXPECT_TRUE(shown("chat-list-failure-offline"));
    EXPECT_TRUE(shown("chat-list-check-connection"));
    report("HomeRoute-unreachable");
    // Set before the click, because the click may send its request at once.
    up = true;
    dynamic_cast<Gtk::Button*>(find("chat-list-retry"))->clicked();
    EXPECT_TRUE(waitFor([&] { return shown("chat-group:session:build"); }, 15000));
}

TEST_P(ListView, SearchOverTheEncryptedStore) {
    // All messages belong to b1, whose title "Trip" is what the result rows must show in place of
    // the id.
    auto message = [](std::string id, models::ChatRole role, std::vector<models::Block> blocks) {
        models::ChatMessage m;
        m.id = std::move(id);
        m.conversationId = "b1";
        m.role = role;
        m.blocks = std::move(blocks);
        return m;
    };
    // Stored before the app starts, so the search finds them from its first query. m2 begins with
    // an empty text block, so its match and its preview come from the code block; m3 holds a
    // divider and no text to match.
    async::waitFor(db->upsertAll(
        {message("m1", models::ChatRole::user, {textBlock("pack the rope")}),
         message("m2", models::ChatRole::assistant, {textBlock(""), codeBlock("rope --length 60")}),
         message("m3", models::ChatRole::system, {models::DividerBlock{}})},
        "ann.example"));
    start();
    async::detach(app->router().pushAny("/search"));
    pump();
    ASSERT_TRUE(shown("search-screen"));
    auto* field = dynamic_cast<Gtk::Entry*>(find("search-field"));
    ASSERT_NE(field, nullptr);
    // Waits for the named body, since results arrive some time after the text is set.
    auto body = [&](const std::string& name) { return waitFor([&] { return shown(name); }); };
    auto* prompt = dynamic_cast<Gtk::Label*>(find("search-prompt"));
    EXPECT_EQ(std::string(prompt->get_text()),
              en() ? "Search your messages" : "Durchsuche deine Nachrichten");
    EXPECT_EQ(field->get_placeholder_text(),
              en() ? "Search messages..." : "Nachrichten durchsuchen...");
    // Blanks are trimmed to an empty query, so the prompt stays and there is nothing to clear.
    field->set_text("   ");
    pump();
    EXPECT_TRUE(shown("search-prompt"));
    EXPECT_FALSE(shown("search-clear"));

    // The blanks around the word must not keep it from matching.
    field->set_text(" rope ");
    ASSERT_TRUE(body("search-results"));
    EXPECT_TRUE(shown("search-clear"));
    auto* results = find("search-results");
    // Each row: the sender's face, the preview, the conversation's title (not
    // its id); a stop for the keyboard, read as one item.
    std::map<std::string, std::string> previews;  // preview -> second line
    int rows = 0;
    ui::forEachDescendant(*results, [&](Gtk::Widget& w) {
        const std::string name = w.get_name();
        // The parts of a row share the prefix of the row's own name, so they are filtered out here
        // and only the rows are counted.
        if (!name.starts_with("search-result-") || name.starts_with("search-result-icon") ||
            name == "search-result-preview" || name == "search-result-conversation" ||
            name == "search-result-avatar")
            return;
        ++rows;
        EXPECT_TRUE(w.get_can_focus()) << name;
        EXPECT_NE(ui::findByName(w, "search-result-avatar"), nullptr) << name;
        auto* preview = dynamic_cast<Gtk::Label*>(ui::findByName(w, "search-result-preview"));
        auto* where = dynamic_cast<Gtk::Label*>(ui::findByName(w, "search-result-conversation"));
        // Inside a lambda a failed ASSERT leaves the lambda and not the test; it keeps the two
        // pointers from being used when null.
        ASSERT_TRUE(preview && where) << name;
        previews[preview->get_text()] = where->get_text();
        const char* spoken = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
        // A screen reader gets preview and title as one name, for example "pack the rope, Trip". A
        // missing name is compared as an empty string, since a null pointer cannot become one.
        EXPECT_EQ(std::string(spoken ? spoken : ""), preview->get_text() + ", Trip");
    });
    // Counted apart from the map, in which two rows with the same preview would fall together and
    // a duplicate would go unseen.
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(previews, (std::map<std::string, std::string>{{"pack the rope", "Trip"},
                                                            {"rope --length 60", "Trip"}}));
    report("SearchRoute-results");

    // Hostile queries leave the search working.
    for (const char* hostile : {"\"", "-rope", "AND", "x:"}) {
        // A quote, a minus, AND and a colon can mean something in the syntax of a full-text query.
        // Either body will do, as long as the search comes to an end; the ordinary queries below
        // show that it still answers.
        field->set_text(hostile);
        EXPECT_TRUE(body("search-empty") || body("search-results")) << hostile;
    }
    field->set_text("nothing-like-it");
    ASSERT_TRUE(body("search-empty"));
    EXPECT_EQ(std::string(dynamic_cast<Gtk::Label*>(find("search-empty"))->get_text()),
              en() ? "No results" : "Keine Ergebnisse");
    field->set_text("rope");
    ASSERT_TRUE(body("search-results"));
    // Clearing must empty the query as well as the field: the prompt comes back and the button
    // goes.
    dynamic_cast<Gtk::Button*>(find("search-clear"))->clicked();
    pump();
    EXPECT_TRUE(shown("search-prompt"));
    EXPECT_FALSE(shown("search-clear"));
}

TEST_P(ListView, TheOneDeviceNudgeShowsUntilDismissedAndStaysDismissed) {
    // Adds one enrollment to the host's answer; the id serves as the label too. Only the device
    // class differs between the two calls below.
    const auto listed = [&](const char* id, const char* deviceClass) {
        jsonkit::Value e = jsonkit::Value::object();
        e["id"] = id;
        e["device_label"] = id;
        e["role"] = "human_held";
        e["key_custody"] = "client_held";
        e["transport_profile"] = "internet";
        e["created_at"] = "2026-01-01T00:00:00Z";
        e["device_class"] = deviceClass;
        fake.enrollments.push_back(e);
    };
    listed("laptop", "human");
    // The agent's device does not count: with two enrollments but one human device the nudge must
    // still show.
    listed("helper", "agent");
    // Counts the requests the host has had so far, anew at each call, so a test can wait for one
    // more.
    const auto listings = [&] { return host.requests("GET", "/v1/endpoints/enrollments").size(); };
    start();
    ASSERT_TRUE(waitFor([&] { return shown("one-device-nudge"); }));
    EXPECT_EQ(features::viewtest::textOf(window, "one-device-nudge-title"),
              en() ? "One device can’t recover itself"
                   : "Ein Gerät allein kann sich nicht wiederherstellen");
    EXPECT_EQ(features::viewtest::textOf(window, "one-device-nudge-dismiss"),
              en() ? "Dismiss" : "Ausblenden");
    EXPECT_EQ(features::viewtest::textOf(window, "one-device-nudge-add"),
              en() ? "Add a device" : "Gerät hinzufügen");
    // The list asks for the enrollments again once it is on screen.
    EXPECT_TRUE(waitFor([&] { return listings() >= 2; }));
    report("OneDeviceNudge");

    dynamic_cast<Gtk::Button*>(find("one-device-nudge-dismiss"))->clicked();
    // The nudge must be gone from the tree, not just hidden, which is why find() is used and not
    // shown().
    ASSERT_TRUE(waitFor([&] { return find("one-device-nudge") == nullptr; }));
    // The dismissal is kept in the keyring under the account's address. The write may end after
    // the widget is gone, so the read is repeated until it gives "true".
    EXPECT_TRUE(waitFor([&] {
        return async::waitFor(stores.keyring->read(
                   "velmarin_one_device_nudge_dismissed.ann.example")) == "true";
    }));

    // A new list over the same keyring, reloaded: still dismissed.
    app.reset();
    pump();
    // Drops the value the container still holds, so that the dismissal must come back from the
    // keyring. Without this the check would pass on memory alone.
    c->invalidate(providers::oneDeviceNudgeDismissedProvider("ann.example"));
    // Taken before the new start. Waiting for a request beyond this number makes sure the
    // enrollments were asked for again; otherwise the nudge could be missing merely because
    // nothing had loaded.
    const auto seen = listings();
    start();
    EXPECT_TRUE(waitFor([&] { return listings() > seen; }));
    pump();
    // Shows that the list itself is on screen, so the missing nudge is not the result of a missing
    // page.
    EXPECT_TRUE(shown("conversation-list-pane"));
    EXPECT_EQ(find("one-device-nudge"), nullptr);
}

// Each test of the fixture runs once per language; GetParam() is the code that en() and start()
// read.
INSTANTIATE_TEST_SUITE_P(Languages, ListView, ::testing::Values("en", "de"));

// ---- the tile itself --------------------------------------------------------

TEST(ConversationTileView, UnreadBadgeAndThreadPill) {
    features::viewtest::lightTheme();
    const l10n::AppLocalizations en(l10n::Language::en);
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    window.add(column);
    const auto now = async::WallTime(std::chrono::seconds(1773144000));
    // The two tiles differ in their unread count and number of threads. The count also goes into
    // the key, giving "conversation:x0" and "conversation:x1".
    auto spec = [](int64_t unread, std::size_t threads) {
        conversations::TileSpec s;
        s.key = "conversation:x" + std::to_string(unread);
        s.conversation.id = "x";
        s.conversation.targetVelmarin = "bob.example";
        s.conversation.unreadCount = unread;
        s.conversation.updatedAt = models::DateTime::fromUnixMicros(1773144000LL * 1'000'000);
        s.title = "Bob";
        s.subtitle = "hello";
        s.badge = "ann.example";
        s.threadCount = threads;
        return s;
    };
    int taps = 0, menus = 0;
    conversations::RowGestures gestures;
    gestures.onTap = [&] { ++taps; };
    gestures.onSecondaryTap = [&](double, double) { ++menus; };
    // These are the values on both sides of each limit: 0 unread and 1 thread show neither badge
    // nor pill, while 1 unread and 2 threads show both.
    auto* quiet = Gtk::manage(new conversations::ConversationTile(en, spec(0, 1), now, gestures));
    auto* busy = Gtk::manage(new conversations::ConversationTile(en, spec(1, 2), now, gestures));
    column.pack_start(*quiet, false, false);
    column.pack_start(*busy, false, false);
    window.show_all();
    pump();
    EXPECT_EQ(ui::findByName(*quiet, "tile-unread"), nullptr);
    EXPECT_EQ(ui::findByName(*quiet, "tile-threads"), nullptr);
    EXPECT_TRUE(ui::findByName(*quiet, "tile-time")->get_style_context()->has_class("vm-muted"));
    EXPECT_EQ(features::viewtest::textOf(*busy, "tile-unread"), "1");
    EXPECT_EQ(features::viewtest::textOf(*busy, "tile-threads"), "2 threads");
    EXPECT_EQ(features::viewtest::textOf(*busy, "tile-badge"), "ann.example");
    // Unread messages also change the colour of the time, from muted on the quiet tile to the
    // accent here.
    EXPECT_TRUE(ui::findByName(*busy, "tile-time")->get_style_context()->has_class("vm-accent"));
    // The event goes straight to the dispatcher and needs only its type and button. Button 3 opens
    // the menu and button 1 is the tap; one event is used for both.
    GdkEventButton press{};
    press.type = GDK_BUTTON_RELEASE;
    press.button = 3;
    EXPECT_TRUE(conversations::dispatchRowRelease(gestures, press));
    press.button = 1;
    EXPECT_TRUE(conversations::dispatchRowRelease(gestures, press));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(menus, 1);
    conversations::RowGestures inert;
    // With no handler set the result is false, which in GTK tells the caller that the event was
    // not handled and may go on to other widgets.
    EXPECT_FALSE(conversations::dispatchRowRelease(inert, press));
    features::viewtest::saveShot(window, "conversation-tiles");
}

// Selecting a row draws its bar and moves nothing: the avatar and the title
// stand where they stood, clear of the row's left edge.
TEST(ConversationTileView, SelectingARowMovesNoneOfItsContent) {
    features::viewtest::lightTheme();
    const l10n::AppLocalizations en(l10n::Language::en);
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    window.add(column);
    // 340 is the width the list pane has in the two-pane window; -1 leaves the height to the
    // content.
    window.set_default_size(340, -1);
    const auto now = async::WallTime(std::chrono::seconds(1773144000));
    std::vector<conversations::ConversationTile*> tiles;
    // Two tiles that differ in the selection and the key, stacked in one column so that both get
    // the same width.
    for (bool selected : {false, true}) {
        conversations::TileSpec s;
        s.key = selected ? "conversation:on" : "conversation:off";
        s.conversation.id = s.key;
        s.conversation.targetVelmarin = "bob.example";
        s.title = "Bob";
        s.selected = selected;
        tiles.push_back(Gtk::manage(new conversations::ConversationTile(en, s, now, {})));
        column.pack_start(*tiles.back(), false, false);
    }
    window.show_all();
    features::viewtest::pump();
    // The left edge of a part, measured from its own tile. It has a meaning only after layout, so
    // it is read after the pump above.
    auto leftOf = [](Gtk::Widget& tile, const char* name) {
        int x = 0, y = 0;
        ui::findByName(tile, name)->translate_coordinates(tile, 0, 0, x, y);
        return x;
    };
    for (const char* part : {"tile-avatar", "tile-title"}) {
        EXPECT_EQ(leftOf(*tiles[0], part), leftOf(*tiles[1], part)) << part;
        // At least 12 pixels stay free at the left, also in the row that is not selected, so the
        // bar appears in space that was there before.
        EXPECT_GE(leftOf(*tiles[0], part), 12) << part;
    }
    features::viewtest::saveShot(window, "conversation-tiles-selected");
}

// ---- the title and the refused banners ---------------------------------------

TEST(ListBannersView, TitleAndRefusedBannersFollowTheStatus) {
    features::viewtest::lightTheme();
    auto clock =
        std::make_shared<async::FakeClock>(async::WallTime(std::chrono::seconds(1773144000)));
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    // Declared before the container, whose override holds it by reference, so it is destroyed
    // after the container.
    async::StreamController<providers::ConnectionStatus> status(true);
    auto c = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        providers::secureStorageProvider.overrideWithValue(
            std::static_pointer_cast<keyring::KeyValueStore>(store)),
        startup::appClockProvider.overrideWithValue(std::static_pointer_cast<async::Clock>(clock)),
        providers::connectionStatusProvider.overrideWith(
            [&status](state::Ref&) { return status.stream(); }),
    });
    // Reading the notifier starts the pairing state, and the loop then runs until that has settled
    // on the empty store. The states set by hand below thus come after the first load.
    c->read(providers::chatPairingProvider.notifier());
    async::runUntilIdle();
    conversations::ListContext context;
    context.providers = c;
    context.clock = clock;
    std::vector<std::string> pushed;
    context.push = [&](const std::string& l) { pushed.push_back(l); };

    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    window.add(column);
    auto* title = Gtk::manage(new conversations::ConnectionTitle(context, "Velmarin Chat"));
    auto* banner = Gtk::manage(new conversations::SessionRefusedBanner(context));
    column.pack_start(*title, false, false);
    column.pack_start(*banner, false, false);
    window.show_all();
    pump();
    auto visible = [&](const std::string& name) {
        Gtk::Widget* w = ui::findByName(window, name);
        return w != nullptr && w->get_is_drawable();
    };
    // Unpaired: the title alone, inert.
    EXPECT_FALSE(visible("connection-status"));
    EXPECT_FALSE(title->opensDiagnostics());

    models::Session session;
    session.enrollmentId = "e1";
    session.token = "tok";
    session.velmarin = "ann.example";
    session.operatorBaseUrl = "not a url";
    // Puts the signed-in state in directly, without any pairing exchange with a host.
    auto signIn = [&] {
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{session}));
        pump();
    };
    signIn();
    status.add(providers::ConnectionStatus::offline);
    pump();
    EXPECT_EQ(features::viewtest::textOf(window, "connection-status"), "Offline");
    EXPECT_TRUE(
        ui::findByName(window, "connection-dot")->get_style_context()->has_class("vm-dot-error"));
    // The title leads to the diagnostics while offline and is inert again once connected.
    EXPECT_TRUE(title->opensDiagnostics());
    status.add(providers::ConnectionStatus::connected);
    pump();
    EXPECT_EQ(features::viewtest::textOf(window, "connection-status"), "Connected");
    EXPECT_FALSE(title->opensDiagnostics());
    EXPECT_FALSE(visible("session-refused-banner"));

    // Signed out: exactly 30 days away is not idle, a second more is.
    const auto lastSeen = [&](int64_t secondsBack) {
        async::waitFor(
            store->write(providers::clientEventLastSeenKey("e1"),
                         models::DateTime::fromUnixMicros((1773144000LL - secondsBack) * 1'000'000)
                             .toIso8601()));
        c->invalidate(providers::sessionLastSeenProvider("e1"));
        status.add(providers::ConnectionStatus::connected);
        pump();
        status.add(providers::ConnectionStatus::signedOut);
        pump();
        pump();
    };
    // 30 days are 30 * 86,400 = 2,592,000 seconds. At the limit the ordinary banner offers to pair
    // again; one second later the idle banner takes over and offers the other device.
    lastSeen(2'592'000);
    EXPECT_TRUE(visible("session-refused-banner"));
    EXPECT_EQ(features::viewtest::textOf(window, "session-refused-action"), "Pair again");
    lastSeen(2'592'001);
    ASSERT_TRUE(visible("idle-signed-out-banner"));
    EXPECT_EQ(features::viewtest::textOf(window, "idle-signed-out-action"),
              "Ask your other device");
    features::viewtest::saveShot(window, "idle-signed-out-banner");
    // The operator address does not parse: the session goes, nothing is kept.
    dynamic_cast<Gtk::Button*>(ui::findByName(window, "idle-signed-out-action"))->clicked();
    pump();
    pump();
    EXPECT_EQ(c->read(providers::idleSignedOutProvider), std::nullopt);
}

TEST(ListBannersView, NoRootWarningForAnOperatorHeldSession) {
    // The missing root is fixed to one account for the whole test, so whether the warning shows
    // depends on the session's key custody alone.
    auto c = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        providers::secureStorageProvider.overrideWithValue(
            std::make_shared<keyring::MemoryKeyValueStore>()),
        providers::mlsRootMissingProvider.overrideWith(
            [](state::Ref&) { return std::optional<std::string>("ann.example"); }),
    });
    c->read(providers::chatPairingProvider.notifier());
    async::runUntilIdle();
    conversations::ListContext context;
    context.providers = c;
    context.clock = std::make_shared<async::FakeClock>();
    Gtk::Window window;
    auto* warning = Gtk::manage(new conversations::RootMissingWarning(context));
    window.add(*warning);
    window.show_all();
    pump();
    // Not signed in: the warning shows.
    EXPECT_NE(ui::findByName(window, "mls-root-missing-banner"), nullptr);
    models::Session session;
    session.enrollmentId = "e1";
    session.velmarin = "ann.example";
    // With keys held by the operator the warning must go, although the provider still reports a
    // missing root.
    session.keyCustody = models::kOperatorHeld;
    c->read(providers::chatPairingProvider.notifier())
        ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{session}));
    pump();
    EXPECT_EQ(ui::findByName(window, "mls-root-missing-banner"), nullptr);
    // The same widget must show the warning again, so it follows each change of the session and
    // does not decide once when it is built.
    session.keyCustody = models::kClientHeld;
    c->read(providers::chatPairingProvider.notifier())
        ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{session}));
    pump();
    EXPECT_NE(ui::findByName(window, "mls-root-missing-banner"), nullptr);
}

// A card's tint is CSS: German numbers ("0,50") would make GTK refuse it and
// the AGENTS tab fail while it is built.
TEST(EntityCardView, BuildsItsTintUnderACommaLocale) {
    // Lives until the end of the test, so the card is built while numbers are written with a
    // comma. Where the locale is not installed the test is skipped, as it would prove nothing.
    test::CommaDecimalLocale german;
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    conversations::EntityCardSpec spec;
    spec.identity = "agent:helper";
    spec.title = "Helper";
    std::unique_ptr<conversations::EntityCard> card;
    // The card is built inside the macro, so an exception from its constructor fails the test
    // here. No container takes it over, so the unique_ptr owns it.
    ASSERT_NO_THROW(card = std::make_unique<conversations::EntityCard>(
                        theme::VelmarinTokens::light(), spec, conversations::RowGestures{}));
    EXPECT_NE(ui::findByName(*card, "card-title"), nullptr);
}

namespace {
// The times shown are local: make local time UTC before anything reads it.
const velmarin::test::ProgramStep utc(velmarin::test::ProgramStage::beforeToolkit, [] {
    // A registered step and not a plain constant, so that it runs at a fixed stage ahead of the
    // toolkit. The rows' times depend on it: 10:00 UTC must read "10:00".
    setenv("TZ", "UTC", 1);
    tzset();
});
}  // namespace
