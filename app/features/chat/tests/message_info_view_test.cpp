// The message info page under Xvfb, opened through the router with an id
// that needs escaping, over the real chat state read from the loopback host:
// its rows, the technical section behind both switches, the raw message's
// copy, and the message leaving the loaded list while shown.
#include <gtest/gtest.h>

#include "app/features/root/velmarin_chat_app.h"
#include "app/features/tests/signed_in_container.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/preferences.h"
#include "app/routing/routes.h"

namespace velmarin::chat {
namespace {

using features::viewtest::pump;
using namespace std::chrono_literals;

// Runs the whole app on a signed-in container instead of building the page alone, so routing,
// loading and settings take part. Tests call open() first, then read the page through the small
// lookups by widget name.
class MessageInfoView : public ::testing::Test, protected features::viewtest::SignedInContainer {
protected:
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    void SetUp() override {
        // The message is put on the host before the container exists, so it is already there at
        // sign-in.
        seedBobsHello();
        makeContainer();
        signIn();
        window.set_default_size(560, 900);
        window.add(box);
        app = std::make_unique<features::VelmarinChatApp>(box, c, "en", features::ThemeMode::light);
        window.show_all();
        pump();
    }
    void TearDown() override {
        // The app was handed the container, so it goes first. The pump lets work queued by both
        // run out before the database is closed and that close is waited for.
        app.reset();
        c.reset();
        pump();
        async::waitFor(db->close());
    }

    void open() {
        // The slash and percent sign in the ids would break the path apart if location() did not
        // escape them.
        async::detach(app->router().pushAny(routing::MessageInfoRoute{"c/1", "m%2"}.location()),
                      "message info");
        // A lookup yields this "<missing ...>" text until the row is there, so the wait ends once
        // the page is built, not once the sender's name is known.
        ASSERT_TRUE(waitFor([&] { return value("from") != "<missing info-value-from>"; }));
    }
    // The page on top of the stack.
    Gtk::Widget& page() {
        // Lookups are limited to the top page, so equally named widgets on pages beneath are not
        // matched. With an empty stack the window stands in.
        Gtk::Widget* top = app->pages().top();
        return top ? *top : static_cast<Gtk::Widget&>(window);
    }
    std::string text(const std::string& name) { return features::viewtest::textOf(page(), name); }
    bool shown(const std::string& name) { return features::viewtest::shown(page(), name); }
    std::string value(const std::string& id) { return text("info-value-" + id); }
    std::string note(const std::string& id) { return text("info-note-" + id); }
    bool waitFor(const std::function<bool()>& done) {
        return test::spinUntil([&] {
            // Timers on the fake clock would never fire by themselves, so each turn moves it 50 ms
            // before GTK events are handled.
            clock->advance(50ms);
            pump();
            return done();
        });
    }
    // Waits for both settings to be stored before pumping, so the page is checked against the new
    // pair and not a half-changed one.
    void technical(bool dev, bool details) {
        async::waitFor(c->read(providers::devModeProvider.notifier())->setEnabled(dev));
        async::waitFor(
            c->read(providers::technicalDetailsProvider.notifier())->setEnabled(details));
        pump();
    }
};

TEST_F(MessageInfoView, ShowsTheFactsAndTheTechnicalSectionOnlyBehindBothSwitches) {
    open();
    EXPECT_EQ(text("app-bar-title"), "Message info");
    ASSERT_TRUE(waitFor([&] { return value("from") == "Bob"; })) << value("from");
    EXPECT_EQ(value("status"), "Sent");
    EXPECT_EQ(value("protection"), "End-to-end encrypted");
    EXPECT_EQ(note("protection"), "Only your devices and Bob's can read this message.");
    EXPECT_FALSE(shown("info-technical"));
    features::viewtest::saveShot(window, "MessageInfo-en");

    // Technical details without developer mode must not reveal the section.
    technical(false, true);
    EXPECT_FALSE(shown("info-technical"));
    technical(true, true);
    ASSERT_TRUE(waitFor([&] { return shown("info-technical"); }));
    // Both ids come back unescaped, exactly as they were before routing.
    EXPECT_EQ(value("id"), "m%2");
    EXPECT_EQ(value("conversation-id"), "c/1");
    EXPECT_EQ(value("seq"), "7");
    EXPECT_EQ(value("own-principal"), "p-ann");
    EXPECT_EQ(value("served-by"), "ClientHeldChatRepository");
    EXPECT_EQ(value("key-custody"), "client_held");
    const std::string raw = text("info-raw-message");
    // The closing brace in the pattern pins custody as the last key.
    EXPECT_NE(raw.find("\"_client_key_custody\": \"client_held\"\n}"), std::string::npos) << raw;
    features::viewtest::saveShot(window, "MessageInfo-technical-en");

    auto* copy = dynamic_cast<Gtk::Button*>(ui::findByName(page(), "info-raw-copy"));
    ASSERT_NE(copy, nullptr);
    copy->clicked();
    ASSERT_TRUE(waitFor([&] {
        // The snack bar is searched for from the window, as it need not be inside the page.
        return features::viewtest::textOf(window, "snack-bar-text") == "Copied to clipboard";
    }));
    auto clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    EXPECT_EQ(clipboard->wait_for_text(), raw);
}

TEST_F(MessageInfoView, AMessageThatLeavesTheLoadedListSaysSo) {
    open();
    // The message has to be seen loaded first, otherwise the later notice could not be told from a
    // page that never had it.
    ASSERT_TRUE(waitFor([&] { return value("from") == "Bob"; }));
    fake.messages["c/1"].clear();
    // Clearing the host's list changes nothing on the client by itself; the reload makes it
    // notice.
    async::detach(c->read(providers::chatStateProvider("c/1").notifier())->retryLoad(), "reload");
    ASSERT_TRUE(waitFor([&] { return shown("message-info-not-loaded"); }));
    EXPECT_EQ(text("message-info-not-loaded"), "That message is no longer loaded on this device.");
}

}  // namespace
}  // namespace velmarin::chat
