// The inference route page, the chat screen and the system prompt sheet in a
// real window, over the loopback host and a real message store.
#include <gtest/gtest.h>

#include <map>

#include "app/data/local/tests/store_fixture.h"
#include "app/features/chat/composer_view.h"
#include "app/features/chat/message_bubble_view.h"
#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/agent_full_width.h"
#include "app/features/inference/inference_route_page.h"
#include "app/features/inference/tests/inference_chat_events.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace velmarin::inference;
using namespace velmarin::inference::testing;
using namespace velmarin::features::viewtest;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using test::EventChannel;
using test::HostedFake;

namespace {

// A shown message with the painted author line above its text.
bool authorLineShown(Gtk::Widget& thread) {
    bool shown = false;
    // The callback returns nothing and cannot stop the walk, so the flag is only ever set, never
    // reset by a later frame.
    ui::forEachDescendant(thread, [&](Gtk::Widget& w) {
        auto* frame = dynamic_cast<chat::BubbleFrame*>(&w);
        if (frame && !frame->authorText().empty()) shown = true;
    });
    return shown;
}

// Runs each test in English and German with a window, a host and a signed-in world of its own. The
// order of the members matters: the world's overrides use `db` and `store`, and the view host uses
// the world's clock, so each is declared after what it needs and destroyed before it.
class InferenceChatViews : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        lightTheme();
        texts = l10n::lookupAppLocalizations(GetParam());
        w.fake.pool = {HostedFake::poolMember("gpu-1", "Healthy")};
        // Only "small" is advertised, while most of the tests open the chat with "big".
        w.fake.pool[0]["advertised_models"] = jsonOf(R"(["small"])");
        w.fake.pool[0]["spec"] = jsonOf(R"({"engine":"local"})");
        w.signIn();
        window.set_default_size(480, 720);
        window.add(host);
        window.show_all();
    }
    // Takes the sheet and then the chat out of the window, with a pump after each so that pending
    // work runs, before the database they use is closed.
    void TearDown() override {
        host.closeSheet();
        pump();
        host.setContent(blank);
        pump();
        async::waitFor(db->close());
    }
    // Replaces whatever page the host showed before. `page` then points at the new one, so
    // pointers to widgets of the earlier page must not be used any more.
    void open(const std::string& member, const std::string& model) {
        InferenceChatDeps deps;
        deps.providers = w.c;
        deps.host = &host;
        deps.texts = texts;
        page = Gtk::make_managed<InferenceRoutePage>(std::move(deps), member, model);
        host.setContent(*page);
        pump();
    }
    // Checks before each of up to 100 pumps and once more after the last, so that what the last
    // pump brought about still counts.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            pump();
        }
        return done();
    }
    // Valid only once the route page has built its chat screen; the tests wait for chatScreen() to
    // be non-null first.
    InferenceChatScreen& chat() { return *page->chatScreen(); }
    // The key is fixed, so this fits only a chat opened with open("gpu-1", "big").
    InferenceSession session() { return w.c->read(inferenceSessionProvider({"gpu-1", "big"})); }
    // The items are looked up in the menu button's popover. A missing button gives nullptr, which
    // click() reports as a failure.
    Gtk::Widget* menuItem(const std::string& name) {
        auto* menu = dynamic_cast<Gtk::MenuButton*>(ui::findByName(chat(), "inference-menu"));
        return menu ? ui::findByName(*menu->get_popover(), name) : nullptr;
    }
    // Returns once the host holds a new stream with the client attached, so events written next
    // belong to this answer. A failed ASSERT leaves only this helper, not the test that called it.
    void typeAndSend(const std::string& text) {
        chat().composer().field().get_buffer()->set_text(text);
        pump();
        // Streams of earlier sends stay in the list, so the new one shows as growth beyond this
        // count.
        const std::size_t before = w.fake.chatStreams.size();
        chat().composer().composer().send();
        ASSERT_TRUE(waitFor([&] { return w.fake.chatStreams.size() > before; }));
        ASSERT_TRUE(waitFor([&] { return w.fake.chatStream().attached(); }));
    }
    void click(Gtk::Widget* button) {
        ASSERT_NE(button, nullptr);
        // The cast to a reference throws std::bad_cast if the widget found is no button.
        dynamic_cast<Gtk::Button&>(*button).clicked();
        pump();
    }
    // Adds the language, so the two runs don't share a name: "InferenceChatError-de".
    std::string shot(const std::string& name) { return name + "-" + GetParam(); }

    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    // Kept in the fixture so that a test can read back what the full-width setting wrote.
    std::shared_ptr<keyring::MemoryKeyValueStore> store =
        std::make_shared<keyring::MemoryKeyValueStore>();
    // Replaces three providers: the message database with the fixture's own, the owner with a
    // fixed name and the full-width store with the one in memory.
    HostedWorld w{{providers::messageDbProvider.overrideWithValue(db),
                   providers::ownerVelmarinProvider.overrideWith(
                       [](state::Ref&) { return std::string("ann.example"); }),
                   agentFullWidthStoreProvider.overrideWithValue(
                       std::shared_ptr<data::KeyValueStore>(store))}};
    l10n::AppLocalizations texts{l10n::Language::en};
    Gtk::Window window;
    ui::ViewHost host{w.clock};
    Gtk::Box blank;
    InferenceRoutePage* page = nullptr;
};

