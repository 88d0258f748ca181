// The row actions, the agents tab, the new-conversation sheet and the
// another-velmarin dialog in the real root view under Xvfb: signed in with
// a device-held session against the loopback host, a second loopback host
// playing another personal host. Pictures in both languages go to the
// artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/data/account/account_repository.h"
#include "app/data/api/envelope_api.h"
#include "app/features/conversations/agents_tab.h"
#include "app/features/conversations/another_velmarin.h"
#include "app/features/conversations/conversation_actions_sheet.h"
#include "app/features/conversations/new_conversation_sheet.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/shell/conversation_list_pane.h"
#include "app/features/shell/desktop_two_pane.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/pointer_input.h"
#include "app/features/tests/signed_in_container.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/mention_providers.h"
#include "app/providers/preferences.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/mls/mls_group_directory.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "test_support/loopback_hosted.h"
#include "test_support/loopback_lanes.h"
#include "tests/support/src/loopback_area_kit.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace std::chrono_literals;
using features::viewtest::pump;
using test::HostApiFake;
using test::Reply;

namespace {

// Takes the fake host's stock conversation and overwrites single fields. The pairs in more are
// applied last, so they win over the kind and the time set before them.
jsonkit::Value row(const std::string& id, const std::string& to, const char* updated,
                   const char* kind = "velmarin",
                   std::initializer_list<std::pair<const char*, const char*>> more = {}) {
    auto c = HostApiFake::conversation(id, to);
    c["updated_at"] = updated;
    c["counterparty_kind"] = kind;
    for (const auto& [k, v] : more)
        c[k] = v;
    return c;
}

// Now: 2026-03-10 12:00 UTC.
class ActionsView : public ::testing::TestWithParam<std::string>,
                    protected features::viewtest::SignedInContainer {
protected:
    // Both fakes are installed on the host of the base class, which is constructed before these
    // members. The references let a test script sessions, enrollments or the pool before start().
    test::LanesFake& lanes = test::installLanes(host);
    test::HostedFake& hosted = test::installHosted(host);
    // Another personal host, for the reachability look-up.
    test::LoopbackHost other{test::LoopbackHost::Options{false, clock}};
    // Kept as a member because TearDown has to close it after the container that was given it is
    // gone.
    std::shared_ptr<data::AccountRepository> account =
        std::make_shared<data::AccountRepository>(stores.environment());
    std::shared_ptr<data::ClientHeldChatRepository> deviceHeld;
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;
    // Scripting: hides answered without a hidden time, the n-th delete refused.
    std::set<std::string> hideIgnored;
    // deleteRefused counts from 1: with 2, the second DELETE fails. Left at 0 it refuses none,
    // because deletes is raised before the two are compared.
    int deleteRefused = 0, deletes = 0;
    // Each PATCH the host got, in order of arrival, as the conversation id and whether it asked to
    // hide. The hide test compares the whole log, so the order is part of what is checked.
    std::vector<std::pair<std::string, bool>> hides;

    void SetUp() override {
        // The tests lean on these rows: bob.example has three conversations that share one row,
        // carol.example has a single one, ann.example is the signed-in user's own address, and s2
        // and s3 both name the session "gone". Changing an id, address or count here changes what
        // the menus, sheets and cards are expected to show.
        fake.conversations = {
            row("s1", "op.example", "2026-03-10T11:30:00Z", "agent",
                {{"agent_session_name", "build"}, {"title", "Fix the build"}}),
            row("b1", "bob.example", "2026-03-10T11:00:00Z", "velmarin", {{"title", "Trip"}}),
            row("b2", "bob.example", "2026-03-09T10:00:00Z"),
            row("b3", "bob.example", "2026-03-08T10:00:00Z"),
            row("c1", "carol.example", "2026-03-07T10:00:00Z"),
            row("n1", "ann.example", "2026-03-06T10:00:00Z"),
            row("h1", "hub.example", "2026-03-05T10:00:00Z", "home"),
            row("g1", "group.local", "2026-03-02T10:00:00Z", "group", {{"group_ref", "ref-g1"}}),
            row("s2", "op.example", "2026-03-04T10:00:00Z", "agent",
                {{"agent_session_name", "gone"}}),
            row("s3", "op.example", "2026-03-03T10:00:00Z", "agent",
                {{"agent_session_name", "gone"}}),
        };
        // Plays the host's side of hiding. With hidden true the answer carries hidden_at, which
        // tells the app that the host really hid it. For an id in hideIgnored the reply is still a
        // 200 but no hidden_at is added, like a host that does not know the field.
        host.on("PATCH", "/v1/chat/conversations/:id", [this](const test::HandlerRequest& r) {
            const std::string id = r.raw.at("id");
            // Compared with an optional holding true, so a body without a readable hidden flag
            // counts as a request to show the conversation again.
            const bool hidden =
                jsonkit::tolerantBool(test::bodyOf(r), "hidden") == std::optional<bool>(true);
            // Logged before the look-up, so a request for an unknown id, answered with 404, is in
            // the log too.
            hides.emplace_back(id, hidden);
            for (auto& conv : fake.conversations)
                if (jsonkit::optString(conv, "id") == id) {
                    jsonkit::Value answer = conv;
                    if (hidden && !hideIgnored.count(id))
                        answer["hidden_at"] = "2026-03-10T12:00:00Z";
                    return Reply::json(200, answer);
                }
            return test::errorReply(404, "not_found", "no such conversation");
        });
        // Counts the attempt first, so a refused delete is part of deletes as well. A refused one
        // leaves the fake's list as it was; an accepted one takes the conversation out, so that a
        // later read of the list no longer brings it back.
        host.on("DELETE", "/v1/chat/conversations/:id", [this](const test::HandlerRequest& r) {
            if (++deletes == deleteRefused)
                return test::errorReply(500, "internal", "the host could not delete it");
            const std::string id = r.raw.at("id");
            std::erase_if(fake.conversations, [&](const jsonkit::Value& v) {
                return jsonkit::optString(v, "id") == id;
            });
            return Reply::status(204);
        });

        const auto base = *net::Url::parse(host.baseUrl());
        data::ClientHeldChatRepository::Inputs in;
        in.db = db;
        // Hands the messages back unchanged in a future that is already complete, so delivery adds
        // no waiting to a test.
        in.deliver = [](std::vector<models::ChatMessage> m) {
            return async::Future<std::vector<models::ChatMessage>>::ready(std::move(m));
        };
        in.ownEnrollmentId = "e-own";
        in.envelopes = std::make_shared<data::EnvelopeApi>(base, std::string("tok"), clock);
        in.directory = std::make_shared<crypto::MlsGroupDirectory>(stores.keyring);
        in.plainRepository = repo;
        // One factory serves both sessions. It fails with MlsUnavailable, so the repository can be
        // built without a running engine; nothing in these tests may depend on encrypting or
        // decrypting a message.
        in.mls = in.selfMls = [] {
            return async::Future<data::ClientHeldChatRepository::Session>::failedWith(
                ffi::MlsUnavailable("engine not ready", ffi::MlsUnavailableKind::other));
        };
        in.ownVelmarin = "ann.example";
        in.store = stores.keyring;
        in.clock = clock;
        // A constant in place of a random number keeps anything derived from it the same in each
        // run.
        in.reconnectRandom = [] { return 0.5; };
        // The inputs are moved from here, so in must not be read below this line.
        deviceHeld = std::make_shared<data::ClientHeldChatRepository>(std::move(in));

        // The overrides have to be in place before signIn() and before the app reads a provider.
        // The look-up ignores the address it is asked for and returns the second host's URL, so a
        // check of any personal host lands on other, where the test can script the answer and
        // inspect the request.
        makeContainer(
            {
                providers::accountRepositoryProvider.overrideWithValue(account),
                conversations::velmarinLookupProvider.overrideWithValue(
                    std::make_shared<conversations::VelmarinLookup>(
                        clock, [this](const std::string&) { return other.baseUrl(); })),
            },
            deviceHeld);
        signIn();
        window.set_default_size(1000, 640);
        window.add(box);
    }
    // Separate from SetUp so that a test can first replace routes or fill the fakes, as with the
    // role in /v1/me. Bob's row being drawn is the sign that the conversations have been loaded
    // and laid out; the tests look up rows right after this.
    void start() {
        app = std::make_unique<features::VelmarinChatApp>(box, c, GetParam(),
                                                          features::ThemeMode::light);
        window.show_all();
        pump();
        ASSERT_TRUE(waitFor([&] { return shown("chat-group:velmarin:bob.example"); }));
    }
    // Takes things down from the user of a resource to the resource. Menus and dialogs go first,
    // then the app that reads the container, then the container that holds the repository, and
    // last the repository and the databases.
    void TearDown() override {
        closeMenus();
        // Dialogs and menus are toplevels of their own and are not children of window, so they are
        // hidden here one by one. One left open would be found by name in the next test, since
        // find() searches the visible toplevels.
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        app.reset();
        c.reset();
        // Lets work that was queued while the app and the container went away run before the
        // repository is closed.
        pump();
        deviceHeld->close();
        deviceHeld.reset();
        // Waits for the close to finish, and does so after the repository was closed, because the
        // repository was given this database.
        async::waitFor(db->close());
        async::waitFor(account->close());
    }

    bool en() const { return GetParam() == "en"; }
    // Expected strings come from the same localisation class as the app's, chosen by the test
    // parameter, so one test body covers both languages.
    const l10n::AppLocalizations texts() const {
        return l10n::AppLocalizations(en() ? l10n::Language::en : l10n::Language::de);
    }
    // Looks in the main window first and then in the other visible toplevels, where dialogs and
    // menus live. The first match wins even if it is hidden: when two tabs hold a row of the same
    // name, use findShown instead.
    Gtk::Widget* find(const std::string& name) {
        if (Gtk::Widget* w = ui::findByName(window, name)) return w;
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible())
                if (Gtk::Widget* w = ui::findByName(*t, name)) return w;
        return nullptr;
    }
    // Stricter than find(): the widget must also be visible and mapped, so one that sits in a
    // hidden tab does not count.
    bool shown(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->get_is_drawable();
    }
    // A missing widget, or one that is not a label, gives a marker with its name and not an empty
    // string. A check for "" can therefore pass only if the label exists and is really empty.
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        return "<no " + name + ">";
    }
    // The markers keep "no snack bar" and "a bar without a text" apart, so a failed comparison
    // tells which of the two it was.
    std::string snack() {
        Gtk::Widget* bar = app->host().snackBar();
        if (bar == nullptr) return "<none>";
        auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(*bar, "snack-bar-text"));
        return l ? std::string(l->get_text()) : "<no text>";
    }
    // clicked() emits the signal even on an insensitive button, so the test here makes it behave
    // like a real press, which would do nothing. Tests use this to show that a disabled entry
    // cannot be chosen.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    // Sends a button release at 8, 8 inside the widget with the button number changed to 3, the
    // secondary button.
    void rightClick(const std::string& name) {
        Gtk::Widget* w = find(name);
        ASSERT_NE(w, nullptr) << name;
        GdkEvent* e = shells::test::pointerEvent(GDK_BUTTON_RELEASE, *w, 8, 8);
        e->button.button = 3;
        // A menu at the pointer is placed by screen coordinates. These are worked out as the
        // origin of the widget's GDK window plus the event position, so an origin of 200 and an x
        // of 8 give 208.
        int ox = 0, oy = 0;
        w->get_window()->get_origin(ox, oy);
        e->button.x_root = ox + e->button.x;
        e->button.y_root = oy + e->button.y;
        shells::test::deliver(e);
    }
    // The ids of the open row menu's items, in order.
    std::vector<std::string> menuItems() {
        std::vector<std::string> out;
        // The items are named "row-menu-" plus their id and that prefix is 9 characters long, so
        // "row-menu-mute" becomes "mute". A name shorter than 9 characters would make substr
        // throw. With no menu open the result is empty.
        if (Gtk::Menu* menu = openMenu())
            for (Gtk::Widget* child : menu->get_children())
                out.push_back(std::string(child->get_name()).substr(9));
        return out;
    }
    // GTK puts a popup menu in a toplevel of its own. That toplevel can outlive the popup, so only
    // visible ones count and a closed menu gives null.
    Gtk::Menu* openMenu() {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t->get_visible())
                if (auto* m =
                        dynamic_cast<Gtk::Menu*>(ui::findByName(*t, "conversation-context-menu")))
                    return m;
        return nullptr;
    }
    // Activates the item through its menu shell with force_deactivate set to TRUE, so the menu
    // closes as it does after a click. Emitting the item's signal alone would leave it open.
    void choose(const std::string& id) {
        auto* item = dynamic_cast<Gtk::MenuItem*>(find("row-menu-" + id));
        ASSERT_NE(item, nullptr) << id;
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(item->get_parent()->gobj()),
                                     GTK_WIDGET(item->gobj()), TRUE);
        pump();
    }
    // Deactivating closes the menu without activating an item. Does nothing when no menu is open,
    // so TearDown can call it in any state.
    void closeMenus() {
        if (Gtk::Menu* m = openMenu()) m->deactivate();
        pump();
    }
    // Waits for the button because a dialog appears only after the action's asynchronous part has
    // run.
    void answerDialog(const std::string& button) {
        ASSERT_TRUE(waitFor([&] { return find(button) != nullptr; })) << button;
        click(button);
        pump();
    }
    // Picks the conversations behind one row from the visible list, in that list's order. Empty
    // while the provider has no value yet, so callers assert the size before they index into it.
    std::vector<models::Conversation> rowOf(const std::string& address) {
        std::vector<models::Conversation> out;
        const auto visible = c->read(providers::visibleConversationsProvider);
        if (const auto* rows = visible.valueOrNull())
            for (const auto& conv : *rows)
                if (conv.targetVelmarin == address) out.push_back(conv);
        return out;
    }
    // Reads the ids out of the app's own state and not from the widgets, so a test can tell b1
    // from b2 although both sit behind the same row.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        const auto v = c->read(providers::conversationsProvider);
        if (const auto* rows = v.valueOrNull())
            for (const auto& conv : *rows)
                ids.push_back(conv.id);
        return ids;
    }
    conversations::ActionsContext actions() {
        return conversations::actionsContextOf(app->listContext(), alive);
    }
    // Saves a picture under the name and the language, such as "row-menu-de", so the two runs of a
    // test do not overwrite each other. The first pump lets pending layout and drawing finish
    // before the picture is taken.
    void report(Gtk::Widget& what, const std::string& name) {
        pump();
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        features::ViewReport hook(dir.string());
        hook.pageShown(what, name + "-" + GetParam());
        pump();
    }
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

