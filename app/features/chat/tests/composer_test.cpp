// The composer's state without a view: the length limit, the send and
// command paths against the operator host on loopback, the suggestion
// lists, the keys and the reply listener, over the real chat state.
#include "app/features/chat/composer.h"

#include <gtest/gtest.h>

#include "app/features/chat/tests/composer_support.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/models/text.h"
#include "app/providers/tests/chat_world.h"
#include "tests/support/src/loopback_area_kit.h"

using namespace velmarin;
using namespace velmarin::chat;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using test::HostApiFake;
using test::Reply;

namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

std::string rep(std::size_t n, char c = 'a') {
    return std::string(n, c);
}

// What one pass through the formatter gave: the accepted value, and every notice it sent about
// removed units.
struct Cut {
    ComposerValue value;
    std::vector<std::size_t> notices;
};

// A new formatter for each call, so the notices belong to this one value.
Cut limit(ComposerValue proposed) {
    Cut out;
    ComposerLengthFormatter f([&out](std::size_t n) { out.notices.push_back(n); });
    out.value = f.format(proposed);
    return out;
}

// The limit is counted in UTF-16 units, not bytes: the emoji above is four bytes but two units,
// and a Hebrew letter is two bytes but one unit.
std::size_t units(const std::string& text) {
    return models::utf16Length(text);
}

}  // namespace

TEST(ComposerLengthFormatter, CutsFromBeforeTheCaretAndReportsWhatWent) {
    // `caret` is where the collapsed selection must end up, and `notice` the number of units
    // reported as removed. An empty `text` means that only the length is compared.
    struct Case {
        const char* what;
        ComposerValue proposed;
        std::string text;
        int64_t caret;
        std::size_t notice;
    };
    // The excess is taken from the text just before the caret, and the rest from the end. With
    // 5000 before the caret and 19000 in all, 3000 go and the caret lands at 2000. With 500 before
    // the caret and 17000 in all, those 500 go and another 500 from the end, leaving the caret at
    // 0. A cut inside a pair takes the whole pair, so one more unit is reported: 4001 instead of
    // 4000.
    const std::vector<Case> cases{
        {"20000 into an empty field", ComposerValue::atEnd(rep(20000)), rep(16000), 16000, 4000},
        {"5000 at the start of 14000",
         ComposerValue::collapsed(rep(5000, 'p') + rep(14000, 'x'), 5000),
         rep(2000, 'p') + rep(14000, 'x'), 2000, 3000},
        {"17000 with the caret at 500", ComposerValue::collapsed(rep(500, 'h') + rep(16500), 500),
         rep(16000), 0, 1000},
        {"a pair split at the cut goes whole",
         ComposerValue::atEnd(rep(15999) + kEmoji + rep(3999)), rep(15999), 15999, 4001},
        {"a pair split by the final cut goes whole",
         ComposerValue::collapsed(rep(15999) + kEmoji + rep(999), 0), rep(15999), 0, 1001},
        {"an invalid selection counts as the end", ComposerValue{rep(16010), -1, 4, std::nullopt},
         rep(16000), 16000, 10},
        {"NUL and right-to-left text count by units",
         ComposerValue::atEnd(std::string(8000, '\0') +
                              [] {
                                  std::string s;
                                  // 9000 letters of one unit each, after 8000 NULs, make 17000
                                  // units and so 1000 too many. Counting bytes would give 26000.
                                  for (int i = 0; i < 9000; ++i)
                                      s += "\xD7\xA9";  // Hebrew shin
                                  return s;
                              }()),
         "", 16000, 1000},
    };
    for (const Case& c : cases) {
        const Cut cut = limit(c.proposed);
        if (!c.text.empty()) {
            EXPECT_EQ(cut.value.text, c.text) << c.what;
        }
        EXPECT_EQ(units(cut.value.text), units(c.text.empty() ? rep(16000) : c.text)) << c.what;
        EXPECT_EQ(cut.value.selectionStart, c.caret) << c.what;
        EXPECT_EQ(cut.value.selectionEnd, c.caret) << c.what;
        // Exactly one notice, even when units were removed in two places.
        EXPECT_EQ(cut.notices, std::vector<std::size_t>{c.notice}) << c.what;
        // g_utf8_validate rejects NUL bytes when it is given a length, so they are taken out
        // first. What is left shows whether a cut went through the middle of a character.
        std::string withoutNul = cut.value.text;
        std::erase(withoutNul, '\0');
        EXPECT_TRUE(
            g_utf8_validate(withoutNul.data(), static_cast<gssize>(withoutNul.size()), nullptr))
            << c.what;
    }
}

