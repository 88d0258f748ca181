// The thread of 10,000 messages in a real GTK window: it opens at the
// newest, keeps only its band built, stays still for arrivals while
// scrolled up, keeps its content in place for the reply strip and jumps
// 5,000 messages up to a quoted one; a screen reader reads it in order.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/message_actions_view.h"
#include "app/features/chat/message_list_view.h"
#include "app/features/chat/tests/pointer_events.h"
#include "app/features/tests/view_support.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

namespace vt = velmarin::features::viewtest;
using models::ChatMessage;

ChatMessage message(int i) {
    ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.conversationId = "c1";
    m.seq = i;
    m.role = i % 3 == 0 ? models::ChatRole::user : models::ChatRole::assistant;
    models::TextBlock b;
    b.text =
        "message " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5) * 30, 'x');
    m.blocks.push_back(b);
    m.createdAt = jsonkit::DateTime::fromUnixMicros(1767225600LL * 1000000 + i * 1000000LL);
    return m;
}

std::shared_ptr<const providers::MessageList> thread(int count, int from = 0) {
    auto list = std::make_shared<providers::MessageList>();
    for (int i = from; i < from + count; ++i)
        list->push_back(message(i));
    return list;
}

class ThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jump{clock};
    Gtk::Window window;
    ThreadContext context;
    std::unique_ptr<MessageListView> view;
    MessageListInputs inputs;

    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        context.clock = clock;
        window.set_default_size(600, 700);
        view = std::make_unique<MessageListView>(context, jump, [](const ChatMessage& m) {
            BubbleInputs in;
            in.mine = m.role == models::ChatRole::user;
            in.ownName = "me";
            return in;
        });
        window.add(*view);
        window.show_all();
        inputs.messages = thread(10000);
        inputs.emptyState = std::nullopt;
        view->update(inputs);
        vt::pump();
    }
    void TearDown() override {
        window.remove();
        view.reset();
    }
    ui::LazyList& list() { return view->list(); }
    double value() { return list().get_vadjustment()->get_value(); }
    double bottomOffset() {
        auto a = list().get_vadjustment();
        return a->get_upper() - a->get_page_size() - a->get_value();
    }
    int viewportY(std::size_t index) { return list().itemTop(index) - static_cast<int>(value()); }
    void band() {
        auto a = list().get_vadjustment();
        std::size_t bound =
            static_cast<std::size_t>((a->get_page_size() + 2 * list().margin()) / 20 + 2);
        EXPECT_LE(list().liveRowCount(), bound);
    }
};

TEST_F(ThreadTest, OpensAtTheNewestAndKeepsOnlyTheBand) {
    EXPECT_NEAR(bottomOffset(), 0, 1);
    ASSERT_NE(list().rowWidget(0), nullptr);
    EXPECT_EQ(view->order().front(), "m9999");
    band();
    // Scrolling end to end never builds more than the band.
    auto a = list().get_vadjustment();
    for (double v = a->get_upper(); v > 0; v -= 30000) {
        a->set_value(v);
        vt::pump();
        band();
        if (HasFailure()) return;
    }
}

// A row is built, styled, realised and mapped for every message that
// enters the view: its author line, time and own avatar are painted by the
// bubble, not widgets of their own, and only the row has a window (a text
// without links or mentions takes the pointer through it). Widgets of a row
// of text, each side: the row (the highlight, the actions' wrapper and the
// chrome in one), the message, its bubble, the text (and an own message's
// check mark); the selection makes none, nor the chrome's ring and chevron
// before they are needed.
TEST_F(ThreadTest, ARowOfTextIsFourWidgetsAndOneWindow) {
    int rows = 0;
    for (std::size_t i : list().liveIndices()) {
        Gtk::Widget* row = list().rowWidget(i);
        ASSERT_NE(row, nullptr);
        int widgets = 0, windows = 0;
        std::function<void(Gtk::Widget&)> count = [&](Gtk::Widget& w) {
            ++widgets;
            if (w.get_has_window()) ++windows;
            if (auto* c = dynamic_cast<Gtk::Container*>(&w))
                gtk_container_forall(
                    c->gobj(),
                    [](GtkWidget* child, gpointer data) {
                        (*static_cast<std::function<void(Gtk::Widget&)>*>(data))(
                            *Glib::wrap(child));
                    },
                    &count);
        };
        count(*row);
        auto* bubble = dynamic_cast<MessageBubbleView*>(ui::findByName(*row, "message-row"));
        ASSERT_NE(bubble, nullptr);
        const bool mine = bubble->inputs().mine;
        EXPECT_EQ(widgets, mine ? 5 : 4) << bubble->inputs().message.id;
        EXPECT_EQ(windows, 1) << bubble->inputs().message.id;
        ++rows;
    }
    EXPECT_GE(rows, 6);
}