// Row names are made of the kind and a key. A person's row is keyed by address, the home row by
// its conversation id h1, and the group row by its group_ref, not by the id g1.
const char* kBob = "chat-group:velmarin:bob.example";
const char* kCarol = "chat-group:velmarin:carol.example";
const char* kHome = "chat-group:home:h1";
const char* kGroup = "chat-group:group:ref-g1";

}  // namespace

TEST_P(ActionsView, TheMenuKeyAndShiftF10OnAFocusedRowOpenTheSameMenuAsARightClick) {
    start();
    struct Key {
        guint keyval;
        GdkModifierType state;
    };
    for (const Key& k : {Key{GDK_KEY_Menu, GdkModifierType(0)}, Key{GDK_KEY_F10, GDK_SHIFT_MASK}}) {
        SCOPED_TRACE(k.keyval);
        Gtk::Widget* row = find(kBob);
        ASSERT_NE(row, nullptr);
        // Key events go to the window, which passes them to its focus widget. Without the focus on
        // the row the press would reach something else, hence the check that follows.
        row->grab_focus();
        ASSERT_TRUE(row->is_focus());
        shells::test::pressKey(window, k.keyval, k.state);
        ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; })) << "no row menu";
        EXPECT_EQ(menuItems(),
                  (std::vector<std::string>{"mute", "hide", "report", "delete", "block"}));
        // At the row, not somewhere else on the screen.
        int rx = 0, ry = 0, ox = 0, oy = 0, mx = 0, my = 0;
        // Works out where the row's middle is on the screen: its top inside the window, plus the
        // window's origin, plus half its height. A row at 100 with a height of 60, in a window at
        // 0, should have the menu's top at 130, with 2 pixels of play.
        row->translate_coordinates(window, 0, 0, rx, ry);
        window.get_window()->get_origin(ox, oy);
        openMenu()->get_toplevel()->get_window()->get_origin(mx, my);
        EXPECT_NEAR(my, oy + ry + row->get_allocated_height() / 2, 2);
        if (k.keyval == GDK_KEY_Menu) report(*openMenu()->get_toplevel(), "row-menu-by-key");
        closeMenus();
        // The old menu must be gone before the next key is tried, or openMenu() would find it and
        // the second key would pass without having opened anything.
        ASSERT_TRUE(waitFor([&] { return openMenu() == nullptr; }));
    }
    // Enter still opens the row.
    find(kBob)->grab_focus();
    shells::test::pressKey(window, GDK_KEY_Return);
    EXPECT_TRUE(waitFor([&] { return app->routeName() == "ChatRoute"; }));
}

