/*
 * Checks the event models without any widgets: the formatting helpers directly, then the list and
 * detail models against a signed-in fake server. Time in the list tests moves only when a test
 * advances the shared clock, so flashes and ticks can be checked at exact moments. Work that
 * depends on the fake server is awaited by spinning until a condition holds.
 */
#include <gtest/gtest.h>

#include "app/features/events/event_detail_model.h"
#include "app/features/events/event_list_model.h"
#include "app/features/events/tests/events_fixture.h"

using namespace velmarin;
using namespace velmarin::features;
using test::ingressEvent;
using test::spinUntil;

namespace {

const l10n::AppLocalizations kEn(l10n::Language::en);
const l10n::AppLocalizations kDe(l10n::Language::de);

class EventModelsTest : public ::testing::Test, public test::SignedIn {
protected:
    void SetUp() override { signIn(); }
    // Sends the ids from..to and waits for the list to hold exactly `to` events, so ids must run
    // on from 1 without gaps: (1, 20) waits for 20, and a following (21, 21) waits for 21.
    void sendEvents(int from, int to) {
        auto& channel = stream();
        for (int i = from; i <= to; ++i)
            channel.send("inbound_event", ingressEvent("event-" + std::to_string(i)));
        spinUntil([&] { return list() && list()->size() == static_cast<std::size_t>(to); });
    }
    // Gives the list provider a listener before a test creates its model, as tests send events
    // first. The SignedIn base is built earlier, so its `providers` pointer is ready; before `::`
    // the same word can only mean the namespace.
    state::ProviderSubscription keep_ = providers->listen(
        providers::ingressEventListProvider,
        [](const providers::IngressEventList*, const providers::IngressEventList&) {});
};

}  // namespace

