// The chat route's page and the chat screen in a real GTK window over the
// operator host on loopback: the page's choice, the app bar, the error
// banner's "Retry" reloading from the host, the palette key, a home's
// footer and the thread.
#include <gtest/gtest.h>

#include "app/features/chat/chat_screen_view.h"
#include "app/features/chat/message_actions_view.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "tests/support/src/loopback_area_kit.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using namespace providers;
using namespace providers::testing;
using jsonkit::Value;
using test::HostApiFake;
namespace vt = velmarin::shells::test;
namespace ft = velmarin::features::viewtest;

// The widget name is all that sets one page apart from another, because shown() and label() look
// widgets up by name.
std::unique_ptr<Gtk::Widget> namedPage(const std::string& name) {
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    page->set_name(name);
    return page;
}

// Members go in reverse order of declaration, so the page is freed before the frame and window,
// and all three before the base class's container, which the page reads through shared().
struct ChatScreenTest : ChatWorld {
    Gtk::Window window;
    ui::ViewHost frame{clock};
    std::unique_ptr<ChatRoutePage> page;

    ChatScreenTest() {
        // The container is built anew here with the world's own repository behind
        // plainChatRepositoryProvider. A test that needs more overrides has to repeat these lines,
        // as the epoch test does, because the list is moved into the container and cannot be
        // extended later.
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 720);
        window.add(frame);
        // The fake is filled before any page exists, so the first load finds it. m1 holds an
        // unclosed tag and an entity, which is not valid Pango markup, so the row has to treat
        // message text as plain text. m2 has the higher sequence number and is the newer one.
        fake.conversations = {HostApiFake::conversation("c1", "ada.example")};
        fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "Hello <b>&amp;"),
                               HostApiFake::message("m2", "c1", 2, "Second line")};
    }
    // The frame is only lent the page by reference, so the page is taken out of it before being
    // freed. The check covers tests that have already removed their page and the one that drives a
    // ChatScreen without any route page.
    ~ChatScreenTest() override {
        if (page) frame.remove();
        page.reset();
    }
    // The deleter does nothing, so dropping the last shared pointer cannot free what the fixture's
    // unique_ptr owns. The pointer goes stale when `container` is replaced, so a test that swaps
    // the container must do it before open().
    std::shared_ptr<state::ProviderContainer> shared() {
        // The page keeps the container; the world owns it.
        return std::shared_ptr<state::ProviderContainer>(container.get(),
                                                         [](state::ProviderContainer*) {});
    }
    // Takes the conversation id the route would carry. Messages and conversations the page should
    // find must be in the fake already. With `dark`, both the tokens given to the page and the
    // installed style sheet change; the constructor puts the light sheet back for the next test.
    void open(const std::string& id, bool write = false, bool dark = false) {
        ChatScreenDeps deps;
        deps.providers = shared();
        deps.host = &frame;
        if (dark) {
            deps.tokens = theme::VelmarinTokens::dark();
            ui::installScreenCss(theme::velmarinTheme(deps.tokens, true));
        }
        // The request and group screens are the application's; here two
        // named empty pages show which one the page chose.
        ChatRouteScreens screens;
        screens.requestScreen = [](const models::Conversation&) {
            return namedPage("message-request-screen");
        };
        screens.groupScreen = [](const std::string&) { return namedPage("group-thread-screen"); };
        // The new page is built before the assignment frees the old one, so tests that open twice
        // reset `page` first and never have two pages alive on one frame.
        page = std::make_unique<ChatRoutePage>(deps, id, write, std::move(screens));
        frame.setContent(*page);
        window.show_all();
        vt::pump();
    }
    // Each try pumps GTK before it asks, so a condition about widgets sees them after pending work
    // has run. `done` may be called many times and should only look, not act.
    void settle(const std::function<bool()>& done, const char* what) {
        until(
            [&] {
                vt::pump();
                return done();
            },
            what);
    }
    // Counts from the start of the test, since the host belongs to the fixture. Expectations on it
    // are therefore totals, not differences.
    std::size_t listReads() { return host.requests("GET", "/v1/chat/conversations").size(); }
    // A missing widget, or one that is not a label, gives a text naming it, so a failed comparison
    // says what was absent instead of crashing. get_text() returns the text with any parsed markup
    // stripped, so tags that appear in the result were shown literally.
    std::string label(const std::string& name) {
        auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(window, name));
        return l ? l->get_text().raw() : "<missing " + name + ">";
    }
    bool shown(const std::string& name) { return ft::shown(window, name); }
};