TEST_P(ActionsView, ATouchLongPressOpensTheActionsSheetWhichTakesTheFocusAndEscapeCloses) {
    start();
    struct Row {
        const char* name;
        int tab;  // the list's tab that shows it
    };
    // A conversation tile of the chats tab and an entity card of the agents tab.
    for (const Row& r : {Row{kBob, 0}, Row{"chat-group:session:build", 1}}) {
        SCOPED_TRACE(r.name);
        // The tab is switched through the pane itself. Tab 0 holds the chats and tab 1 the agents.
        app->shell()->pane()->content().setTab(r.tab);
        // The chats tab keeps its own, hidden, row of the same name.
        ASSERT_TRUE(waitFor([&] { return features::viewtest::findShown(r.name) != nullptr; }));
        Gtk::Widget* row = features::viewtest::findShown(r.name);
        // Set inside the callback, while the finger is still down. This proves that the hold opens
        // the sheet and not the lift that follows it.
        bool opened = false;
        // The finger stays down until the press has been held long enough.
        features::viewtest::touchAndHold(
            *row, [&] { opened = waitFor([&] { return app->host().sheet() != nullptr; }, 3000); });
        ASSERT_TRUE(opened) << "no actions sheet";
        pump();
        // Read again after the lift, because the release of the same touch could land on the new
        // sheet or its surroundings and dismiss it.
        Gtk::Widget* sheet = app->host().sheet();
        ASSERT_NE(sheet, nullptr) << "the lift closed the sheet";
        EXPECT_NE(ui::findByName(*sheet, "row-sheet-mute"), nullptr);
        // The sheet holds the focus, so the keyboard reaches it at once.
        Gtk::Widget* focus = window.get_focus();
        ASSERT_NE(focus, nullptr);
        // Either the sheet itself or something inside it may hold the focus; both let the keyboard
        // work on it.
        EXPECT_TRUE(focus == sheet || focus->is_ancestor(*sheet)) << focus->get_name();
        if (r.tab == 0) report(window, "row-sheet-by-touch");
        // Nothing else ran: the row did not open its chat.
        EXPECT_EQ(app->location(), "/");
        shells::test::pressKey(window, GDK_KEY_Escape);
        EXPECT_TRUE(waitFor([&] { return app->host().sheet() == nullptr; })) << "Escape";
        EXPECT_EQ(app->location(), "/");
    }
}