// The last argument names each run after its language, so a failure shows "en" or "de" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Languages, InferenceChatViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(InferenceChatViews, TheRoutePageRetriesAFailedPoolAndNamesAMissingMember) {
    w.fake.pool.push_back(jsonOf(R"({"name":7})"));  // fails the whole pool
    open("gpu-1", "big");
    ASSERT_TRUE(waitFor([&] { return shown(*page, "inference-pool-retry"); }));
    EXPECT_EQ(textOf(*page, "inference-pool-retry"), texts.inferencePoolRetry());
    saveShot(window, shot("InferenceRoutePageRetry"));

    // Removes the broken entry, so the retry finds the one valid member again.
    w.fake.pool.pop_back();
    click(ui::findByName(*page, "inference-pool-retry"));
    ASSERT_TRUE(waitFor([&] { return page->chatScreen() != nullptr; }));
    // A model the member does not advertise is still used.
    EXPECT_EQ(textOf(chat(), "inference-title-model"), "big");
    EXPECT_EQ(textOf(chat(), "inference-title-member"), "gpu-1");
    EXPECT_TRUE(shown(chat(), "inference-empty"));
    EXPECT_EQ(textOf(chat(), "inference-empty-model"), "big");
    EXPECT_TRUE(shown(chat(), "pool-status-card"));

    // The pool loads this time but holds no gpu-9, which must lead to the message and not to the
    // retry button.
    open("gpu-9", "small");
    ASSERT_TRUE(waitFor([&] { return shown(*page, "inference-missing"); }));
    // English in both languages.
    EXPECT_EQ(textOf(*page, "inference-missing"), "No pool member named \"gpu-9\" is available.");
}