// No conversation in the fake has the id "zz", so the page must ask the host once more before it
// gives up on it.
TEST_F(ChatScreenTest, RoutePageWaitsRefreshesOnceThenSaysNotAvailable) {
    open("zz");
    settle([&] { return page->shown() == ChatRouteView::notAvailable; }, "not available");
    EXPECT_EQ(listReads(), 2u);  // the first load and one refresh
    EXPECT_EQ(label("chat-not-available-text"),
              "That conversation is not available on this device.");
    // A later rebuild of the list never refreshes again.
    auto notifier = container->read(conversationsProvider.notifier());
    // This explicit refresh is the third read. If the page answered the rebuilt list with a
    // refresh of its own, the count after the pump would be 4.
    async::waitFor(notifier->refresh());
    vt::pump();
    EXPECT_EQ(listReads(), 3u);
    EXPECT_EQ(page->shown(), ChatRouteView::notAvailable);
}

TEST_F(ChatScreenTest, RoutePageOpensRequestGroupAndDeclinedScreens) {
    Value pending = HostApiFake::conversation("p1", "bob.example");
    // The request state alone sends p1 to the request screen, and the counterparty kind alone
    // sends g1 to the group screen; the other fields are the fake's defaults.
    pending["request_state"] = "pending";
    Value group = HostApiFake::conversation("g1", "group.local");
    group["counterparty_kind"] = "group";
    // Both are added before the first open(), because the second page shares the container and
    // with it whatever list has been loaded by then.
    fake.conversations.push_back(pending);
    fake.conversations.push_back(group);
    open("p1");
    settle([&] { return page->shown() == ChatRouteView::requestScreen; }, "request");
    EXPECT_TRUE(shown("message-request-screen"));
    page.reset();
    open("g1");
    settle([&] { return page->shown() == ChatRouteView::groupScreen; }, "group");
    EXPECT_TRUE(shown("group-thread-screen"));
}

TEST_F(ChatScreenTest, ScreenShowsTitleThreadAndPaletteKey) {
    open("c1");
    // The screen and the thread state come about separately, so both are awaited; chatScreen() is
    // null until the page has chosen the chat screen.
    settle([&] { return page->chatScreen() && stateOf().load == ThreadLoad::loaded; }, "loaded");
    vt::pump();
    EXPECT_EQ(label("chat-title"), "ada.example");
    // The app bar keeps its own height; the thread takes the rest.
    EXPECT_LT(ui::findByName(window, "chat-app-bar")->get_allocated_height(), 80);
    EXPECT_TRUE(shown("message-list"));
    // order() runs from newest to oldest, so the message with sequence 2 comes first.
    EXPECT_EQ(page->chatScreen()->thread().order().front(), "m2");
    EXPECT_FALSE(shown("chat-error-banner"));
    EXPECT_FALSE(shown("chat-epoch-banner"));
    // Ctrl+K and Meta+K toggle the palette; K alone does nothing.
    vt::pressKey(window, GDK_KEY_k, GDK_CONTROL_MASK);
    // The pump lets the key reach its handler before the provider is read. The two presses share
    // one flag: the first sets it, the second clears it.
    vt::pump();
    EXPECT_TRUE(container->read(commandPaletteVisibleProvider));
    vt::pressKey(window, GDK_KEY_k, GDK_META_MASK);
    vt::pump();
    EXPECT_FALSE(container->read(commandPaletteVisibleProvider));
    ft::saveShot(window, "ChatScreen-thread-light");
    // The second page is opened on the same container with the dark theme, so only the screen is
    // awaited, not another load.
    frame.remove();
    page.reset();
    open("c1", false, true);
    settle([&] { return page->chatScreen() != nullptr; }, "dark");
    vt::pump();
    // Nothing failed and no epoch set holds it: both banners stay hidden.
    EXPECT_FALSE(shown("chat-error-banner"));
    EXPECT_FALSE(shown("chat-epoch-banner"));
    ft::saveShot(window, "ChatScreen-thread-dark");
}

