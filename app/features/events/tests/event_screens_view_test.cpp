// The events screens in a real window under Xvfb, against the loopback host.
#include <gtest/gtest.h>

#include "app/features/events/event_screens.h"
#include "app/features/events/tests/events_fixture.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/view_support.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/widgets.h"

using namespace velmarin;
using namespace velmarin::features;
using namespace velmarin::features::viewtest;
using test::ingressEvent;
using test::spinUntil;

namespace {

// The expected strings in these tests are the English ones, and both screens are given this same
// object.
const l10n::AppLocalizations kEn(l10n::Language::en);

// The pixel holds red, green and blue in its low 24 bits, and whatever stands above them is
// ignored. Each channel may be off by one, which absorbs rounding in drawing and blending:
// 0x336699 matches a colour of 0x33, 0x67, 0x99, since the differences are 0, -1 and 0, but a
// green of 0x68 would fail.
bool near(uint32_t a, theme::Color b) {
    const int d[] = {int((a >> 16) & 0xFF) - b.r, int((a >> 8) & 0xFF) - b.g, int(a & 0xFF) - b.b};
    for (int x : d)
        if (x < -1 || x > 1) return false;
    return true;
}

// The members of this class are destroyed before its SignedIn base, so the window, the screens and
// the subscription go while the provider container, the host and the clock still exist.
class EventScreensTest : public ::testing::Test, public test::SignedIn {
protected:
    void SetUp() override {
        lightTheme();
        signIn();
        // Holds the event list provider while no screen is open, so events sent before open() are
        // collected in it. The callback is empty because only the subscription matters.
        keep_ = providers->listen(
            providers::ingressEventListProvider,
            [](const providers::IngressEventList*, const providers::IngressEventList&) {});
        window_.set_default_size(720, 640);
    }
    void TearDown() override {
        // The window does not own the screens, so the one it shows is taken out before its
        // unique_ptr destroys it.
        window_.remove();
        screen_.reset();
        detail_.reset();
    }
    // Kept apart from SetUp so that a test can fill the event list first and then open the screen
    // on it. The ids of opened events are collected in opened_.
    void open() {
        screen_ = std::make_unique<EventListScreen>(
            *providers, clock, kEn, [this](const std::string& id) { opened_.push_back(id); });
        window_.add(*screen_);
        window_.show_all();
        pump();
    }
    // The count is the total after sending, not the number of rows added: 20 rows and one new
    // event need 21. The result of the wait is not checked here, so a timeout shows up in the
    // expectations that follow.
    void sendAndWait(const std::function<void(test::EventChannel&)>& send, std::size_t rows) {
        send(stream());
        spinUntil([&] { return screen_->model().rowCount() == rows; });
        pump();
    }
    // Looks the row up anew on each call, because the list can rebuild its rows and a reference
    // kept from before would then point to a destroyed widget. A missing row throws with its id
    // instead of returning a null reference.
    Gtk::Widget& row(const std::string& id) {
        Gtk::Widget* w = ui::findByName(*screen_, "event-row-" + id);
        if (w == nullptr) throw std::runtime_error("no row " + id);
        return *w;
    }

    Gtk::Window window_;
    std::unique_ptr<EventListScreen> screen_;
    std::unique_ptr<EventDetailScreen> detail_;
    std::vector<std::string> opened_;
    state::ProviderSubscription keep_;
};

}  // namespace

TEST_F(EventScreensTest, AnEmptyList) {
    open();
    EXPECT_TRUE(shown(*screen_, "events-empty"));
    EXPECT_EQ(textOf(*screen_, "events-empty"), "No inbound events yet");
    EXPECT_FALSE(shown(*screen_, "events-list"));
    EXPECT_FALSE(shown(*screen_, "events-warning-banner"));
    // No metrics frame has arrived here, and the total still reads 0 rather than staying blank.
    EXPECT_EQ(textOf(*screen_, "events-metric-total"), "0");
    saveShot(window_, "EventListScreen-empty");
}

