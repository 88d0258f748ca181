// The thread selection on the chat screen over the real chat state against
// the host on loopback: a drag over three messages and Ctrl+C put them on
// the display's CLIPBOARD headed by the screen's sender names, with the
// screen's "Copied to clipboard".
#include <gtest/gtest.h>

#include "app/features/chat/chat_screen_view.h"
#include "app/features/chat/tests/pointer_events.h"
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
namespace ft = velmarin::features::viewtest;

// The world supplies the fake host, its repository, the clock and the provider container; this
// fixture adds a real window whose frame shows the page. The page is built in the test body, after
// the constructor has filled the fake with a conversation of three messages, so what it loads is
// settled beforehand.
struct SelectionScreenTest : ChatWorld {
    Gtk::Window window;
    ui::ViewHost frame{clock};
    std::unique_ptr<ChatRoutePage> page;

    SelectionScreenTest() {
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 720);
        window.add(frame);
        fake.conversations = {HostApiFake::conversation("c1", "ada.example")};
        fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "First of three"),
                               HostApiFake::message("m2", "c1", 2, "Second of three"),
                               HostApiFake::message("m3", "c1", 3, "Third of three")};
    }
    // The page leaves the frame while both still exist and is destroyed here, before the base
    // class lets go of the container that the page's dependencies merely borrow.
    ~SelectionScreenTest() override {
        if (page) frame.remove();
        page.reset();
    }
};

TEST_F(SelectionScreenTest, ADragOverThreeMessagesCopiesThemFromTheChatScreen) {
    ChatScreenDeps deps;
    // The empty deleter keeps ownership with the fixture's unique_ptr. With the default deleter
    // the container would be deleted twice.
    deps.providers = std::shared_ptr<state::ProviderContainer>(container.get(),
                                                               [](state::ProviderContainer*) {});
    deps.host = &frame;
    // Copies confirm in this window's snack bar, as the application's do.
    deps.clipboardContext = [this] {
        services::ClipboardContext c;
        c.l10n = l10n::AppLocalizations(l10n::Language::en);
        c.confirm = [this](const std::string& text) {
            ui::SnackBarSpec spec;
            spec.text = text;
            async::detach(frame.showSnackBar(std::move(spec)), "copy confirmation");
        };
        return c;
    };
    page = std::make_unique<ChatRoutePage>(deps, "c1", false);
    frame.setContent(*page);
    window.show_all();
    // Loading needs both the message state and the built rows. Index 2 is the row of the oldest
    // message, since the list counts from the newest, so once it exists the drag has its starting
    // row.
    until(
        [&] {
            ft::pump();
            return page->chatScreen() && stateOf().load == ThreadLoad::loaded &&
                   page->chatScreen()->thread().list().rowWidget(2) != nullptr;
        },
        "loaded");
    ft::pump();
    ui::LazyList& list = page->chatScreen()->thread().list();
    auto textAt = [&](std::size_t i) {
        return dynamic_cast<ui::RichText*>(ui::findByName(*list.rowWidget(i), "block-text"));
    };
    ASSERT_TRUE(textAt(0) && textAt(2));
    // From row 2 to row 0 is downwards on the screen, from "First of three" to "Third of three".
    chat::testing::dragAcross(*textAt(2), *textAt(0));
    ft::pump();
    // A known value goes in first: if Ctrl+C did nothing, "before" would come back as a single
    // part and the count of three would fail.
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text("before");
    chat::testing::keyPress(window, GDK_KEY_c, GDK_CONTROL_MASK);
    ft::pump();
    const std::string copied = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text();
    // Three blocks, each headed by the sender and the time.
    std::vector<std::string> parts;
    // Splits at blank lines. The three texts contain none, so each cut falls between two messages;
    // the last piece has no separator after it and runs to the end of the string.
    for (std::size_t at = 0;;) {
        std::size_t next = copied.find("\n\n", at);
        parts.push_back(copied.substr(at, next == std::string::npos ? next : next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    ASSERT_EQ(parts.size(), 3u) << copied;
    const char* texts[] = {"First of three", "Second of three", "Third of three"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The prefix check stops at the comma, which leaves the time open. Without a line break,
        // find gives npos, adding 1 wraps to 0, and the whole part is compared and fails.
        EXPECT_EQ(parts[i].rfind("ada.example, ", 0), 0u) << parts[i];
        EXPECT_EQ(parts[i].substr(parts[i].find('\n') + 1), texts[i]);
    }
    EXPECT_EQ(ft::textOf(window, "snack-bar-text"), "Copied to clipboard");
    ft::saveShot(window, "Selection-chat-screen");
}

}  // namespace
}  // namespace velmarin::chat