// The loaded page is written to the store after the frame that shows it,
// not before; a screen that goes before it is drawn still writes it.
TEST_F(ChatScreenTest, TheLoadedPageIsStoredOnceTheScreenHasDrawnIt) {
    // Blocks on the database read and gives the number of stored messages, which lets the
    // conditions below poll it.
    auto stored = [&](const std::string& id) { return async::waitFor(db->getMessages(id)).size(); };
    fake.conversations.push_back(HostApiFake::conversation("c2", "bob.example"));
    fake.messages["c2"] = {HostApiFake::message("n1", "c2", 1, "Left before drawn")};
    ChatScreenDeps deps;
    deps.providers = shared();
    deps.host = &frame;
    models::Conversation conversation;
    conversation.id = "c1";
    conversation.targetVelmarin = "ada.example";
    // The screen is built directly, without the route page and without show_all(), so it can load
    // its thread while nothing of it has been drawn. The conversation record is filled by hand
    // because no list lookup happens here.
    auto screen = std::make_unique<ChatScreen>(deps, conversation);
    frame.setContent(*screen);
    settle([&] { return stateOf().load == ThreadLoad::loaded; }, "loaded");
    // That something does not happen cannot be awaited, so several rounds give a premature write
    // the chance to land before the count is checked.
    for (int i = 0; i < 5; ++i)
        vt::pump();
    EXPECT_EQ(stored("c1"), 0u) << "stored before the screen was drawn";
    // Showing the window leads to the first frame, and only then may m1 and m2 reach the store.
    // The write is asynchronous, so it is polled for.
    window.show_all();
    settle([&] { return stored("c1") == 2u; }, "stored after the first frame");
    frame.remove();
    screen.reset();

    conversation.id = "c2";
    conversation.targetVelmarin = "bob.example";
    // The window is hidden again so that the second screen loads without ever being drawn.
    window.hide();
    screen = std::make_unique<ChatScreen>(deps, conversation);
    frame.setContent(*screen);
    settle([&] { return stateOf("c2").load == ThreadLoad::loaded; }, "second loaded");
    vt::pump();
    EXPECT_EQ(stored("c2"), 0u);
    // The screen goes while its one loaded message is still unwritten. The message has to be
    // stored all the same, or it would be lost with the screen.
    frame.remove();
    screen.reset();
    settle([&] { return stored("c2") == 1u; }, "stored as the undrawn screen went");
}

TEST_F(ChatScreenTest, LoadFailureShowsTheBannerAndRetryReloads) {
    // Set before open(), so that the very first load of the thread fails.
    host.on("GET", "/v1/chat/conversations/:id/messages",
            test::errorReply(500, "internal", "down"));
    open("c1");
    settle([&] { return page->chatScreen() && stateOf().load == ThreadLoad::failed; }, "failed");
    vt::pump();
    EXPECT_TRUE(shown("chat-error-banner"));
    EXPECT_EQ(label("chat-error-text"), "Couldn't load this conversation.");
    EXPECT_TRUE(shown("chat-error-retry"));
    // A failed load also leaves no messages to show, so the empty panel must depend on the load
    // state and not just on an empty list; otherwise it would tell the user that the conversation
    // has none.
    EXPECT_FALSE(shown("empty-thread-panel"));
    ft::saveShot(window, "ChatScreen-banner-loadFailed");
    // Counted after the failed load, so only a request caused by the button can exceed it. The
    // wait ends at that request, whatever the host answers.
    const std::size_t before = host.requests("GET", "/v1/chat/conversations/:id/messages").size();
    auto* retry = dynamic_cast<Gtk::Button*>(ui::findByName(window, "chat-error-retry"));
    ASSERT_NE(retry, nullptr);
    retry->clicked();
    settle(
        [&] { return host.requests("GET", "/v1/chat/conversations/:id/messages").size() > before; },
        "reloaded");
}