// The thread opens at the newest and builds upwards as it is scrolled: a
// screen reader still gets its messages oldest first, as they stand.
TEST_F(ThreadTest, AScreenReaderReadsTheMessagesTopToBottom) {
    auto a = list().get_vadjustment();
    const double bottom = a->get_value();
    for (double v : {bottom - 900, bottom - 300}) {
        a->set_value(v);
        vt::pump();
    }
    Gtk::Widget* canvas = list().get_child();
    ASSERT_NE(canvas, nullptr);
    AtkObject* accessible = gtk_widget_get_accessible(canvas->gobj());
    const int n = atk_object_get_n_accessible_children(accessible);
    ASSERT_EQ(n, static_cast<int>(list().liveRowCount()));
    ASSERT_GT(n, 3);
    std::vector<std::string> read;
    int lastY = std::numeric_limits<int>::min();  // rows in the margin sit above the window
    for (int k = 0; k < n; ++k) {
        AtkObject* child = atk_object_ref_accessible_child(accessible, k);
        ASSERT_NE(child, nullptr);
        GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(child));
        g_object_unref(child);
        std::optional<std::size_t> index;
        for (std::size_t i : list().liveIndices())
            if (list().rowWidget(i)->gobj() == widget) index = i;
        ASSERT_TRUE(index.has_value()) << "accessible child " << k << " is no live row";
        read.push_back(view->order()[*index]);
        int x = 0, y = 0;
        ASSERT_TRUE(Glib::wrap(widget)->translate_coordinates(window, 0, 0, x, y));
        EXPECT_GT(y, lastY) << read.back() << " is read after a row below it";
        lastY = y;
    }
    for (std::size_t k = 1; k < read.size(); ++k)
        EXPECT_LT(std::stoi(read[k - 1].substr(1)), std::stoi(read[k].substr(1)))
            << read[k - 1] << " read before " << read[k];
}

// Rows leave the band, are kept and rebound to the messages that enter: each
// row shows its own message (text, accessible name, side, the wrapper's id)
// and the arrows move the focus through rebound rows message by message.
TEST_F(ThreadTest, ReusedRowsShowOnlyTheirOwnMessage) {
    std::map<Gtk::Widget*, std::size_t> seen;
    int reused = 0;
    auto expectOwn = [&] {
        for (std::size_t i : list().liveIndices()) {
            Gtk::Widget* row = list().rowWidget(i);
            auto [it, fresh] = seen.emplace(row, i);
            if (!fresh && it->second != i) ++reused;
            it->second = i;
            const int n = std::stoi(view->order()[i].substr(1));
            const ChatMessage m = message(n);
            const std::string text = m.blocks[0].as<models::TextBlock>()->text;
            auto* actions = dynamic_cast<MessageActions*>(ui::findByName(*row, "message-actions"));
            ASSERT_NE(actions, nullptr) << m.id;
            EXPECT_EQ(actions->inputs().messageId, m.id);
            auto* body = dynamic_cast<ui::RichText*>(ui::findByName(*row, "block-text"));
            ASSERT_NE(body, nullptr) << m.id;
            EXPECT_EQ(body->text(), text) << m.id;
            const char* name =
                atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(actions->gobj())));
            ASSERT_NE(name, nullptr);
            EXPECT_NE(std::string(name).find(text), std::string::npos) << name;
            const bool mine = m.role == models::ChatRole::user;
            auto* bubble = dynamic_cast<MessageBubbleView*>(ui::findByName(*row, "message-row"));
            ASSERT_NE(bubble, nullptr) << m.id;
            EXPECT_EQ(bubble->avatarArea().has_value(), mine) << m.id;
        }
    };
    auto a = list().get_vadjustment();
    for (int step = 1; step <= 40; ++step) {
        // From where it stands: estimates turning into heights move the rows.
        a->set_value(a->get_value() - 250.0);
        vt::pump();
        expectOwn();
        if (HasFailure()) return;
    }
    EXPECT_GT(reused, 0) << "no row was rebound";

    // Up from the bottom row through rows kept on the way.
    list().scrollToEdge();
    vt::pump();
    ASSERT_TRUE(list().focusItem(0));
    for (std::size_t k = 1; k <= 30; ++k) {
        testing::keyPress(window, GDK_KEY_Up);
        vt::pump();
        ASSERT_EQ(list().focusedItem(), std::optional<std::size_t>(k));
        auto* actions = MessageActions::maybeOfFocus(list());
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(actions->inputs().messageId, view->order()[k]);
    }
    expectOwn();
    vt::saveShot(window, "Thread-rebound-rows-focused");
}

TEST_F(ThreadTest, ArrivalsMoveNothingWhileScrolledUpAndShowAtTheBottom) {
    // At the bottom: the arrival shows.
    auto grown = std::make_shared<providers::MessageList>(*inputs.messages);
    grown->push_back(message(10000));
    inputs.messages = grown;
    view->update(inputs);
    vt::pump();
    EXPECT_NEAR(bottomOffset(), 0, 1);
    ASSERT_NE(list().rowWidget(0), nullptr);
    EXPECT_EQ(view->order().front(), "m10000");

    // Scrolled up: the rows on screen stay, none is rebuilt.
    list().scrollToItem(300, 0.5);
    vt::pump();
    const int y = viewportY(300);
    Gtk::Widget* row = list().rowWidget(300);
    grown = std::make_shared<providers::MessageList>(*inputs.messages);
    grown->push_back(message(10001));
    inputs.messages = grown;
    view->update(inputs);
    vt::pump();
    EXPECT_EQ(viewportY(301), y);
    EXPECT_EQ(list().rowWidget(301), row);
}

