// The message actions on the real chat screen over the operator host on
// loopback: an operator-held thread shows the reply disabled with its
// reason and R does nothing; the report entry files a report of that
// message.
#include <gtest/gtest.h>

#include "app/features/chat/chat_screen_view.h"
#include "app/features/chat/message_actions_view.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/theme/theme_css.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using namespace providers;
using namespace providers::testing;
using test::HostApiFake;
namespace vt = velmarin::shells::test;

// The page is declared last and so is destroyed before the frame and the window that show it. The
// frame's clock comes from ChatWorld, whose members are built earlier.
struct ActionsScreenTest : ChatWorld {
    Gtk::Window window;
    ui::ViewHost frame{clock};
    std::unique_ptr<ChatRoutePage> page;

    ActionsScreenTest() {
        auto list = overrides();
        // Put at the front so that it wins over a later override of the same provider. The thread
        // is then read through the plain repository.
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 720);
        window.add(frame);
        fake.conversations = {HostApiFake::conversation("c1", "ada.example")};
        fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "Hello there"),
                               HostApiFake::message("m2", "c1", 2, "Second line")};
    }
    ~ActionsScreenTest() override {
        // The frame must let go of the page before the page is destroyed. A test that never called
        // open has no page to remove.
        if (page) frame.remove();
        page.reset();
    }
    void open() {
        ChatScreenDeps deps;
        // The page keeps the container; the world owns it.
        deps.providers = std::shared_ptr<state::ProviderContainer>(
            container.get(), [](state::ProviderContainer*) {});
        // The frame also shows the page's sheets, which is where the test looks for the report.
        deps.host = &frame;
        page = std::make_unique<ChatRoutePage>(deps, "c1", false);
        frame.setContent(*page);
        window.show_all();
        // GTK work runs only when pumped, so each check pumps first. The screen may not exist yet,
        // and the state is looked at only once it does.
        until(
            [&] {
                vt::pump();
                return page->chatScreen() && stateOf().load == ThreadLoad::loaded;
            },
            "loaded");
        // Lets the widget work that follows the load run before a test looks for rows.
        vt::pump();
    }
    // Finds the row by the message's place in the thread's order, which is also its index in the
    // list. Null means that the message is not in the thread, that its row has no widget at the
    // moment, or that the row has no actions.
    MessageActions* actionsOf(const std::string& id) {
        MessageListView& thread = page->chatScreen()->thread();
        const auto order = thread.order();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i] != id) continue;
            Gtk::Widget* row = thread.list().rowWidget(i);
            return row ? dynamic_cast<MessageActions*>(ui::findByName(*row, "message-actions"))
                       : nullptr;
        }
        return nullptr;
    }
};

TEST_F(ActionsScreenTest, OperatorHeldReplyIsDisabledAndReportNamesTheMessage) {
    open();
    MessageActions* a = actionsOf("m1");
    ASSERT_NE(a, nullptr);
    // The key is sent to the window, so the actions need the focus for R to reach them.
    a->grab_focus();
    vt::pump();
    vt::pressKey(window, GDK_KEY_r);
    vt::pump();
    EXPECT_EQ(stateOf().replyTarget, nullptr);

    a->openMenu();
    ASSERT_TRUE(a->menuOpen());
    // The entry stays in the menu, insensitive and with its reason below, instead of being left
    // out.
    auto* reply = dynamic_cast<Gtk::MenuItem*>(ui::findByName(*a->menu(), "menu-reply"));
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->get_sensitive());
    EXPECT_EQ(features::viewtest::textOf(*a->menu(), "menu-reply-reason"),
              "Replies aren't available in this conversation yet");
    auto* report = dynamic_cast<Gtk::MenuItem*>(ui::findByName(*a->menu(), "menu-report"));
    ASSERT_NE(report, nullptr);
    report->activate();
    vt::pump();
    ASSERT_NE(frame.sheet(), nullptr);
    EXPECT_EQ(frame.sheet()->get_name(), "report-sheet");
    dynamic_cast<Gtk::RadioButton*>(ui::findByName(*frame.sheet(), "report-reason-spam"))
        ->set_active(true);
    // Turned off so that the test covers the report alone, without the block that can go with it.
    dynamic_cast<Gtk::CheckButton*>(ui::findByName(*frame.sheet(), "report-block-too"))
        ->set_active(false);
    dynamic_cast<Gtk::Button*>(ui::findByName(*frame.sheet(), "report-send"))->clicked();
    // Waits for both ends: the host has the report and the sheet has closed by itself.
    until(
        [&] {
            vt::pump();
            return !fake.reports.empty() && frame.sheet() == nullptr;
        },
        "report filed");
    ASSERT_EQ(fake.reports.size(), 1u);
    // The searched pieces have no space after the colon, so they rely on the compact form of the
    // written JSON. The name is the conversation's counterparty, and the id has to be m1 although
    // the thread also holds m2.
    const std::string body = jsonkit::write(fake.reports[0]);
    EXPECT_NE(body.find(R"("velmarin":"ada.example")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("message_id":"m1")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("reason":"spam")"), std::string::npos) << body;
}

}  // namespace
}  // namespace velmarin::chat