TEST(ComposerLengthFormatter, LeavesAValueWithinTheLimitAloneAndDropsComposing) {
    // Exactly at the limit, so the selection and the composing range must survive unchanged and no
    // notice may be sent.
    ComposerValue exact{rep(16000), 3, 7, TextRange{3, 7}};
    const Cut kept = limit(exact);
    EXPECT_EQ(kept.value, exact);
    EXPECT_TRUE(kept.notices.empty());

    // The composing range ends at 16002, past the end of the shortened text, so it cannot be kept.
    ComposerValue over{rep(16002), 16002, 16002, TextRange{15990, 16002}};
    const Cut cut = limit(over);
    EXPECT_FALSE(cut.value.composing);
    EXPECT_EQ(cut.notices, std::vector<std::size_t>{2});

    // The send cut never leaves half a pair either.
    EXPECT_EQ(composerCut(rep(15999) + kEmoji), rep(15999));
    EXPECT_EQ(composerCut(rep(15998) + kEmoji), rep(15998) + kEmoji);
}

namespace {

// The bar works on the real chat state, while its hooks only record. `bar` is declared last and so
// destroyed first, before the lists and counters its callbacks write to and before the base
// class's container it refers to.
struct ComposerTest : ChatWorld {
    std::vector<std::string> sent;
    std::vector<std::string> announced;
    std::vector<std::size_t> notices;
    int focused = 0;
    int mentionQueries = 0;
    std::shared_ptr<MentionInsertHandle> handle = std::make_shared<MentionInsertHandle>();
    std::shared_ptr<MessageInputBarState> bar;

