// The structured agent view and the snippet editor in a real GTK window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/shells/structured/structured_view.h"
#include "app/theme/theme_css.h"
#include "app/theme/velmarin_tokens.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"
#include "view_support.h"

namespace velmarin::shells {
namespace {

using test::pump;

// Drives the structured view and the snippet editor the way a user would. Conversation events go
// in through apply(), pump() lets the window catch up, and widgets are found by name and checked.
// Presses come back through the view's send and takeInput callbacks, which the fixture records in
// sent and takes. A test calls open() before it looks for widgets, and pumps after a change before
// it reads them; click() already does so itself. The editor tests reuse the same window and host
// and read their result from the future that editSnippets() returns.
jsonkit::Value J(const std::string& text) {
    return *jsonkit::parse(text);
}

// The view is declared last and so destroyed first, while the window, the host and the
// conversation it was given still exist. Its callbacks write to the members here through this.
class StructuredViewTest : public ::testing::Test {
protected:
    Gtk::Window window;
    ui::ViewHost host;
    std::shared_ptr<StructuredConversation> conversation =
        std::make_shared<StructuredConversation>();
    std::vector<std::string> sent;
    // What the send callback returns. False plays a send that was refused, though the body is
    // recorded in sent either way.
    bool sendAnswers = true;
    int takes = 0;
    std::unique_ptr<StructuredView> view;

    // The window is shown with an empty host; the view comes later, so a test can fill the
    // conversation before open().
    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(720, 640);
        window.add(host);
        window.show_all();
    }

    // The view starts from whatever the conversation already holds. The defaults give no snippets
    // and English texts.
    void open(bool typist, std::vector<Snippet> snippets = {},
              l10n::Language lang = l10n::Language::en) {
        StructuredViewOptions o;
        o.conversation = conversation;
        o.isTypist = typist;
        o.send = [this](const jsonkit::Value& v) {
            sent.push_back(jsonkit::write(v));
            return sendAnswers;
        };
        o.takeInput = [this] { ++takes; };
        o.snippets = std::move(snippets);
        o.texts = l10n::AppLocalizations(lang);
        view = std::make_unique<StructuredView>(o);
        host.setContent(*view);
        pump();
    }

    // Searches the whole window and not just the view, so sheets and snack bars in the host are
    // found too.
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    // A widget that doesn't exist counts as not shown, so a false result doesn't tell whether it
    // is hidden or was never built.
    bool shown(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    // Emits the button's signal directly, without a pointer event. If no button has the name,
    // ASSERT leaves only this helper and the test goes on.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        b->clicked();
        pump();
    }
    // The name in the fallback text makes a failed comparison say which label wasn't found.
    std::string labelText(const std::string& name) {
        auto* l = dynamic_cast<Gtk::Label*>(find(name));
        return l != nullptr ? std::string(l->get_text()) : "<missing " + name + ">";
    }
};

TEST_F(StructuredViewTest, TheStatusRowAndStopFollowTheStateAndTheTypist) {
    open(true);
    EXPECT_FALSE(shown("structured-status-row"));
    EXPECT_TRUE(shown("structured-empty"));
    EXPECT_EQ(labelText("structured-empty"), "Nothing here yet. Send a prompt to start.");
    conversation->apply(J(R"({"event":"status","state":"working"})"));
    pump();
    EXPECT_TRUE(shown("structured-status-row"));
    EXPECT_EQ(labelText("structured-status"), "Working");
    EXPECT_TRUE(shown("structured-cancel"));
    click("structured-cancel");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"input":"cancel"})");
    // Losing the input hides the stop button although the agent is still working.
    view->setTypist(false);
    pump();
    EXPECT_FALSE(shown("structured-cancel"));
    // The input is back, so the button staying hidden below is due to the new state alone: it
    // needs both a typist and a working agent.
    view->setTypist(true);
    conversation->apply(J(R"({"event":"status","state":"waiting_for_approval"})"));
    pump();
    EXPECT_FALSE(shown("structured-cancel"));
    EXPECT_EQ(labelText("structured-status"), "Needs your approval");
    ASSERT_NE(find("structured-status"), nullptr);
    EXPECT_TRUE(find("structured-status")->get_style_context()->has_class("vm-attention"));
}