TEST_F(ChatScreenTest, EpochBannersFollowTheSets) {
    // These stand in for the two sources of conversation ids, so the test decides when each set
    // changes.
    async::StreamController<std::set<std::string>> rejoin(true), catching(true);
    auto list = overrides();
    list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
    list.push_back(
        rejoinRequestedProvider.overrideWith([&rejoin](state::Ref&) { return rejoin.stream(); }));
    list.push_back(reestablishmentNeededProvider.overrideWith(
        [&catching](state::Ref&) { return catching.stream(); }));
    // Replaced before open(), because shared() hands the page a plain pointer to whichever
    // container is current.
    container = std::make_unique<state::ProviderContainer>(std::move(list));
    open("c1");
    settle([&] { return page->chatScreen() != nullptr; }, "screen");
    EXPECT_FALSE(shown("chat-epoch-banner"));
    catching.add({"c1"});
    settle([&] { return shown("chat-epoch-banner"); }, "catching up");
    EXPECT_EQ(label("chat-epoch-text"),
              "Catching up with this conversation’s encryption… new "
              "messages will appear once it has.");
    // In both sets: only the rejoin banner.
    rejoin.add({"c1", "c2"});
    // rfind with position 0 is a "starts with" test. The catching-up set still holds c1 here, so
    // the change of text shows that the rejoin set takes precedence.
    settle([&] { return label("chat-epoch-text").rfind("Waiting", 0) == 0; }, "rejoin");
    ft::saveShot(window, "ChatScreen-banner-rejoin");
    // c2 stays in the rejoin set, so it is not empty. The banner must go because this screen's own
    // id, c1, has left both sets.
    rejoin.add({"c2"});
    catching.add({});
    settle([&] { return !shown("chat-epoch-banner"); }, "gone");
}

TEST_F(ChatScreenTest, ConversationMenuOnlyForDeletableOnes) {
    open("c1");  // no kind: not deletable
    settle([&] { return page->chatScreen() != nullptr; }, "screen");
    // The menu button is not built at all for such a conversation, which is stricter than being
    // hidden.
    EXPECT_EQ(ui::findByName(window, "chat-menu"), nullptr);
    frame.remove();
    page.reset();
    Value peer = HostApiFake::conversation("v1", "bob.example");
    peer["counterparty_kind"] = "velmarin";
    // v1 joins the fake after the first page has loaded the list, so the new page can find it only
    // through another read from the host.
    fake.conversations.push_back(peer);
    open("v1");
    settle([&] { return page->chatScreen() != nullptr; }, "peer");
    ASSERT_TRUE(shown("chat-menu"));
    auto* remove = dynamic_cast<Gtk::Button*>(ui::findByName(window, "chat-menu-delete"));
    ASSERT_NE(remove, nullptr);
    // clicked() emits the signal directly, so the menu need not be opened first.
    remove->clicked();
    Gtk::Widget* cancel = nullptr;
    // The question is a window of its own and not inside `window`, so all visible toplevels are
    // searched. The assignment within the condition keeps the button found for the click below.
    settle(
        [&] {
            for (Gtk::Window* t : Gtk::Window::list_toplevels())
                if (t->get_visible() && (cancel = ui::findByName(*t, "delete-dialog-cancel")))
                    return true;
            return false;
        },
        "delete question");
    dynamic_cast<Gtk::Button*>(cancel)->clicked();
    vt::pump();
    // Cancel must leave the host untouched, so not a single DELETE may have been sent.
    EXPECT_TRUE(host.requests("DELETE", "/v1/chat/conversations/v1").empty());
    EXPECT_NE(page->chatScreen(), nullptr);  // not deleted: the screen stays
}