    ComposerTest() {
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "hello there")};
    }

    // The chat state is created and its thread loaded before the bar exists, so a test begins with
    // m1 in place and no load under way. The container must be final by then, because the bar
    // keeps a reference to it.
    void open(std::vector<MentionCandidate> candidates = {}) {
        chat();
        until([&] { return stateOf().load == ThreadLoad::loaded; }, "thread loaded");
        ComposerInputs in;
        in.conversationId = "c1";
        // Records the text and also sends it through the real notifier, so tests can compare what
        // the bar handed over with what the host received. The send is detached because this
        // callback returns nothing to wait on.
        in.onSend = [this](std::string text) {
            sent.push_back(text);
            async::detach(chat()->sendMessage(std::move(text)));
        };
        in.mentionCandidates = std::move(candidates);
        in.onMentionQueryStarted = [this] { ++mentionQueries; };
        // Only m1 has an author name. For other messages the empty result leads the bar to speak
        // of a reply to yourself.
        in.replyAuthorName = [](const models::ChatMessage& m) -> std::optional<std::string> {
            if (m.id == "m1") return std::string("Ada");
            return std::nullopt;
        };
        in.mentionInsertHandle = handle;
        ComposerHooks hooks;
        hooks.focus = [this] { ++focused; };
        hooks.announce = [this](const std::string& text) { announced.push_back(text); };
        hooks.pasteTruncated = [this](std::size_t n) { notices.push_back(n); };
        bar = std::make_shared<MessageInputBarState>(*container,
                                                     l10n::AppLocalizations(l10n::Language::en),
                                                     std::move(in), std::move(hooks));
        bar->start();
    }

    // Replaces the whole value in one edit with the caret at the end; it does not add to what is
    // there or imitate single keystrokes.
    void type(const std::string& text) { bar->edit(ComposerValue::atEnd(text)); }
    bool key(ComposerKey k, bool shift = false) { return bar->handleKey({k, shift}); }

    std::vector<std::string> hostTexts() {
        std::vector<std::string> out;
        for (const auto& m : fake.messages["c1"]) {
            // Leaves out the seeded m1, which has sequence 1, so only texts sent during the test
            // remain. An entry without a sequence number counts as 0 and is left out too.
            if (jsonkit::tolerantInt(m, "seq").value_or(0) <= 1) continue;
            out.push_back(m["blocks"][0]["text"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> commandBodies() {
        std::vector<std::string> out;
        for (const auto& c : fake.commands)
            out.push_back(c.conversationId + " " + jsonkit::write(c.body));
        return out;
    }
    std::vector<std::string> systemLines() {
        return velmarin::chat::testing::systemLinesOf(stateOf());
    }
    std::vector<std::string> slashNames() {
        std::vector<std::string> out;
        for (const auto& c : bar->slashSuggestions())
            out.push_back(c.name);
        return out;
    }
};

MentionCandidate candidate(std::string name, bool running = true) {
    return {std::move(name), std::nullopt, running, true};
}

}  // namespace

TEST_F(ComposerTest, SendsTrimmedTextRunsCommandsAndTheHostRecordsEachBody) {
    open();
    // Nothing but blanks counts as no text, so send() does nothing and leaves the field as it was.
    type("   \n ");
    EXPECT_FALSE(bar->hasText());
    bar->send();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(bar->value().text, "   \n ");  // kept

    type("  hi there \n");
    EXPECT_TRUE(bar->hasText());
    EXPECT_TRUE(key(ComposerKey::enter));
    EXPECT_EQ(bar->value().text, "");

    // Exactly at the limit, so the text must go out whole.
    type(rep(16000, 'z'));
    bar->send();
    // Three texts that begin with a slash but are no commands: names are matched with their case,
    // a blank after the slash leaves no name, and "nosuch" is not registered. Each goes out as an
    // ordinary message, so nothing the user typed is lost.
    type("/Echo x");
    bar->send();
    type("/ hello");
    bar->send();
    type("/nosuch thing");
    bar->send();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "hi there");
    EXPECT_EQ(sent[1].size(), 16000u);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
              (std::vector<std::string>{"/Echo x", "/ hello", "/nosuch thing"}));

    // Blanks around the whole text and between name and arguments are dropped, so the host sees
    // "two words". A bare "/echo" is sent with empty arguments.
    type("  /echo  two words  ");
    bar->send();
    EXPECT_EQ(bar->value().text, "");  // cleared before the host answered
    type("/echo");
    bar->send();
    until([&] { return fake.commands.size() == 2 && hostTexts().size() == 5; }, "host recorded");
    auto bodies = commandBodies();  // both in flight at once, in either order
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{R"(c1 {"name":"echo","args":""})",
                                                R"(c1 {"name":"echo","args":"two words"})"}));
    // Sorted on both sides, because the sends are not awaited one by one and may arrive in another
    // order.
    auto texts = hostTexts();
    std::sort(texts.begin(), texts.end());
    auto expected = sent;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(sent.size(), 5u);  // commands are not messages
    EXPECT_TRUE(systemLines().empty());
}