TEST_F(StructuredViewTest, PromptsAreSentUntrimmedAndBlankOnesNotAtAll) {
    open(true);
    // Three spaces count as blank, so the press must not reach the send callback.
    view->prompt().get_buffer()->set_text("   ");
    click("structured-send");
    EXPECT_TRUE(sent.empty());
    view->prompt().get_buffer()->set_text("  fix it  ");
    click("structured-send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"input":"prompt","text":"  fix it  ","attachments":[]})");
    // An accepted send empties the field; the refused one below leaves "again" in it for another
    // try.
    EXPECT_EQ(view->prompt().get_buffer()->get_text(), "");
    sendAnswers = false;
    view->prompt().get_buffer()->set_text("again");
    click("structured-send");
    EXPECT_EQ(view->prompt().get_buffer()->get_text(), "again") << "a refused send keeps the text";
    EXPECT_FALSE(shown("structured-mic")) << "no dictation in this build";
}

TEST_F(StructuredViewTest, AnApprovalPressedWhileNotTypistOffersToTakeInput) {
    // This device doesn't hold the input, so the request is displayed but an answer can't be sent
    // from here yet.
    open(false);
    conversation->apply(J(
        R"({"event":"approval_request","id":"q","title":"Run rm?","detail":"rm -rf build","options":[{"id":"y","label":"Allow","kind":"allow_once"},{"id":"n","label":"Deny","kind":"deny"}]})"));
    pump(12);
    ASSERT_NE(find("structured-approval-q"), nullptr);
    ASSERT_NE(find("structured-approval-q-n"), nullptr);
    EXPECT_TRUE(find("structured-approval-q")->get_style_context()->has_class("vm-attention"));
    EXPECT_TRUE(find("structured-approval-q-n")->get_style_context()->has_class("vm-outlined"));
    // The press sends nothing and brings up the snack bar with its offer instead.
    click("structured-approval-q-y");
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(shown("structured-not-typist"));
    EXPECT_EQ(labelText("snack-bar-text"),
              "Input is on another device. Take input to send from here.");
    // The action only asks for the input through takeInput. The view becomes the typist when
    // setTypist() says so, which the test does next.
    click("snack-bar-action");
    EXPECT_EQ(takes, 1);
    view->setTypist(true);
    // The answer has to be pressed again. The single entry in sent shows that the first press
    // wasn't kept and sent later.
    click("structured-approval-q-y");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"input":"approval_answer","id":"q","option":"y"})");
    // Once resolved, the option buttons are gone and the outcome takes their place, here for
    // "withdrawn".
    conversation->apply(J(R"({"event":"approval_resolved","id":"q","outcome":"withdrawn"})"));
    pump(12);
    EXPECT_EQ(find("structured-approval-q-y"), nullptr);
    EXPECT_EQ(labelText("structured-approval-q-outcome"), "No longer asked");
}

TEST_F(StructuredViewTest, TwoThousandItemsBuildOnlyTheRowsInViewAndFollowTheEnd) {
    // The ids run from 0 in the order of arrival, so a message's id is also its row index. Odd
    // ones are the user's, even ones the assistant's.
    for (int i = 0; i < 2000; ++i)
        conversation->apply(J(R"({"event":"message","id":")" + std::to_string(i) + R"(","role":")" +
                              (i % 2 ? "user" : "assistant") + R"(","text":"message )" +
                              std::to_string(i) + R"("})"));
    open(true);
    pump(12);
    auto& list = view->list();
    EXPECT_EQ(list.itemCount(), 2000u);
    // Only rows near the visible part have widgets. The bound is well below 2000 but leaves room
    // for short rows and some spare ones.
    EXPECT_LT(list.liveRowCount(), 80u);
    EXPECT_NE(list.rowWidget(1999), nullptr) << "it opens at the end";

    // The 2001st item lands at index 2000. The list was at its end, so it has to scroll on to show
    // the new row.
    conversation->apply(J(R"({"event":"error","text":"the newest"})"));
    pump(12);
    EXPECT_EQ(list.itemCount(), 2001u);
    ASSERT_NE(list.rowWidget(2000), nullptr);
    auto adj = list.get_vadjustment();
    // The largest scroll value is the content height less the visible height: with 5000 and 600
    // the end is at 4400. One pixel of rounding is allowed.
    EXPECT_NEAR(adj->get_value(), adj->get_upper() - adj->get_page_size(), 1.0);

    // A replaced item rebuilds its own row only.
    Gtk::Widget* neighbour = list.rowWidget(1999);
    // The pointers are kept to compare identity. Appending to message 1998 must give that row
    // another widget and leave the one at 1999 alone.
    Gtk::Widget* before = list.rowWidget(1998);
    conversation->apply(
        J(R"({"event":"message","id":"1998","role":"user","text":" more","append":true})"));
    pump(12);
    EXPECT_EQ(list.rowWidget(1999), neighbour);
    EXPECT_NE(list.rowWidget(1998), before);
    EXPECT_EQ(list.itemCount(), 2001u);
}