TEST_P(ActionsView, TheRowMenuOffersTheTableAtThePointerAndDismissingRunsNothing) {
    start();
    rightClick(kBob);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    // Three conversations never offer assign.
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"mute", "hide", "report", "delete", "block"}));
    EXPECT_EQ(text("row-menu-delete-label"), texts().rowDelete());
    EXPECT_TRUE(find("row-menu-block-label")->get_style_context()->has_class("vm-danger"));
    report(*openMenu()->get_toplevel(), "row-menu");
    // Forgets the requests made so far, so that the check for PATCH below sees only what
    // dismissing the menu caused.
    host.clearRequests();
    closeMenus();
    EXPECT_TRUE(waitFor([&] { return openMenu() == nullptr; }));
    EXPECT_EQ(app->host().sheet(), nullptr);
    EXPECT_EQ(find("delete-conversation-dialog"), nullptr);
    EXPECT_TRUE(host.requests("PATCH", "/v1/chat/conversations/:id").empty());

    // Carol's row stands for a single conversation, so assign is offered here, unlike on Bob's row
    // with three. The home row further down keeps only mute and hide.
    rightClick(kCarol);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    EXPECT_EQ(menuItems(),
              (std::vector<std::string>{"mute", "hide", "assign", "report", "delete", "block"}));
    closeMenus();
    rightClick(kHome);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"mute", "hide"}));
    closeMenus();
    // A group has no one person behind it: "group.local" is nobody to report
    // or block.
    ASSERT_TRUE(waitFor([&] { return shown(kGroup); }));
    rightClick(kGroup);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    // Only the absence of report and block is checked, so the group's other entries may change
    // without breaking this test.
    const auto items = menuItems();
    EXPECT_EQ(std::count(items.begin(), items.end(), "report"), 0);
    EXPECT_EQ(std::count(items.begin(), items.end(), "block"), 0);
    closeMenus();
}

TEST_P(ActionsView, MutingForAnHourThenTurningBackOnLiftsEveryMuteOfTheRow) {
    start();
    rightClick(kCarol);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    choose("mute");
    // The number in the button's name is the length of the mute in seconds, here one hour.
    ASSERT_TRUE(waitFor([&] { return shown("mute-for-3600"); }));
    EXPECT_EQ(text("mute-sheet-title"), texts().muteSheetTitle("carol.example"));
    report(window, "mute-sheet");
    click("mute-for-3600");
    ASSERT_TRUE(waitFor([&] { return snack() == texts().snackMuted(); }));
    auto prefs = c->read(providers::notificationPrefsProvider.notifier());
    // 1773144000 seconds after the epoch is 2026-03-10 12:00 UTC, the moment the fixture treats as
    // now. The factor turns it into microseconds.
    const auto now = jsonkit::DateTime::fromUnixMicros(1773144000LL * 1'000'000);
    EXPECT_TRUE(async::waitFor(prefs->current()).isMuted("c1", now));

    rightClick(kCarol);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    // With c1 muted, the same place in the menu now offers to turn the notifications back on.
    EXPECT_EQ(menuItems().front(), "mute-off");
    closeMenus();

    // Bob's row: one of its conversations muted until tomorrow.
    async::waitFor(prefs->mute("b2", std::chrono::hours(24)));
    const std::vector<models::Conversation> bob = rowOf("bob.example");
    ASSERT_EQ(bob.size(), 3u);
    // A negative length makes a mute that ended a minute ago. It must not decide the time shown on
    // the sheet, yet turning the mutes off has to remove it as well.
    async::waitFor(prefs->mute("b3", std::chrono::seconds(-60)));
    // Opens the sheet directly with the three conversations. The call's future completes only with
    // the sheet, so it is detached and the test goes on to work the sheet.
    async::detach(conversations::showConversationActionsSheet(actions(), "bob.example", bob));
    ASSERT_TRUE(waitFor([&] { return shown("row-sheet-mute-off"); }));
    // One day of 86400 seconds after now, so 2026-03-11 12:00 UTC. That is the end of b2's mute,
    // the only one of the row still running.
    const auto tomorrow = jsonkit::DateTime::fromUnixMicros((1773144000LL + 86400) * 1'000'000);
    EXPECT_EQ(text("row-sheet-mute-off-subtitle"),
              conversations::mutedUntilText(texts(), tomorrow));
    EXPECT_NE(text("row-sheet-mute-off-subtitle").find(en() ? "Muted until " : "Stumm bis "),
              std::string::npos);
    report(window, "actions-sheet");
    click("row-sheet-mute-off");
    ASSERT_TRUE(waitFor([&] { return snack() == texts().snackUnmuted(); }));
    const auto after = async::waitFor(prefs->current());
    // Looks for the entries themselves and does not ask isMuted, which could not tell b3's expired
    // mute from a removed one.
    EXPECT_EQ(after.mutes.count("b2"), 0u);
    EXPECT_EQ(after.mutes.count("b3"), 0u);
}