TEST_P(InferenceChatViews, TheChatStreamsAnAnswerAndShowsItsFailures) {
    open("gpu-1", "big");
    ASSERT_TRUE(waitFor([&] { return page->chatScreen() != nullptr; }));
    EXPECT_TRUE(chat().composerTakesPointer());

    typeAndSend("Hi there");
    // While an answer is awaited the composer takes no pointer input; the tests also use its
    // return as the sign that the answer is over.
    EXPECT_FALSE(chat().composerTakesPointer());
    EXPECT_EQ(jsonkit::write(w.fake.chatRequests.back()["messages"]),
              R"([{"role":"user","content":"Hi there"}])");
    auto& ch = w.fake.chatStream();
    startAnswer(ch, "srv-1");
    // Stops in the middle of a paragraph, so the preview has to show Markdown that is still
    // incomplete.
    delta(ch, "## Answer\n\nThe **sum** is");
    ASSERT_TRUE(waitFor([&] {
        const auto order = chat().thread().order();
        // The thread's order starts with the newest message, so the running answer's preview is at
        // the front.
        return !order.empty() && order.front() == kPreviewId;
    }));
    delta(ch, " 4.\n\n- one\n- two");
    finishAnswer(ch, "srv-1");
    ASSERT_TRUE(waitFor([&] { return chat().composerTakesPointer(); }));
    const auto order = chat().thread().order();
    ASSERT_EQ(order.size(), 2u);
    // rfind with position 0 matches only at the start: the preview's id has given way to one
    // beginning with "assistant-".
    EXPECT_EQ(order.front().rfind("assistant-", 0), 0u);
    EXPECT_FALSE(shown(chat(), "inference-empty"));
    // Full width: the reply is drawn flat with the model's name above it.
    EXPECT_TRUE(chat().fullWidth());
    EXPECT_TRUE(authorLineShown(chat().thread()));
    saveShot(window, shot("InferenceChatAnswer"));

    // "Full-width replies" stores its opposite.
    click(menuItem("inference-menu-full-width"));
    ASSERT_TRUE(waitFor([&] { return !chat().fullWidth(); }));
    // Full width was on, so the click writes "false" under the key that ends in the member's name.
    EXPECT_EQ(async::waitFor(store->read("agent_full_width_gpu-1")), "false");
    // An empty thread has no author line either, so the next check would prove nothing before the
    // messages are back.
    ASSERT_TRUE(waitFor([&] { return !chat().thread().order().empty(); }));
    EXPECT_FALSE(authorLineShown(chat().thread()));
    saveShot(window, shot("InferenceChatBubbles"));

    // A failed answer: the banner, the message kept, the composer free.
    w.host.on("POST", "/v1/inference/chat",
              test::Reply::bytes(503, R"({"error":{"code":"busy","message":"Try later"}})"));
    // typeAndSend can't be used here: the 503 reply opens no stream, and the helper would wait for
    // one in vain.
    chat().composer().field().get_buffer()->set_text("Again");
    pump();
    chat().composer().composer().send();
    ASSERT_TRUE(waitFor([&] { return shown(chat(), "inference-error-banner"); }));
    // A long error wraps inside the window, never stretching it.
    EXPECT_EQ(window.get_allocated_height(), 720);
    EXPECT_EQ(textOf(chat(), "inference-error-text"),
              texts.inferenceRequestFailed("InferenceApiException(503, busy): Try later"));
    EXPECT_TRUE(chat().composerTakesPointer());
    // Question, answer and second question make three messages; the failure itself is kept as
    // state and not added as a message.
    EXPECT_EQ(session().messages->back().role, models::ChatRole::user);
    EXPECT_EQ(session().messages->size(), 3u);
    saveShot(window, shot("InferenceChatError"));
    click(ui::findByName(chat(), "inference-error-dismiss"));
    EXPECT_FALSE(shown(chat(), "inference-error-banner"));

    click(menuItem("inference-menu-clear"));
    EXPECT_TRUE(session().messages->empty());
    EXPECT_TRUE(shown(chat(), "inference-empty"));
}

// The preview's text views by what they show.
std::map<std::string, ui::RichText*> textViewsOf(Gtk::Widget& root) {
    // emplace keeps the first view when two show the same text. The pointers serve to compare
    // identities; a view may be gone by the time a later map is taken.
    std::map<std::string, ui::RichText*> views;
    ui::forEachDescendant(root, [&](Gtk::Widget& w) {
        if (auto* text = dynamic_cast<ui::RichText*>(&w)) views.emplace(text->text(), text);
    });
    return views;
}