TEST_F(StructuredViewTest, ToolCallsDiffsAndPlansShowTheirMarks) {
    open(true);
    // One conversation with every kind of mark checked below. Tool 1 gets a result after its
    // "failed" status, and the error icon shows that the result didn't change the status.
    for (
        const char* body :
        {R"({"event":"message","id":"u","role":"user","text":"Please fix the build."})",
         R"({"event":"thought","id":"t","text":"The linker flags look wrong."})",
         R"({"event":"tool_call","id":"1","title":"Run the build","kind":"execute","status":"failed","input":"make"})",
         R"({"event":"tool_result","id":"1","text":"ld: undefined reference","exitCode":2,"truncated":true})",
         R"({"event":"tool_call","id":"2","title":"Read CMakeLists.txt","kind":"read","status":"done"})",
         R"({"event":"diff","toolCallId":"2","path":"CMakeLists.txt","unified":"--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n same"})",
         R"({"event":"plan","entries":[{"text":"Find the flag","status":"completed"},{"text":"Fix it","status":"in_progress"},{"text":"Test","status":"pending"}]})",
         R"({"event":"message","id":"a","role":"assistant","text":"The build links again."})",
         R"({"event":"error","text":"rate limited"})", R"({"event":"status","state":"idle"})"})
        ASSERT_TRUE(conversation->apply(J(body))) << body;
    pump(12);
    auto iconOf = [&](const std::string& name) {
        auto* image = dynamic_cast<Gtk::Image*>(find(name));
        return image != nullptr ? std::string(image->property_icon_name().get_value()) : "<none>";
    };
    EXPECT_EQ(iconOf("structured-tool-1-status"), "dialog-error-symbolic");
    EXPECT_EQ(iconOf("structured-tool-2-status"), "emblem-ok-symbolic");
    EXPECT_EQ(iconOf("structured-tool-1-kind"), "utilities-terminal-symbolic");
    // The three plan marks follow the entries in order: completed is checked, in progress is mixed
    // and pending is empty.
    EXPECT_EQ(iconOf("structured-plan-0-mark"), "checkbox-checked-symbolic");
    EXPECT_EQ(iconOf("structured-plan-1-mark"), "checkbox-mixed-symbolic");
    EXPECT_EQ(iconOf("structured-plan-2-mark"), "checkbox-symbolic");
    Gtk::Widget* diff = find("structured-diff-CMakeLists.txt");
    ASSERT_NE(diff, nullptr);
    auto classOf = [&](int line) {
        Gtk::Widget* w = ui::findByName(*diff, "structured-diff-line-" + std::to_string(line));
        if (w == nullptr) return std::string("<none>");
        if (w->get_style_context()->has_class("vm-diff-add")) return std::string("add");
        if (w->get_style_context()->has_class("vm-diff-remove")) return std::string("remove");
        return std::string("plain");
    };
    // Lines count from 0 in the unified text: 0 is "--- a", 1 is "+++ b", 3 is "-old", 4 is "+new"
    // and 5 is " same". The two file headers must stay plain although they start with the same
    // signs as removed and added lines.
    EXPECT_EQ(classOf(0), "plain");
    EXPECT_EQ(classOf(1), "plain");
    EXPECT_EQ(classOf(3), "remove");
    EXPECT_EQ(classOf(4), "add");
    EXPECT_EQ(classOf(5), "plain");
    EXPECT_EQ(labelText("structured-status"), "Waiting for you");
    // Expanded, the tool call shows its result and exit code.
    Gtk::Widget* card = find("structured-tool-1");
    ASSERT_NE(card, nullptr);
    // Opens each expander below the card, so the test doesn't need to know their names or how deep
    // they sit.
    ui::forEachDescendant(*card, [](Gtk::Widget& w) {
        if (auto* e = dynamic_cast<Gtk::Expander*>(&w)) e->set_expanded(true);
    });
    pump(12);
    EXPECT_EQ(labelText("structured-tool-1-exit"), "Exit code 2");
    test::shoot(window, "structured-conversation");
}