TEST_P(ActionsView, HidingStopsWhereTheHostCannotAndUndoRestoresInHidingOrder) {
    start();
    // The row hides b1, then b2, then b3. b1 is hidden, b2 comes back without hidden_at, and the
    // run stops there, so b3 is never sent.
    hideIgnored = {"b2"};
    rightClick(kBob);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    choose("hide");
    ASSERT_TRUE(waitFor([&] { return snack() == texts().snackHideUnsupported(); }));
    // A run that stopped halfway offers no undo. b1 stays hidden, which the list check below
    // confirms.
    EXPECT_EQ(find("snack-bar-action"), nullptr);
    EXPECT_EQ(hides, (std::vector<std::pair<std::string, bool>>{{"b1", true}, {"b2", true}}));
    auto ids = listed();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "b1"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "b2"), 1);

    // Three hidden, then undone in the order hidden.
    hideIgnored.clear();
    // Brings b1 back so that the second part starts with three visible conversations. This sends a
    // PATCH too, so the log is cleared only afterwards.
    async::waitFor(c->read(providers::conversationsProvider.notifier())->unhide("b1"));
    hides.clear();
    ASSERT_TRUE(waitFor([&] { return shown(kBob); }));
    rightClick(kBob);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    choose("hide");
    ASSERT_TRUE(waitFor([&] { return snack() == texts().snackHidden(); }));
    // Ten minutes on the fake clock would run out any ordinary display time, so a bar that still
    // stands is not on a timer.
    clock->advance(std::chrono::minutes(10));
    pump();
    EXPECT_EQ(snack(), texts().snackHidden());  // it waits for the user
    report(window, "hidden-snack");
    click("snack-bar-action");
    // Three requests to hide and three to show again. Waiting for the sixth keeps the comparison
    // from seeing a half-finished undo.
    ASSERT_TRUE(waitFor([&] { return hides.size() == 6; }));
    EXPECT_EQ(hides, (std::vector<std::pair<std::string, bool>>{{"b1", true},
                                                                {"b2", true},
                                                                {"b3", true},
                                                                {"b1", false},
                                                                {"b2", false},
                                                                {"b3", false}}));
    ASSERT_TRUE(waitFor([&] { return shown(kBob); }));
}

TEST_P(ActionsView, DeleteAsksAndTellsHowFarItGotAndBlockAsksByName) {
    start();
    const std::vector<models::Conversation> bob = rowOf("bob.example");
    ASSERT_EQ(bob.size(), 3u);

    // Called without a row menu so that the test holds the future and can check its result: false
    // means that the conversations were not all deleted, here because the user cancelled.
    auto cancelled = conversations::confirmAndDeleteConversations(actions(), "Bob", bob);
    ASSERT_TRUE(waitFor([&] { return shown("delete-dialog-cancel"); }));
    EXPECT_EQ(text("delete-dialog-body"), texts().deleteDialogBody("Bob"));
    report(*find("delete-conversation-dialog")->get_toplevel(), "delete-dialog");
    answerDialog("delete-dialog-cancel");
    ASSERT_TRUE(waitFor([&] { return cancelled.isReady(); }));
    EXPECT_FALSE(async::waitFor(cancelled));
    EXPECT_EQ(deletes, 0);

    // Cancelling sent nothing, so the count still stands at 0. b1 is delete 1 and goes through, b2
    // is delete 2 and is refused, and b3 is not tried. That gives two requests and the message "1
    // of 3" in the app's words.
    deleteRefused = 2;
    auto refused = conversations::confirmAndDeleteConversations(actions(), "Bob", bob);
    answerDialog("delete-dialog-confirm");
    ASSERT_TRUE(waitFor([&] { return refused.isReady(); }));
    EXPECT_FALSE(async::waitFor(refused));
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(snack(), texts().snackDeletePartly("1", "3"));
    auto ids = listed();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "b1"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "b2"), 1);

    // The first refused: nothing was changed.
    deletes = 0;
    // The count starts again at 0, so the very first delete is refused. bob[1] is b2, which
    // survived the run above. With nothing deleted the message is the plain failure and not the
    // partial one.
    deleteRefused = 1;
    auto first = conversations::confirmAndDeleteConversations(actions(), "Bob", {bob[1]});
    answerDialog("delete-dialog-confirm");
    ASSERT_TRUE(waitFor([&] { return first.isReady(); }));
    EXPECT_EQ(snack(), texts().snackDeleteFailed());

    rightClick(kCarol);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    choose("block");
    ASSERT_TRUE(waitFor([&] { return shown("block-dialog-confirm"); }));
    // The question with the name in it is the title of the dialog's window, so the toplevel is
    // needed and not the widget found by name.
    auto* dialog = dynamic_cast<Gtk::Window*>(find("block-dialog")->get_toplevel());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(std::string(dialog->get_title()), texts().blockDialogTitle("carol.example"));
    // Replaces the route just before confirming, so that the failure can only come from the block
    // itself.
    host.on("POST", "/v1/chat/blocks", test::errorReply(500, "internal", "no"));
    answerDialog("block-dialog-confirm");
    ASSERT_TRUE(waitFor([&] { return snack() == texts().snackBlockFailed(); }));
}