TEST(EventListFormat, RelativeTimes) {
    const async::WallTime now(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
    const struct {
        std::chrono::seconds ago;
        std::string shown;
    } cases[] = {
        {std::chrono::seconds(0), "0s"},    {std::chrono::seconds(59), "59s"},
        {std::chrono::seconds(90), "1m"},   {std::chrono::seconds(3599), "59m"},
        {std::chrono::seconds(3600), "1h"}, {std::chrono::hours(23), "23h"},
        {std::chrono::seconds(-3), "-3s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatRelativeTime(jsonkit::DateTime::fromSystemTime(now - c.ago), now), c.shown)
            << c.ago.count();
    }
    // A day or more: the local month and day, without leading zeros.
    const auto old = jsonkit::DateTime::fromSystemTime(now - std::chrono::hours(25));
    // The expected text is worked out in the machine's own zone, because the date depends on it:
    // 25 hours before is 23:00 UTC on December 30, thus 12/30 in UTC but 12/31 one hour further
    // east. tm_mon counts from 0, hence the + 1.
    std::time_t t = std::chrono::system_clock::to_time_t(old.toSystemTime());
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(formatRelativeTime(old, now),
              std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday));
}

TEST(EventListFormat, BannerBadgesAndTheCurve) {
    EXPECT_EQ(warningBannerText({{"a", "b"}}, kDe),
              "a, b — any caller can publish events to these endpoints.");
    // With no names to join, a general phrase takes their place.
    EXPECT_EQ(warningBannerText({}, kEn),
              "one or more endpoints — any caller can publish events to these endpoints.");
    EXPECT_EQ(badgeFor("http.post"), ProtocolBadge::webhook);
    EXPECT_EQ(badgeFor("sse"), ProtocolBadge::stream);
    EXPECT_EQ(badgeFor("websocket"), ProtocolBadge::twoWay);
    EXPECT_EQ(badgeFor("mqtt"), ProtocolBadge::input);
    EXPECT_DOUBLE_EQ(easeOut(0), 0);
    EXPECT_DOUBLE_EQ(easeOut(1), 1);
    EXPECT_GT(easeOut(0.5), 0.5);  // fast at first
    const async::WallTime now(std::chrono::seconds(1000));
    models::InboundEventPreview unreadable;
    unreadable.time = "yesterday";
    models::InboundEventPreview old;
    old.time = "1970-01-01T00:15:00Z";  // 100 s before now
    // The unreadable time counts as now and falls inside the window; the other, 100 s back, is
    // beyond the 60 s limit. That leaves 1.
    EXPECT_EQ(eventsPerMinute({unreadable, old}, now), 1);
}

TEST_F(EventModelsTest, TheFirstBatchNeverFlashesTheNextEventDoesFor750Ms) {
    // Sent before the model exists, so its constructor finds these 20 and takes them as already
    // seen.
    sendEvents(1, 20);
    EventListModel model(*providers, clock, kEn);
    std::vector<EventListModel::Change> changes;
    model.onChange = [&](EventListModel::Change c) { changes.push_back(c); };
    ASSERT_EQ(model.rowCount(), 20u);
    EXPECT_FALSE(model.flashing());
    EXPECT_EQ(model.row(0).id, "event-20");  // newest first
    EXPECT_EQ(model.indexOf("event-1"), 19u);
    EXPECT_EQ(model.metrics().total, 20);  // no snapshot yet

    sendEvents(21, 21);
    EXPECT_EQ(model.row(0).id, "event-21");
    EXPECT_DOUBLE_EQ(model.flashOf("event-21"), 1.0);
    EXPECT_DOUBLE_EQ(model.flashOf("event-20"), 0.0);
    // Half of the 750 ms flash; the second advance lands exactly on its end, where the blend must
    // be 0 and not merely small.
    clock->advance(std::chrono::milliseconds(375));
    const double half = model.flashOf("event-21");
    EXPECT_GT(half, 0.0);
    EXPECT_LT(half, 0.5);  // ease-out: most of the way back by half time
    clock->advance(std::chrono::milliseconds(375));
    EXPECT_DOUBLE_EQ(model.flashOf("event-21"), 0.0);
    EXPECT_FALSE(model.flashing());
    EXPECT_NE(std::find(changes.begin(), changes.end(), EventListModel::Change::flash),
              changes.end());
}

TEST_F(EventModelsTest, TimesAndHeaderFollowTheOneSecondTimer) {
    sendEvents(1, 1);
    EventListModel model(*providers, clock, kEn);
    int ticks = 0;
    // The comparison adds 1 for a tick and 0 for any other change.
    model.onChange = [&](EventListModel::Change c) { ticks += c == EventListModel::Change::tick; };
    EXPECT_EQ(model.row(0).time, "0s");
    EXPECT_EQ(model.metrics().perMinute, 1);
    clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(model.row(0).time, "3s");
    // 3 + 87 = 90 s in all: the label truncates to 1m, and the event is past the one-minute
    // window, so the rate falls to 0.
    clock->advance(std::chrono::seconds(87));
    EXPECT_EQ(model.row(0).time, "1m");
    EXPECT_EQ(model.metrics().perMinute, 0);
}

TEST_F(EventModelsTest, DetailTitleRowsPayloadAndErrors) {
    jsonkit::Value e = ingressEvent("0123456789abcdef");
    // A nested value shows that the payload is indented at each level, not just at the top.
    e["nested"] = *jsonkit::parse(R"({"a": [1, 2]})");
    fake.ingressEvents = {e};
    EventDetailModel model(*providers, "0123456789abcdef", kDe);
    EXPECT_EQ(model.title(), "01234567");
    EXPECT_EQ(model.phase(), EventDetailModel::Phase::loading);
    int changes = 0;
    model.onChange = [&] { ++changes; };
    ASSERT_TRUE(spinUntil([&] { return model.phase() != EventDetailModel::Phase::loading; }));
    ASSERT_EQ(model.phase(), EventDetailModel::Phase::loaded);
    const auto rows = model.rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].label, "Typ");
    EXPECT_EQ(rows[0].value, "webhook.delivery");
    EXPECT_EQ(rows[2].value, "ingress/1");
    EXPECT_EQ(rows[4].label, "Ereignis-ID");
    EXPECT_EQ(rows[4].value, "0123456789abcdef");
    EXPECT_NE(model.payload().find("\n  \"nested\": {\n    \"a\": [\n      1,"), std::string::npos);

    // An id shorter than the eight characters kept above is used whole.
    EXPECT_EQ(eventDetailTitle("abcde"), "abcde");
    EventDetailModel missing(*providers, "nope", kEn);
    ASSERT_TRUE(spinUntil([&] { return missing.phase() != EventDetailModel::Phase::loading; }));
    EXPECT_EQ(missing.phase(), EventDetailModel::Phase::failed);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(missing.errorText().rfind("Error: ", 0), 0u);

    // Registered after the earlier models have finished, so it affects just the next one. The
    // reply succeeds with status 200 but holds an array instead of an event, and that must end in
    // an error too, with the German prefix.
    host.on("GET", "/ingest/v1/events/:id", test::Reply::json(200, jsonkit::Value::array()));
    EventDetailModel list(*providers, "listed", kDe);
    ASSERT_TRUE(spinUntil([&] { return list.phase() != EventDetailModel::Phase::loading; }));
    EXPECT_EQ(list.errorText().rfind("Fehler: ", 0), 0u);
}

// Uses a bare container without the fixture's sign-in. The error must be there once the pending
// work has run, with no server reply to wait for.
TEST(EventDetail, WithoutAClient) {
    state::ProviderContainer providers;
    EventDetailModel model(providers, "abc", kEn);
    async::runUntilIdle();
    EXPECT_EQ(model.errorText(), "Error: not authenticated");
}