TEST_P(InferenceChatViews, AStreamedAnswerKeepsTheViewsOfItsClosedParagraphs) {
    open("gpu-1", "big");
    ASSERT_TRUE(waitFor([&] { return page->chatScreen() != nullptr; }));
    typeAndSend("Hi there");
    auto& ch = w.fake.chatStream();
    startAnswer(ch, "srv-1");
    delta(ch, "## Answer\n\nThe first paragraph.\n\nThe second");
    // The wait is for the last, still open paragraph, so the snapshot below holds the whole of
    // this delta.
    ASSERT_TRUE(waitFor([&] { return textViewsOf(chat().thread()).count("The second") > 0; }));
    const auto before = textViewsOf(chat().thread());
    ASSERT_EQ(before.count("Answer"), 1u);
    ASSERT_EQ(before.count("The first paragraph."), 1u);
    delta(ch, " one.\n\nA third");
    ASSERT_TRUE(waitFor([&] { return textViewsOf(chat().thread()).count("A third") > 0; }));
    const auto after = textViewsOf(chat().thread());
    // A closed part keeps its view; a part closes (and is built once more)
    // when the line after it is whole.
    EXPECT_EQ(after.at("Answer"), before.at("Answer"));
    EXPECT_EQ(after.count("The second"), 0u);
    EXPECT_EQ(after.count("The second one."), 1u);
    delta(ch, " one.\n\nA fourth");
    ASSERT_TRUE(waitFor([&] { return textViewsOf(chat().thread()).count("A fourth") > 0; }));
    const auto later = textViewsOf(chat().thread());
    EXPECT_EQ(later.at("Answer"), before.at("Answer"));
    // Compared with `after`, not with `before`, because this paragraph may have been rebuilt once
    // when it closed between those two snapshots.
    EXPECT_EQ(later.at("The first paragraph."), after.at("The first paragraph."));
    finishAnswer(ch, "srv-1");
    ASSERT_TRUE(waitFor([&] { return chat().composerTakesPointer(); }));
    // The finished message must show the same paragraphs, including the last one, which no line
    // feed ever closed.
    const auto done = textViewsOf(chat().thread());
    EXPECT_EQ(done.count("The second one."), 1u);
    EXPECT_EQ(done.count("A third one."), 1u);
    EXPECT_EQ(done.count("A fourth"), 1u);
}

TEST_P(InferenceChatViews, ThePromptSheetSetsTrimsAndClearsThePrompt) {
    open("gpu-1", "big");
    ASSERT_TRUE(waitFor([&] { return page->chatScreen() != nullptr; }));
    EXPECT_FALSE(shown(chat(), "inference-prompt-badge"));
    auto* button = ui::findByName(chat(), "inference-prompt-button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_tooltip_text(), texts.inferenceSystemPrompt());

    // Looks the field up afresh at each call, since every step opens a new sheet. It needs an open
    // sheet.
    const auto fieldOf = [&]() -> Gtk::TextView& {
        return dynamic_cast<Gtk::TextView&>(*ui::findByName(*host.sheet(), "system-prompt-field"));
    };
    struct Step {
        const char* typed;
        const char* button;
        std::optional<std::string> prompt;
    };
    // The steps build on each other: each sheet must open with the prompt the step before it left.
    // The prompt goes from none to "Be brief.", to none, to "Answer in German" and back to none.
    const Step steps[] = {
        {"  Be brief.  ", "system-prompt-save", "Be brief."},
        {"   ", "system-prompt-save", std::nullopt},
        {"Answer in German", "system-prompt-save", "Answer in German"},
        {"ignored", "system-prompt-clear", std::nullopt},
    };
    std::optional<std::string> before;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed);
        click(button);
        ASSERT_NE(host.sheet(), nullptr);
        EXPECT_EQ(fieldOf().get_buffer()->get_text(), before.value_or(""));
        // The hint shows just when no prompt was set, which is at the first and third step.
        EXPECT_EQ(shown(*host.sheet(), "system-prompt-hint"), !before.has_value());
        if (!before) {
            EXPECT_EQ(textOf(*host.sheet(), "system-prompt-title"), texts.inferenceSystemPrompt());
            EXPECT_EQ(textOf(*host.sheet(), "system-prompt-hint"), texts.inferencePromptHint());
            saveShot(window, shot("SystemPromptSheet"));
        }
        fieldOf().get_buffer()->set_text(s.typed);
        pump();
        // In the last step the typed text is still in the field when "Clear" is clicked, and it
        // must not become the prompt.
        click(ui::findByName(*host.sheet(), s.button));
        EXPECT_EQ(host.sheet(), nullptr);
        EXPECT_EQ(session().systemPrompt, s.prompt);
        EXPECT_EQ(shown(chat(), "inference-prompt-badge"), s.prompt.has_value());
        // Carries this step's result over as what the next sheet has to show.
        before = s.prompt;
    }
}

}  // namespace