TEST_P(ActionsView, NewConversationOffersItsEntriesAndOpensWhatWasChosen) {
    // Routes are set before start() because the app reads the role while it comes up. A member is
    // not offered the entry for another personal host.
    host.on("GET", "/v1/me",
            Reply::json(200, jsonkit::parse(R"({"id":"u2","role":"member"})").value()));
    // A request that never gets an answer holds the operator's entry in its waiting state for as
    // long as the test needs it.
    host.on("GET", "/v1/chat/agents/:name", Reply::hang());
    start();
    ASSERT_TRUE(waitFor([&] { return c->read(providers::meProvider).hasValue(); }));
    async::detach(conversations::showNewConversationSheet(actions()));
    ASSERT_TRUE(waitFor([&] { return shown("new-conversation-myself"); }));
    EXPECT_EQ(find("anotherVelmarinTile"), nullptr);  // a member
    EXPECT_EQ(text("new-conversation-myself-subtitle"), "ann.example");
    // The operator cannot be chosen while its descriptor is unknown.
    EXPECT_EQ(text("new-conversation-operator-subtitle"), "…");
    EXPECT_FALSE(find("new-conversation-operator")->is_sensitive());
    // One entry per contact, the own address left out.
    EXPECT_EQ(text("new-conversation-contact-0-title"), "bob.example");
    EXPECT_EQ(text("new-conversation-contact-0-initial"), "B");
    // Bob's three conversations make one contact and ann.example is the user's own address, so two
    // entries remain: bob.example at 0 and carol.example at 1. The agent, home and group rows give
    // no contact.
    EXPECT_EQ(text("new-conversation-contact-1-title"), "carol.example");
    EXPECT_EQ(find("new-conversation-contact-2"), nullptr);
    // The entry is insensitive, so click() presses nothing and the sheet has to stay open.
    click("new-conversation-operator");
    EXPECT_NE(app->host().sheet(), nullptr);
    report(window, "new-conversation");

    click("new-conversation-myself");
    ASSERT_TRUE(waitFor([&] { return app->location().starts_with("/c/"); }));
    // Writing to oneself opens the conversation without the write flag that the operator's new
    // thread carries further down.
    EXPECT_EQ(app->location().find("write"), std::string::npos);
    app->router().go("/");
    pump();

    // The sheet is opened anew after this. The entry is drawn first and becomes sensitive only
    // when the descriptor has arrived, so the two are awaited one after the other.
    host.on("GET", "/v1/chat/agents/:name",
            Reply::json(200, jsonkit::parse(R"({"id":"operator"})").value()));
    async::detach(conversations::showNewConversationSheet(actions()));
    ASSERT_TRUE(waitFor([&] { return shown("new-conversation-operator"); }));
    ASSERT_TRUE(waitFor([&] { return find("new-conversation-operator")->is_sensitive(); }));
    EXPECT_EQ(text("new-conversation-operator-subtitle"), texts().newConversationNewThread());
    click("new-conversation-operator");
    ASSERT_TRUE(waitFor([&] { return app->location().find("write=true") != std::string::npos; }));
    app->router().go("/");
    pump();

    host.on("POST", "/v1/chat/conversations/velmarin/:address",
            test::errorReply(403, "forbidden", "not allowed"));
    async::detach(conversations::showNewConversationSheet(actions()));
    ASSERT_TRUE(waitFor([&] { return shown("new-conversation-contact-1"); }));
    click("new-conversation-contact-1");
    // The message is built with an empty reason and used as a prefix, so the test does not depend
    // on how the host's refusal is worded.
    ASSERT_TRUE(waitFor([&] { return snack().starts_with(texts().newConversationFailed("")); }));
    EXPECT_EQ(app->location(), "/");
}