TEST_F(StructuredViewTest, SnippetChipsSendLikeTheSendButton) {
    // The first chip sends its text "git status", not its label "status". The second holds only
    // spaces and is dropped like a blank prompt, which leaves one entry in sent.
    open(true, {{"status", "git status"}, {"  ", "   "}});
    click("shell-snippet-0");
    click("shell-snippet-1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"input":"prompt","text":"git status","attachments":[]})");
}

TEST_F(StructuredViewTest, TheGermanTexts) {
    // Applied before open(), so the view has to read the current state as it is built. A status
    // adds no item, so the text for an empty conversation is there as well.
    conversation->apply(J(R"({"event":"status","state":"waiting_for_input"})"));
    open(false, {}, l10n::Language::de);
    EXPECT_EQ(labelText("structured-status"), "Hat eine Frage");
    EXPECT_EQ(labelText("structured-empty"),
              "Noch nichts hier. Sende eine Eingabe, um zu beginnen.");
    EXPECT_EQ(labelText("structured-prompt-hint"), "Eingabe");
}

class SnippetEditorTest : public StructuredViewTest {
protected:
    // Replaces the entry's whole text and, unlike click(), doesn't pump.
    void type(const std::string& name, const std::string& text) {
        auto* e = dynamic_cast<Gtk::Entry*>(find(name));
        ASSERT_NE(e, nullptr) << name;
        e->set_text(text);
    }
};

TEST_F(SnippetEditorTest, SaveEditDeleteAndBackReturnTheList) {
    open(true);
    auto editing =
        editSnippets(host, {{"build", "make"}}, l10n::AppLocalizations(l10n::Language::en));
    pump();
    ASSERT_TRUE(shown("shell-snippet-editor"));
    click("shell-snippet-save");  // an empty text saves nothing
    type("shell-snippet-text", "ctest -j4");
    // Saved without a label, the snippet takes its text as the label, so both are "ctest -j4" in
    // the result.
    click("shell-snippet-save");
    type("shell-snippet-label", "deploy");
    type("shell-snippet-text", "scripts/deploy");
    click("shell-snippet-save");
    auto* list = dynamic_cast<Gtk::ListBox*>(find("shell-snippet-list"));
    ASSERT_NE(list, nullptr);
    // Activating a row loads its snippet into the entries, and the next save changes that snippet
    // instead of adding one: "build" goes from "make" to "make -j8" and stays first.
    list->get_row_at_index(0)->activate();
    pump();
    auto* name = dynamic_cast<Gtk::Entry*>(find("shell-snippet-label"));
    EXPECT_EQ(name->get_text(), "build");
    type("shell-snippet-text", "make -j8");
    click("shell-snippet-save");
    // The number is the position in the list, counted from 0, so this removes "deploy".
    click("shell-snippet-delete-2");
    pump();
    test::shoot(window, "snippet-editor");
    click("shell-snippets-done");
    // Pressing done completes the future with the edited list.
    ASSERT_TRUE(editing.hasValue());
    const auto& result = *editing.peek();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<Snippet>{{"build", "make -j8"}, {"ctest -j4", "ctest -j4"}}));
}

TEST_F(SnippetEditorTest, ThirtyTwoAtMostAndDismissingReturnsNothing) {
    open(true);
    std::vector<Snippet> full;
    for (int i = 0; i < 32; ++i)
        full.push_back({"s" + std::to_string(i), "echo " + std::to_string(i)});
    auto editing = editSnippets(host, full, l10n::AppLocalizations(l10n::Language::en));
    pump();
    // With 32 snippets in the list, saving another has no effect. The last text is still "echo
    // 31", so the new one didn't push out an old one either.
    type("shell-snippet-text", "one too many");
    click("shell-snippet-save");
    click("shell-snippets-done");
    ASSERT_TRUE(editing.hasValue());
    EXPECT_EQ(editing.peek()->value().size(), 32u);
    EXPECT_EQ(editing.peek()->value().back().text, "echo 31");

    auto dismissed = editSnippets(host, full, l10n::AppLocalizations(l10n::Language::en));
    pump();
    // Closing the sheet also completes the future, but with an empty optional. The caller can tell
    // that from a list the user emptied and then confirmed.
    host.closeSheet();
    pump();
    ASSERT_TRUE(dismissed.hasValue());
    EXPECT_FALSE(dismissed.peek()->has_value());
}

}  // namespace
}  // namespace velmarin::shells