TEST_F(ChatScreenTest, HomeHasTheFooterAndEmptyPanel) {
    Value home = HostApiFake::conversation("h1", "hub.example");
    home["counterparty_kind"] = "home";
    // The tags are part of the title. They come back unchanged from label(), which shows that the
    // app bar does not parse the title as markup.
    home["title"] = "<b>Kitchen</b>";
    fake.conversations.push_back(home);
    open("h1");
    settle([&] { return page->chatScreen() && stateOf("h1").load == ThreadLoad::loaded; },
           "loaded");
    vt::pump();
    // A home has the footer in place of the composer, so both are checked. The fake holds no
    // messages for h1, so the thread loads successfully but empty, and the panel appears.
    EXPECT_TRUE(shown("chat-publish-only-footer"));
    EXPECT_FALSE(shown("composer-field"));
    EXPECT_EQ(label("chat-title"), "<b>Kitchen</b>");
    EXPECT_EQ(label("chat-status-line"), "Your operator can read this chat");
    EXPECT_TRUE(shown("empty-thread-panel"));
    ft::saveShot(window, "ChatScreen-empty-home");
}

// The message actions on the real screen: an operator-held thread shows the
// reply disabled with its reason and R does nothing; report files a report
// naming the message.
TEST_F(ChatScreenTest, MessageActionsReplyReasonAndReportOfTheMessage) {
    open("c1");
    settle([&] { return page->chatScreen() && stateOf().load == ThreadLoad::loaded; }, "loaded");
    vt::pump();
    MessageListView& thread = page->chatScreen()->thread();
    // Row indexes follow order(), which is m2, m1, so index 1 is the older message. The check on
    // order() keeps the later expectation on the message id honest.
    Gtk::Widget* row = thread.list().rowWidget(1);  // m1, under the newer m2
    ASSERT_EQ(thread.order()[1], "m1");
    auto* a =
        row ? dynamic_cast<MessageActions*>(ui::findByName(*row, "message-actions")) : nullptr;
    ASSERT_NE(a, nullptr);
    // A key goes to the focused widget first, so without this R would not reach the message's own
    // handler and the test would prove nothing.
    a->grab_focus();
    vt::pump();
    vt::pressKey(window, GDK_KEY_r);
    vt::pump();
    EXPECT_EQ(stateOf().replyTarget, nullptr);

    a->openMenu();
    ASSERT_TRUE(a->menuOpen());
    auto* reply = dynamic_cast<Gtk::MenuItem*>(ui::findByName(*a->menu(), "menu-reply"));
    ASSERT_NE(reply, nullptr);
    // The item stays in the menu but cannot be activated, and the reason stands beside it.
    EXPECT_FALSE(reply->get_sensitive());
    EXPECT_EQ(ft::textOf(*a->menu(), "menu-reply-reason"),
              "Replies aren't available in this conversation yet");
    auto* report = dynamic_cast<Gtk::MenuItem*>(ui::findByName(*a->menu(), "menu-report"));
    ASSERT_NE(report, nullptr);
    report->activate();
    vt::pump();
    // The sheet belongs to the frame, unlike the delete question, so it is fetched from there and
    // not from the toplevels.
    ASSERT_NE(frame.sheet(), nullptr);
    EXPECT_EQ(frame.sheet()->get_name(), "report-sheet");
    dynamic_cast<Gtk::RadioButton*>(ui::findByName(*frame.sheet(), "report-reason-spam"))
        ->set_active(true);
    // Set explicitly, so the test does not rest on the box's initial state.
    dynamic_cast<Gtk::CheckButton*>(ui::findByName(*frame.sheet(), "report-block-too"))
        ->set_active(false);
    dynamic_cast<Gtk::Button*>(ui::findByName(*frame.sheet(), "report-send"))->clicked();
    // The report reaching the host and the sheet closing are two events, and both are awaited
    // before anything is checked.
    settle([&] { return !fake.reports.empty() && frame.sheet() == nullptr; }, "report filed");
    ASSERT_EQ(fake.reports.size(), 1u);
    // Comparing pieces of the written JSON, each with key and value, leaves the order of the
    // fields open. The whole body is printed if a piece is missing.
    const std::string body = jsonkit::write(fake.reports[0]);
    EXPECT_NE(body.find(R"("velmarin":"ada.example")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("message_id":"m1")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("reason":"spam")"), std::string::npos) << body;
}

}  // namespace
}  // namespace velmarin::chat