TEST_P(ActionsView, AnotherVelmarinIsCheckedBeforeItsConversationOpens) {
    host.on("GET", "/v1/me",
            Reply::json(200, jsonkit::parse(R"({"id":"u1","role":"owner"})").value()));
    start();
    ASSERT_TRUE(waitFor([&] { return c->read(providers::meProvider).hasValue(); }));
    async::detach(conversations::showNewConversationSheet(actions()));
    ASSERT_TRUE(waitFor([&] { return shown("anotherVelmarinTile"); }));
    click("anotherVelmarinTile");
    ASSERT_TRUE(waitFor([&] { return shown("anotherVelmarinField"); }));
    // Types an address and presses the start button. The pump in between lets the dialog react to
    // the changed text before it is submitted.
    auto submit = [&](const std::string& typed) {
        auto* field = dynamic_cast<Gtk::Entry*>(find("anotherVelmarinField"));
        ASSERT_NE(field, nullptr);
        field->set_text(typed);
        pump();
        click("anotherVelmarinStart");
    };
    // The address the look-up is expected to ask for, in lower case and without scheme, port or
    // path.
    const std::string path = "/v1/endpoints/velmarins/bob.example.org/root-key";
    // Differs from ann.example only in case, so the own address is recognised whatever the case.
    // This input and the one with a port are turned down before a request is made, which the empty
    // request log confirms.
    submit("ANN.Example");
    EXPECT_EQ(text("another-velmarin-error"), texts().anotherOwn());
    submit("bob.example.org:8443");
    EXPECT_EQ(text("another-velmarin-error"),
              texts().anotherInvalid(conversations::exampleShortName(),
                                     conversations::personalHostSuffix()));
    EXPECT_TRUE(other.requests().empty());

    other.on("GET", path, Reply::status(404));
    submit(" https://Bob.Example.org/x ");
    ASSERT_TRUE(waitFor([&] {
        return text("another-velmarin-error") == texts().anotherNoDevice("bob.example.org");
    }));
    report(*find("another-velmarin-dialog")->get_toplevel(), "another-velmarin");
    other.on("GET", path, Reply::status(500));
    submit("bob.example.org");
    ASSERT_TRUE(waitFor([&] {
        return text("another-velmarin-error") == texts().anotherUnreachable("bob.example.org");
    }));
    // A silent host: busy for 10 s, then unreachable.
    other.on("GET", path, Reply::hang());
    submit("bob.example.org");
    EXPECT_FALSE(find("anotherVelmarinStart")->is_sensitive());
    EXPECT_FALSE(find("anotherVelmarinField")->is_sensitive());
    // The error of the attempt before is cleared as soon as a new check starts. text() would
    // return its marker if the label were gone.
    EXPECT_EQ(text("another-velmarin-error"), "");
    // The 404, the 500 and this silent request make three. It has to have arrived before the clock
    // moves, so that the time is counted against a check that is really under way.
    ASSERT_TRUE(waitFor([&] { return other.requests().size() == 3; }));
    // Stops 0.1 s short of the limit, where the dialog must still be busy. The next step of 200 ms
    // brings the total to 10.1 s and past it.
    clock->advance(std::chrono::milliseconds(9900));
    pump();
    EXPECT_FALSE(find("anotherVelmarinStart")->is_sensitive());
    clock->advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitFor([&] {
        return text("another-velmarin-error") == texts().anotherUnreachable("bob.example.org");
    }));
    EXPECT_TRUE(find("anotherVelmarinStart")->is_sensitive());

    other.on("GET", path, Reply::status(200));
    submit("bob.example.org");
    // The dialog closes only after the other host has answered with success; the conversation is
    // then created on the user's own host, with the address in the request body.
    ASSERT_TRUE(waitFor([&] { return find("anotherVelmarinField") == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return app->location().find("write=true") != std::string::npos; }));
    const auto created = host.requests("POST", "/v1/chat/conversations");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].body.find("bob.example.org"), std::string::npos);
    // The other host belongs to someone else, so the session token must not be sent to it, in none
    // of the attempts above.
    for (const auto& r : other.requests())
        EXPECT_EQ(r.header("authorization"), nullptr);
}

namespace {

// A device without a class or without a suspension has no such field at all, so a null argument
// leaves the key out and does not write a JSON null.
jsonkit::Value enrollment(const char* id, const char* label, const char* cls,
                          const char* suspended = nullptr) {
    jsonkit::Value e = jsonkit::parse(R"({"role":"agent_held","key_custody":"device",
        "transport_profile":"default","created_at":"2026-03-01T00:00:00Z"})")
                           .value();
    e["id"] = id;
    e["device_label"] = label;
    if (cls) e["device_class"] = cls;
    if (suspended) e["suspended_at"] = suspended;
    return e;
}

// Tied to c1, Carol's conversation, since hers is the row whose menu offers assign. A different
// conversation would need a parameter.
jsonkit::Value assignment(const char* id, const char* enrollmentId, const char* state) {
    jsonkit::Value a = jsonkit::Value::object();
    a["id"] = id;
    a["conversation_id"] = "c1";
    a["enrollment_id"] = enrollmentId;
    a["state"] = state;
    return a;
}

}  // namespace