TEST_F(ThreadTest, ReplyStripKeepsTheContentInPlace) {
    list().scrollToItem(50, 0.5);
    vt::pump();
    const int y = viewportY(50);
    const double upper = list().get_vadjustment()->get_upper();
    inputs.bottomInset = 56;
    view->update(inputs);
    vt::pump();
    EXPECT_EQ(viewportY(50), y);
    EXPECT_EQ(list().get_vadjustment()->get_upper(), upper + 56);
    inputs.bottomInset = 0;
    view->update(inputs);
    vt::pump();
    EXPECT_EQ(viewportY(50), y);
    EXPECT_EQ(list().get_vadjustment()->get_upper(), upper);

    // Near the bottom: 20 pixels of room, 36 owed; an arrival drops them.
    inputs.bottomInset = 56;
    view->update(inputs);
    vt::pump();
    auto a = list().get_vadjustment();
    a->set_value(a->get_upper() - a->get_page_size() - 20);
    vt::pump();
    inputs.bottomInset = 0;
    view->update(inputs);
    vt::pump();
    EXPECT_DOUBLE_EQ(view->compensator().owed(), 36);
    EXPECT_EQ(list().bottomPadding(), 36 + kThreadPadding);
    auto grown = std::make_shared<providers::MessageList>(*inputs.messages);
    grown->push_back(message(10000));
    inputs.messages = grown;
    view->update(inputs);
    vt::pump();
    EXPECT_DOUBLE_EQ(view->compensator().owed(), 0);
    EXPECT_EQ(list().bottomPadding(), kThreadPadding);
}

TEST_F(ThreadTest, JumpFiveThousandUpLandsCentredAndHighlights) {
    async::Future<bool> done = jump.jumpTo("m4999");  // index 5000
    for (int i = 0; i < 20 && !done.isReady(); ++i) {
        Gtk::Main::iteration(true);
        vt::pump();
        clock->advance(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(done.isReady());
    EXPECT_TRUE(*done.peek());
    EXPECT_LE(jump.lastBringNearPasses(), 2);
    ASSERT_NE(list().rowWidget(5000), nullptr);
    const int page = static_cast<int>(list().get_vadjustment()->get_page_size());
    EXPECT_NEAR(viewportY(5000), (page - list().itemHeight(5000)) / 2, 2);
    EXPECT_EQ(jump.highlighted().value(), "m4999");
    vt::saveShot(window, "ChatScreen-highlight");
    clock->advance(std::chrono::milliseconds(1200));
    EXPECT_EQ(jump.highlighted().value(), std::nullopt);

    async::Future<bool> absent = jump.jumpTo("nope");
    async::drainMicrotasks();
    ASSERT_TRUE(absent.isReady());
    EXPECT_FALSE(*absent.peek());
}

TEST_F(ThreadTest, StreamingAndEmptyPanel) {
    inputs.isStreaming = true;
    view->update(inputs);
    vt::pump();
    EXPECT_EQ(view->order().front(), "streaming");
    EXPECT_EQ(view->order()[1], "m9999");
    EXPECT_NE(ui::findByName(*view, "typing-indicator"), nullptr);
    inputs.streamingText = "Hello <b>";
    view->update(inputs);
    vt::pump();
    EXPECT_NE(ui::findByName(*view, "streaming-text"), nullptr);
    vt::saveShot(window, "ChatScreen-streaming");
    inputs.isStreaming = false;
    view->update(inputs);
    vt::pump();
    EXPECT_EQ(view->order().front(), "m9999");

    struct Panel {
        ThreadEmptyState state;
        const char* name;
    };
    for (Panel p : {Panel{ThreadEmptyState::loading, "loading"},
                    Panel{ThreadEmptyState::nothingYet, "nothingYet"},
                    Panel{ThreadEmptyState::contentWithheld, "contentWithheld"},
                    Panel{ThreadEmptyState::predatesThisDevice, "predatesThisDevice"},
                    Panel{ThreadEmptyState::laneNotRecognised, "laneNotRecognised"}}) {
        MessageListInputs empty;
        empty.emptyState = p.state;
        empty.counterpartyKind = "<b>&amp;";
        view->update(empty);
        vt::pump();
        EXPECT_TRUE(vt::shown(*view, "empty-thread-panel")) << p.name;
        EXPECT_EQ(window.get_allocated_height(), 700) << p.name;  // the panel fits the window
        vt::saveShot(window, std::string("ChatScreen-empty-") + p.name);
    }
    // A failed load: no panel, an empty list under the banner.
    view->update(MessageListInputs{});
    vt::pump();
    EXPECT_FALSE(vt::shown(*view, "empty-thread-panel"));
    EXPECT_EQ(list().itemCount(), 0u);
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// A thread torn down after its window (as a closing screen does) once
// laid itself out again into a half-destroyed scrolled window.
const velmarin::test::ProgramStep criticalsFatal(velmarin::test::ProgramStage::afterToolkit, [] {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
});
}  // namespace