TEST_F(ComposerTest, AFailingOperatorAddsTheFailureLineAndKeepsTheThread) {
    open();
    struct Case {
        const char* what;
        Reply reply;
        const char* contains;
    };
    const std::vector<Case> cases{
        {"500", test::errorReply(500, "internal", "it broke"), "it broke"},
        {"HTML", Reply::bytes(502, "<html><b>Bad gateway</b></html>", "text/html"),
         "<html><b>Bad gateway</b></html>"},
        {"timeout", Reply::hang(), "did not answer in time"},
    };
    std::size_t lines = 0;
    for (const Case& c : cases) {
        // Each case replaces the reply on the same route, and the failure line must carry whatever
        // that reply offered: the error's message, the raw body or the timeout.
        host.on("POST", "/v1/chat/conversations/:id/commands", c.reply);
        type("/echo ping");
        bar->send();
        EXPECT_EQ(bar->value().text, "") << c.what;
        if (std::string(c.what) == "timeout") {
            // The request must already be hanging at the host before the clock moves; otherwise
            // the 31 seconds could pass before its timeout had begun to run.
            until([&] { return host.hungCount() == 1; }, "hung");
            advance(std::chrono::seconds(31));
        }
        ++lines;
        // Lines from earlier cases stay in the thread, so the count grows by one with each case
        // and only the last line is examined.
        until([&] { return systemLines().size() == lines; }, c.what);
        const std::string line = systemLines().back();
        EXPECT_EQ(line.rfind("/echo failed: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.contains), std::string::npos) << line;
    }

    // A refused connection.
    auto closed = std::make_shared<data::ApiChatRepository>(*net::Url::parse("http://127.0.0.1:1"),
                                                            std::string("tok"), clock);
    auto list = overrides();
    list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(closed));
    // The bar refers to the old container, so it must go before that container is replaced.
    bar.reset();
    container = std::make_unique<state::ProviderContainer>(std::move(list));
    open();
    type("/echo ping");
    bar->send();
    until([&] { return !systemLines().empty(); }, "refused");
    EXPECT_EQ(systemLines().back().rfind("/echo failed: ", 0), 0u);
    // m1 is still at the front although the new repository has no host it can reach, so neither
    // the refused connection nor the failed command costs the thread its messages.
    EXPECT_EQ(stateOf().messages->front().id, "m1");
}

TEST_F(ComposerTest, SlashSuggestionsFilterPickAndWrap) {
    // Registered before the bar is opened, and after echo, which fixes the order expected for a
    // bare "/".
    velmarin::chat::testing::registerTwoMore(*container->read(commandRegistryProvider));
    open();
    type("/");
    EXPECT_EQ(slashNames(), (std::vector<std::string>{"echo", "ecology", "eject"}));
    // Up from the first entry wraps to the last of three, and down from there returns to 0. Three
    // further steps down make a full circle.
    EXPECT_TRUE(key(ComposerKey::arrowUp));
    EXPECT_EQ(bar->slashIndex(), 2u);
    EXPECT_TRUE(key(ComposerKey::arrowDown));
    EXPECT_EQ(bar->slashIndex(), 0u);
    key(ComposerKey::arrowDown);
    key(ComposerKey::arrowDown);
    key(ComposerKey::arrowDown);
    EXPECT_EQ(bar->slashIndex(), 0u);

    type("/ech");
    EXPECT_EQ(slashNames(), std::vector<std::string>{"echo"});
    // The blank after the name ends the choice of a command, so the list closes even though "echo"
    // still matches.
    type("/echo ");
    EXPECT_TRUE(slashNames().empty());

    // Enter and Tab pick alike. echo takes an argument, so picking it only fills in "/echo " with
    // the caret at 6, ready for the text, and nothing is sent yet.
    for (ComposerKey pick : {ComposerKey::enter, ComposerKey::tab}) {
        type("/ec");  // eject by subsequence
        ASSERT_EQ(slashNames(), (std::vector<std::string>{"echo", "ecology", "eject"}));
        EXPECT_TRUE(key(pick));
        EXPECT_EQ(bar->value(), ComposerValue::collapsed("/echo ", 6));
        EXPECT_TRUE(slashNames().empty());
    }
    EXPECT_TRUE(fake.commands.empty());

    // A command without arguments runs when picked.
    type("/ej");
    key(ComposerKey::enter);
    EXPECT_EQ(bar->value().text, "");
    until([&] { return fake.commands.size() == 1; }, "eject ran");
    EXPECT_EQ(commandBodies(), std::vector<std::string>{R"(c1 {"name":"eject","args":""})"});

    type("/e");
    // Escape closes the list but keeps the typed text.
    EXPECT_TRUE(key(ComposerKey::escape));
    EXPECT_TRUE(slashNames().empty());
    EXPECT_EQ(bar->value().text, "/e");
    type("/ech");  // typing brings them back
    EXPECT_EQ(slashNames(), std::vector<std::string>{"echo"});

    // "/" and 16000 characters: cut, no space, no match, nothing crashes.
    type("/" + rep(16000, 'q'));
    // The slash and 16000 letters make 16001 units, so one is cut, and the single notice below
    // reports that 1.
    EXPECT_EQ(units(bar->value().text), 16000u);
    EXPECT_TRUE(slashNames().empty());
    EXPECT_EQ(notices, std::vector<std::size_t>{1});
}

TEST_F(ComposerTest, MentionListPicksWrapsAndStaysDismissedUntilANewAt) {
    // Only the first three names contain an "s", so they alone answer "@s"; the thousand bots make
    // the list long for the other queries.
    std::vector<MentionCandidate> many{candidate("scout"), candidate("scribe"),
                                       candidate("sage", false)};
    for (int i = 0; i < 1000; ++i)
        many.push_back(candidate("bot-" + std::to_string(i)));
    open(many);
    type("ask @s");
    EXPECT_EQ(mentionQueries, 1);
    ASSERT_EQ(bar->mentionSuggestions().size(), 3u);
    key(ComposerKey::arrowUp);
    EXPECT_EQ(bar->mentionIndex(), 2u);
    key(ComposerKey::arrowDown);
    EXPECT_EQ(bar->mentionIndex(), 0u);
    key(ComposerKey::arrowDown);
    EXPECT_TRUE(key(ComposerKey::tab));
    // Up, down and down again leave the highlight on index 1, and Tab replaces "@s" with that name
    // and a blank. The text before the "@" is kept.
    EXPECT_EQ(bar->value().text, "ask @" + bar->inputs().mentionCandidates[1].name + " ");
    EXPECT_GT(focused, 0);

    // A bare "@" offers every candidate, including sage, which is not running. It also starts the
    // second mention query.
    type("@");
    EXPECT_EQ(bar->mentionSuggestions().size(), many.size());
    type("@b");
    EXPECT_EQ(mentionQueries, 2);                        // same "@", no new query
    // The letter may stand anywhere in the name, which is why scribe joins the thousand bots.
    EXPECT_EQ(bar->mentionSuggestions().size(), 1001u);  // the bots and scribe
    EXPECT_TRUE(key(ComposerKey::escape));
    EXPECT_TRUE(bar->mentionSuggestions().empty());
    // The dismissal is remembered as the position of the "@", here 0. Typing on after the same "@"
    // therefore keeps the list closed, while the second "@" at position 4 opens it again and
    // clears the dismissal.
    EXPECT_EQ(bar->dismissedMentionStart(), std::optional<std::size_t>(0));
    type("@bo");
    EXPECT_TRUE(bar->mentionSuggestions().empty());  // still dismissed
    type("@bo @sc");
    EXPECT_EQ(bar->mentionSuggestions().size(), 2u);  // a new "@"
    EXPECT_FALSE(bar->dismissedMentionStart());
    EXPECT_TRUE(key(ComposerKey::enter));  // picks, does not send
    // The pick replaces only the mention at the caret and leaves "@bo" as it was typed.
    EXPECT_EQ(bar->value().text, "@bo @scout ");
    EXPECT_TRUE(sent.empty());

    handle->insert("sage");  // a click on a mention in the thread
    EXPECT_EQ(bar->value().text, "@bo @scout @sage ");
    EXPECT_TRUE(bar->knownNames().count("sage"));
    // The handle is shared and outlives the bar, so the bar must detach from it when it goes; a
    // later click in the thread would otherwise reach a destroyed bar.
    bar.reset();
    EXPECT_FALSE(handle->attached());
}

TEST_F(ComposerTest, ShiftEnterBreaksTheLineWithinTheLimit) {
    open();
    // The break replaces the selected "b", giving "a" and a newline with the caret at 2. In the
    // next step the selection is invalid and counts as the end, so the newline is appended.
    bar->edit(ComposerValue{"ab", 1, 2, std::nullopt});
    EXPECT_TRUE(key(ComposerKey::enter, true));
    EXPECT_EQ(bar->value(), ComposerValue::collapsed("a\n", 2));
    bar->edit(ComposerValue{"xy", -1, -1, std::nullopt});
    key(ComposerKey::enter, true);
    EXPECT_EQ(bar->value(), ComposerValue::collapsed("xy\n", 3));

    type(rep(16000));
    // A break would make 16001 units, so the text stays as it is. The key still counts as handled.
    EXPECT_TRUE(key(ComposerKey::enter, true));
    EXPECT_EQ(bar->value().text, rep(16000));
    bar->select(10, 11);  // replacing one unit still fits
    key(ComposerKey::enter, true);
    EXPECT_EQ(units(bar->value().text), 16000u);
    EXPECT_EQ(bar->value().selectionStart, 11);
    EXPECT_TRUE(sent.empty());
    // Keys that are repeats or releases count for nothing.
    EXPECT_FALSE(bar->onKey({ComposerKey::escape, false, false, false}));
    EXPECT_FALSE(bar->onKey({ComposerKey::arrowDown, false, true, true}));
}

TEST_F(ComposerTest, ReplyTargetsFocusAndAnnounceAndEscapeCancels) {
    open({candidate("scout")});
    auto notifier = chat();
    const auto m1 = stateOf().messages->front();
    // A new reply target is announced once and moves the focus to the field once.
    notifier->startReply(m1, owner);
    EXPECT_EQ(announced, std::vector<std::string>{"Replying to Ada"});
    EXPECT_EQ(focused, 1);
    EXPECT_TRUE(bar->replying());
    // The state changes but the target does not, so the listener must compare targets instead of
    // answering every change.
    notifier->addSystem("unrelated");  // the same target: nothing
    EXPECT_EQ(announced.size(), 1u);

    models::ChatMessage own = m1;
    // An id the author callback does not know, so the announcement takes its other form. The
    // different id also makes this a new target, which brings the second focus.
    own.id = "mine";
    notifier->startReply(own, owner);
    EXPECT_EQ(announced.back(), "Replying to yourself");
    EXPECT_EQ(focused, 2);

    // Escape works from the inside out: an open mention or slash list closes first, and only a
    // press with no list open cancels the reply.
    type("@sc");  // with a list open, Escape only closes it
    EXPECT_TRUE(key(ComposerKey::escape));
    EXPECT_TRUE(bar->replying());
    type("/e");
    EXPECT_TRUE(key(ComposerKey::escape));
    EXPECT_TRUE(bar->replying());
    EXPECT_TRUE(key(ComposerKey::escape));
    EXPECT_FALSE(bar->replying());
    EXPECT_FALSE(stateOf().replyTarget);
    EXPECT_EQ(announced.back(), "Reply cancelled");
    EXPECT_EQ(bar->value().text, "/e");
    // With no list and no reply left, the key is reported as not handled, so it remains free for
    // others. The count of three is the two replies and the one cancellation.
    EXPECT_FALSE(key(ComposerKey::escape));  // nothing left to close
    EXPECT_EQ(announced.size(), 3u);
}

TEST_F(ComposerTest, TheFocusHandOffIsTakenOnce) {
    // Set before any bar exists, for the conversation both bars below belong to. The hand-off is
    // shared state outside the container, so taking it also keeps it from leaking into a later
    // test.
    features::ComposerFocusHandoff::set("c1");
    chat();
    until([&] { return stateOf().load == ThreadLoad::loaded; }, "loaded");
    ComposerInputs in;
    in.conversationId = "c1";
    auto first = std::make_shared<MessageInputBarState>(
        *container, l10n::AppLocalizations(l10n::Language::en), in);
    // start() returns true when it took a waiting hand-off. That uses it up, so a second bar for
    // the same conversation does not claim the focus again.
    EXPECT_TRUE(first->start());
    auto second = std::make_shared<MessageInputBarState>(
        *container, l10n::AppLocalizations(l10n::Language::en), in);
    EXPECT_FALSE(second->start());
}