TEST_P(ActionsView, TheAgentsTabShowsItsSectionsAndReadsTheSessionsEveryThirtySeconds) {
    // build belongs to conversation s1, while docs has no conversation and shows its host as the
    // subtitle. No session is called gone, which is what makes s2 and s3 point at something
    // absent.
    lanes.agentSessions = jsonkit::parse(R"([
        {"name":"build","enrollment_id":"a1","device_label":"laptop","conversation_id":"s1"},
        {"name":"docs","enrollment_id":"a2","host":"h2"}])")
                              .value();
    hosted.pool = {test::HostedFake::poolMember("m1", "Healthy"),
                   test::HostedFake::poolMember("m2", "Unhealthy")};
    hosted.pool[0]["advertised_models"] = jsonkit::parse(R"(["a","b"])").value();
    hosted.pool[1]["advertised_models"] = jsonkit::parse(R"(["c"])").value();
    start();
    app->shell()->pane()->content().setTab(1);
    pump();
    ASSERT_TRUE(waitFor([&] { return shown("session-card:docs"); }));
    // Counts the reads by the requests the host has seen, so the test needs no access to the app's
    // timer.
    const auto reads = [&] { return host.requests("GET", "/v1/chat/agent-sessions").size(); };
    const std::size_t first = reads();
    EXPECT_GE(first, 1u);
    // Sections in order.
    auto top = [&](const std::string& name) {
        // Gives the widget's top edge in window coordinates, so cards from different containers
        // can be compared. A missing widget gives -1.
        int x = 0, y = 0;
        Gtk::Widget* w = find(name);
        if (w == nullptr) return -1;
        w->translate_coordinates(window, 0, 0, x, y);
        return y;
    };
    EXPECT_EQ(text("agents-header-agents"), texts().agentsHeaderAgents());
    EXPECT_LT(top("agents-header-agents"), top("agents-header-sessions"));
    EXPECT_LT(top("agents-header-sessions"), top("session-card:build"));
    EXPECT_LT(top("session-card:build"), top("session-card:docs"));
    // Two conversations naming one absent session give two cards.
    EXPECT_LT(top("session-card:docs"), top("session-card:gone:s2"));
    // Their names carry the conversation id as well, as the session name alone would be the same
    // for both. s2 was updated on 4 March and s3 on 3 March, and s2 comes first.
    EXPECT_LT(top("session-card:gone:s2"), top("session-card:gone:s3"));
    EXPECT_EQ(features::viewtest::textOf(*find("session-card:gone:s2"), "card-subtitle"),
              texts().sessionNotRunning("gone"));
    EXPECT_EQ(features::viewtest::textOf(*find("session-card:docs"), "card-subtitle"), "h2");
    report(window, "agents-tab");

    // Models: a healthy member opens the inference route for its first model.
    auto* agentsList = dynamic_cast<ui::LazyList*>(find("agents-list"));
    ASSERT_NE(agentsList, nullptr);
    // The models stand below the sessions, so the list is scrolled to its end before their cards
    // are expected on the screen.
    agentsList->get_vadjustment()->set_value(agentsList->get_vadjustment()->get_upper());
    ASSERT_TRUE(waitFor([&] { return shown("model-card:m2"); }));
    EXPECT_EQ(features::viewtest::textOf(*find("model-card:m1"), "card-subtitle"),
              texts().phaseHealthy() + " · a, b");
    // m2 is unhealthy, so a click on its card must not leave the page.
    shells::test::deliver(
        shells::test::pointerEvent(GDK_BUTTON_RELEASE, *find("model-card:m2"), 8, 8));
    EXPECT_EQ(app->location(), "/");
    // m1 advertises "a" and "b"; the route is made of the member's id and the first of them, hence
    // /inference/m1/a.
    shells::test::deliver(
        shells::test::pointerEvent(GDK_BUTTON_RELEASE, *find("model-card:m1"), 8, 8));
    ASSERT_TRUE(waitFor([&] { return app->location() == "/inference/m1/a"; }));
    app->router().go("/");
    pump();

    // Re-read every 30 s while shown.
    app->shell()->pane()->content().setTab(1);
    pump();
    // Taken after the tab was shown again, so a read caused by showing it is less likely to be
    // mistaken for the timed one. 31 seconds go just past the interval of 30.
    const std::size_t before = reads();
    clock->advance(std::chrono::seconds(31));
    ASSERT_TRUE(waitFor([&] { return reads() > before; }));
}

TEST_P(ActionsView, TheAssignmentSheetAssignsAndTakesBackAndShowsRefusals) {
    lanes.enrollments = jsonkit::Value::array();
    // Only e1 can appear on the sheet: e2 has no device class and e3 is an agent but suspended.
    lanes.enrollments.push_back(enrollment("e1", "Scout", "agent"));
    lanes.enrollments.push_back(enrollment("e2", "Phone", nullptr));
    lanes.enrollments.push_back(enrollment("e3", "Old", "agent", "2026-03-02T00:00:00Z"));
    // Both assignments belong to e1. The pending a2 comes after the active a1, so the row first
    // shows the pending state.
    lanes.assignments = {assignment("a1", "e1", "active"), assignment("a2", "e1", "pending_add")};
    start();
    rightClick(kCarol);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }));
    choose("assign");
    ASSERT_TRUE(waitFor([&] { return shown("agent-row-e1-action"); }));
    EXPECT_EQ(text("agent-assignment-title"), texts().assignmentTitle());
    EXPECT_EQ(find("agent-row-e2"), nullptr);
    EXPECT_EQ(find("agent-row-e3"), nullptr);  // suspended
    // The later of the two live assignments decides.
    EXPECT_EQ(text("agent-row-e1-subtitle"), texts().assignmentPendingNoGroup());
    report(window, "assignment-sheet");

    host.clearRequests();
    click("agent-row-e1-action");
    ASSERT_TRUE(waitFor([&] { return text("agent-row-e1-subtitle") == texts().assignmentLive(); }));
    // Taking back removes the assignment that decided the row, a2. a1 is still active, so the row
    // turns to live and does not become free at once.
    EXPECT_EQ(host.requests("DELETE", "/v1/chat/conversations/c1/agent-assignments/a2").size(), 1u);
    // The second press takes back a1. With no assignment left the button offers to assign again
    // and the subtitle disappears.
    click("agent-row-e1-action");
    ASSERT_TRUE(waitFor([&] {
        auto* b = dynamic_cast<Gtk::Button*>(find("agent-row-e1-action"));
        return b != nullptr && b->get_label() == texts().assignmentAssign();
    }));
    EXPECT_EQ(find("agent-row-e1-subtitle"), nullptr);

    host.on("POST", "/v1/chat/conversations/:conversation/agent-assignments",
            test::errorReply(409, "conflict", "already assigned elsewhere"));
    click("agent-row-e1-action");
    ASSERT_TRUE(
        waitFor([&] { return snack() == texts().assignmentFailed("already assigned elsewhere"); }));
    // The host's own words are shown in the snack bar, and exactly one request was made: a refusal
    // is not tried again.
    EXPECT_EQ(host.requests("POST", "/v1/chat/conversations/c1/agent-assignments").size(), 1u);
}

// Runs each test of the fixture once per language. The value is the app's language, selects the
// expected texts and ends the picture names.
INSTANTIATE_TEST_SUITE_P(Languages, ActionsView, ::testing::Values("en", "de"));

namespace {
// The times shown are local: make local time UTC before anything reads it.
const velmarin::test::ProgramStep utc(velmarin::test::ProgramStage::beforeToolkit, [] {
    // The last argument overwrites a TZ that is already set, and tzset() makes the C library take
    // the new value up. Texts such as the end of a mute then read the same on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
});
}  // namespace