TEST_F(EventScreensTest, BannerMetricsAndAFlashingRow) {
    auto& channel = stream();
    for (int i = 1; i <= 20; ++i)
        channel.send("inbound_event",
                     ingressEvent("event-" + std::to_string(i), "2025-12-31T00:00:00Z"));
    // The events have to be in the list before the screen opens. They are then its starting
    // content; arriving later they would count as new and flash.
    spinUntil([&] { return list()->size() == 20; });
    open();
    const theme::VelmarinTokens& tokens = theme::VelmarinTokens::light();
    // Opening with 20 events flashes nothing.
    EXPECT_TRUE(near(pixelAt(row("event-20"), 2, 2), tokens.card));
    // The newest event is row 0, the reverse of the provider's list, which runs from oldest to
    // newest.
    EXPECT_EQ(screen_->list().rowWidget(0)->get_name(), "event-row-event-20");
    EXPECT_EQ(row("event-20").get_allocated_height(), EventListScreen::kRowHeight);
    // Without a metrics frame the total is the number of listed events. Once a frame has come, its
    // delivered count is shown instead, which is why 20 turns into 41 below and not into 21.
    EXPECT_EQ(textOf(*screen_, "events-metric-total"), "20");
    EXPECT_EQ(textOf(*screen_, "events-metric-per-min"), "0");  // all from a day ago

    sendAndWait(
        [](test::EventChannel& c) {
            // Each endpoint is a pair of its slug and its counters. The delivered count of 41.7 is
            // shown as 41, so the fraction is cut off and not rounded.
            c.write(
                "event: metrics\ndata: {\"endpoints\": [[\"gh\", {\"delivered\": 41.7, "
                "\"auth_failed\": 3}]]}\n\n");
            // The 7 is not a string, so the banner names only github and stripe.
            c.send("warning", *jsonkit::parse(R"({"slugs": ["github", 7, "stripe"]})"));
            // This event carries the fake clock's current time, so it is the only one counted in
            // the last minute.
            jsonkit::Value fresh = ingressEvent("event-21", "2026-01-01T00:00:00Z", "websocket");
            c.send("inbound_event", fresh);
        },
        21);
    // Reaching 21 rows says nothing about the banner, so it gets its own wait.
    spinUntil([&] { return shown(*screen_, "events-warning-banner"); });
    pump();
    EXPECT_EQ(textOf(*screen_, "events-warning-text"),
              "Unauthenticated ingress: github, stripe — any caller can publish events to these "
              "endpoints.");
    EXPECT_EQ(textOf(*screen_, "events-metric-total"), "41");
    EXPECT_EQ(textOf(*screen_, "events-metric-per-min"), "1");
    EXPECT_EQ(textOf(*screen_, "events-metric-auth-failed"), "3");
    EXPECT_TRUE(ui::findByName(*screen_, "events-metric-auth-failed")
                    ->get_style_context()
                    ->has_class("vm-danger"));
    EXPECT_EQ(screen_->list().rowWidget(0)->get_name(), "event-row-event-21");
    // The fake clock has not moved since the event came, so the flash stands at its start: the
    // card colour mixed a fifth of the way towards the accent. A channel of 100 on the card and
    // 200 in the accent would give 120.
    EXPECT_TRUE(
        near(pixelAt(row("event-21"), 2, 2), theme::Color::lerp(tokens.card, tokens.accent, 0.2)));
    EXPECT_TRUE(near(pixelAt(row("event-20"), 2, 2), tokens.card));
    saveShot(window_, "EventListScreen-flashing");

    // The list rebuilds its rows; the running flash lives on.
    screen_->list().setItemCount(screen_->model().rowCount());
    // The flash must still be visible after 300 ms and over after 750 ms (300 + 450). The row is
    // looked up again for each pixel, as the rebuild above replaced the widgets.
    clock->advance(std::chrono::milliseconds(300));
    const uint32_t midway = pixelAt(row("event-21"), 2, 2);
    EXPECT_FALSE(near(midway, tokens.card));
    clock->advance(std::chrono::milliseconds(450));
    EXPECT_TRUE(near(pixelAt(row("event-21"), 2, 2), tokens.card));

    // Relative times follow the one-second timer.
    EXPECT_EQ(textOf(*screen_, "event-time-event-21"), "0s");
    // With the 750 ms from the flash the event is now 90.75 seconds old, and the label counts
    // whole minutes: 1m.
    clock->advance(std::chrono::seconds(90));
    pump();
    EXPECT_EQ(textOf(*screen_, "event-time-event-21"), "1m");

    // Dismissed until the next warning frame.
    auto* dismiss = dynamic_cast<Gtk::Button*>(ui::findByName(*screen_, "events-warning-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->clicked();
    pump();
    EXPECT_FALSE(shown(*screen_, "events-warning-banner"));
    // An empty slug list is still a warning: it brings the dismissed banner back, with general
    // words in place of the names.
    stream().send("warning", *jsonkit::parse(R"({"slugs": []})"));
    ASSERT_TRUE(spinUntil([&] { return shown(*screen_, "events-warning-banner"); }));
    EXPECT_EQ(textOf(*screen_, "events-warning-text"),
              "Unauthenticated ingress: one or more endpoints — any caller can publish events to "
              "these endpoints.");

    // A click on a row opens its event.
    GdkEventButton click{};
    // The event is delivered straight to the row, with no pointer involved. The fields not set
    // here are zero, so the type and the button number are all that the row has to go by.
    click.type = GDK_BUTTON_RELEASE;
    click.button = 1;
    row("event-19").event(reinterpret_cast<GdkEvent*>(&click));
    GdkEventKey enter{};
    enter.type = GDK_KEY_PRESS;
    enter.keyval = GDK_KEY_Return;
    enter.window = window_.get_window()->gobj();
    // A propagated key event goes to the window's focus widget and then up through its parents, so
    // the row needs the focus before Return is sent.
    row("event-18").grab_focus();
    gtk_window_propagate_key_event(window_.gobj(), &enter);
    EXPECT_EQ(opened_, (std::vector<std::string>{"event-19", "event-18"}));
}

TEST_F(EventScreensTest, TheDetailOfOneEvent) {
    jsonkit::Value e = ingressEvent("a1b2c3d4e5f6");
    e["payload"] = *jsonkit::parse(R"({"ref": "main"})");
    fake.ingressEvents = {e};
    installClipboard();
    std::vector<std::string> confirmed;
    // The last argument makes a clipboard context for the screen. Its confirm callback records the
    // message, so the test can check it without a snack bar.
    detail_ = std::make_unique<EventDetailScreen>(*providers, "a1b2c3d4e5f6", kEn, [&] {
        services::ClipboardContext context;
        context.confirm = [&](const std::string& text) { confirmed.push_back(text); };
        return context;
    });
    window_.add(*detail_);
    window_.show_all();
    pump();
    ASSERT_TRUE(spinUntil([&] {
        pump();
        return shown(*detail_, "event-detail-payload");
    }));
    // The title shows the first eight characters of the id; a shorter one such as gone1 in the
    // next test stays whole.
    EXPECT_EQ(textOf(*detail_, "app-bar-title"), "a1b2c3d4");
    EXPECT_EQ(textOf(*detail_, "event-detail-type"), "webhook.delivery");
    EXPECT_EQ(textOf(*detail_, "event-detail-source"), "github");
    // This is the event's velmarin_protocol field; its protocol field holds http.post.
    EXPECT_EQ(textOf(*detail_, "event-detail-protocol"), "ingress/1");
    EXPECT_EQ(textOf(*detail_, "event-detail-time"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(textOf(*detail_, "event-detail-id"), "a1b2c3d4e5f6");
    const std::string payload = textOf(*detail_, "event-detail-payload");
    // The 24 characters are the brace, the line break, two spaces of indent, the quoted key with
    // colon and space, and the 12-character id in quotes. The payload is expected as the last
    // member, directly before the closing brace.
    EXPECT_EQ(payload.substr(0, 24), "{\n  \"id\": \"a1b2c3d4e5f6\"");
    EXPECT_NE(payload.find("\n  \"payload\": {\n    \"ref\": \"main\"\n  }\n}"), std::string::npos);
    saveShot(window_, "EventDetailScreen-loaded");

    auto* copy = dynamic_cast<Gtk::Button*>(ui::findByName(*detail_, "event-detail-copy"));
    // Calling clicked() does not need a visible button, so the test first makes sure that a user
    // could see it.
    ASSERT_TRUE(copy != nullptr && copy->get_is_drawable());
    copy->clicked();
    ASSERT_TRUE(spinUntil([&] {
        pump();
        return !confirmed.empty();
    }));
    EXPECT_EQ(confirmed, (std::vector<std::string>{"Copied to clipboard"}));
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), payload);
}

TEST_F(EventScreensTest, ADetailThatFails) {
    // The host was given no event with this id, so the load fails. The copy button stays hidden on
    // the error view, so no clipboard context is passed.
    detail_ = std::make_unique<EventDetailScreen>(*providers, "gone1", kEn, nullptr);
    window_.add(*detail_);
    window_.show_all();
    ASSERT_TRUE(spinUntil([&] {
        pump();
        return shown(*detail_, "event-detail-error");
    }));
    EXPECT_EQ(textOf(*detail_, "app-bar-title"), "gone1");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(textOf(*detail_, "event-detail-error").rfind("Error: ", 0), 0u);
    EXPECT_FALSE(shown(*detail_, "event-detail-copy"));
}
