/*
 * Checks the JSON form of location events and how the API client turns HTTP answers into counts or
 * exceptions. The event tests need no network: they build events, write them, read them back and
 * compare. The API tests send one event to the fixture's local host, which answers from queued
 * replies, and move the fixture's clock by hand to reach time limits without waiting.
 */
#include <gtest/gtest.h>

#include "app/data/api/location_api.h"
#include "app/location/tests/location_fixture.h"
#include "toolkit/async/microtask.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using jsonkit::Value;
using testing::LocationFixture;

// Takes microseconds; the literals below are grouped so that the last six digits are the fraction
// of a second.
DateTime at(int64_t micros) {
    return DateTime::fromUnixMicros(micros);
}

TEST(LocationEventTest, WireFormKeepsKeyOrderAndTimeForm) {
    auto fix = LocationEvent::fix(at(1767225600'000000), LocationOrigin::track,
                                  FixPrecision::precise, 5.5, 52.52001, 13.40499, "trk_1");
    EXPECT_EQ(fix.id.size(), 36u);
    // In the 8-4-4-4-12 form of a UUID, index 14 is the version digit, so ids are version 7.
    EXPECT_EQ(fix.id[14], '7');
    const std::string text = jsonkit::write(fix.toJson());
    // Compared as text, so the order of keys is part of the check, as is the time form: whole
    // milliseconds are written with three decimals.
    EXPECT_EQ(text, "{\"id\":\"" + fix.id +
                        "\",\"at\":\"2026-01-01T00:00:00.000Z\",\"kind\":\"fix\",\"origin\":"
                        "\"track\",\"track_id\":\"trk_1\",\"fix\":{\"lat\":52.52001,\"lon\":13."
                        "40499,\"accuracy_m\":5.5,\"precision\":\"precise\"}}");
    auto track = LocationEvent::track(at(1767225600'000123), FixPrecision::approximate, true, "t",
                                      at(1767312000'000000), std::nullopt);
    // With 123 µs left over, the time is written with six decimals instead of three.
    EXPECT_EQ(track.toJson()["at"], "2026-01-01T00:00:00.000123Z");
    // The end time is 86,400 s after the start of the year, hence the next day. The absent end
    // reason leaves no key at all, not a null.
    EXPECT_EQ(jsonkit::write(track.toJson()["track"]),
              "{\"id\":\"t\",\"phase\":\"started\",\"precision\":\"approximate\",\"ends_at\":"
              "\"2026-01-02T00:00:00.000Z\"}");
    // A time in another zone is written in UTC.
    auto local = LocationEvent::sharing(*DateTime::parse("2026-01-01T02:00:00+02:00"),
                                        PauseReason::consentWithdrawn);
    EXPECT_EQ(local.toJson()["at"], "2026-01-01T00:00:00.000Z");
}

// Events rest in the outbox as JSON text, so writing, reading and writing again must give the same
// text. The long accuracy value would show a loss of digits in the double.
TEST(LocationEventTest, ReadingBackGivesTheStoredObject) {
    const DateTime t = at(1767225600'000000);
    for (const LocationEvent& e :
         {LocationEvent::fix(t, LocationOrigin::oneShot, FixPrecision::approximate,
                             1626.3455967290595, 1.5, -2.25),
          LocationEvent::zone(t, true, "Home", LocationOrigin::zoneBackground, "z_1"),
          LocationEvent::consent(t, std::nullopt, false),
          LocationEvent::limit(t, false, "battery_saver"),
          LocationEvent::track(t, FixPrecision::precise, false, "t", std::nullopt,
                               TrackEndReason::appRemoved),
          LocationEvent::trackAlive(t, FixPrecision::precise, "t")}) {
        const Value stored = e.toJson();
        EXPECT_EQ(jsonkit::write(LocationEvent::fromJson(stored).toJson()), jsonkit::write(stored));
    }
    // "live" is read though never built.
    auto live = *jsonkit::parse(
        R"({"id":"a","at":"2026-01-01T00:00:00Z","kind":"fix","origin":"live","extra":1,"zone":null})");
    // An unknown key is tolerated and a null "zone" counts as absent, so it does not appear in the
    // payload.
    EXPECT_EQ(LocationEvent::fromJson(live).origin, LocationOrigin::live);
    EXPECT_FALSE(LocationEvent::fromJson(live).payload.contains("zone"));
}

// Each text has one defect: no id, no time, an unreadable time, an unknown kind, an unknown
// origin, a numeric id, and an array in place of an object. LocationStore::due depends on such a
// failure to find and drop a bad row.
TEST(LocationEventTest, ReadingFailsOnMissingOrUnknownFields) {
    for (const char* text :
         {R"({"at":"2026-01-01T00:00:00Z","kind":"fix"})", R"({"id":"a","kind":"fix"})",
          R"({"id":"a","at":"yesterday","kind":"fix"})",
          R"({"id":"a","at":"2026-01-01T00:00:00Z","kind":"walk"})",
          R"({"id":"a","at":"2026-01-01T00:00:00Z","kind":"fix","origin":"x"})",
          R"({"id":1,"at":"2026-01-01T00:00:00Z","kind":"fix"})", R"([])"}) {
        SCOPED_TRACE(text);
        // All the texts are valid JSON, so parse gives a value and the exception has to come from
        // fromJson.
        EXPECT_ANY_THROW(LocationEvent::fromJson(*jsonkit::parse(text)));
    }
}

TEST(LocationEventTest, Summaries) {
    const DateTime t = at(0);
    EXPECT_EQ(LocationEvent::zone(t, false, "Work", LocationOrigin::zoneForeground, "z").summary(),
              "exited Work");
    // Coordinates are shortened to three decimals with rounding: -13.4049 becomes -13.405. The
    // origin is named for a track fix but not for a one-shot.
    EXPECT_EQ(LocationEvent::fix(t, LocationOrigin::track, FixPrecision::approximate, 1, 52.5201,
                                 -13.4049)
                  .summary(),
              "track approximate 52.520, -13.405");
    EXPECT_EQ(
        LocationEvent::fix(t, LocationOrigin::oneShot, FixPrecision::precise, 1, 1, 2).summary(),
        "precise 1.000, 2.000");
    EXPECT_EQ(LocationEvent::track(t, FixPrecision::precise, false, "t", std::nullopt,
                                   TrackEndReason::expired)
                  .summary(),
              "track ended, precise (expired)");
    EXPECT_EQ(LocationEvent::sharing(t, PauseReason::consentWithdrawn).summary(), "sharing paused");
    // Without a capability the consent concerns the feature as a whole, and the summary says
    // "feature".
    EXPECT_EQ(LocationEvent::consent(t, std::nullopt, true).summary(), "consent feature granted");
    EXPECT_EQ(LocationEvent::consent(t, LocationCapability::zonesForeground, false).summary(),
              "consent zonesForeground withdrawn");
    LocationEvent bare = LocationEvent::sharing(t, PauseReason::consentWithdrawn);
    bare.payload = Value::object();
    // An event without the payload its kind expects still gets a summary, since enqueue writes one
    // for every event.
    EXPECT_EQ(bare.summary(), "state");
    EXPECT_EQ(parseTrackEndReason("low_battery"), TrackEndReason::lowBattery);
    // An unknown reason maps to interrupted instead of failing.
    EXPECT_EQ(parseTrackEndReason("meteor"), TrackEndReason::interrupted);
}

// Created as a local in each test, and in each row of the table below, so queued replies and
// recorded requests never carry over.
struct ApiFixture : LocationFixture {
    LocationEvent one = LocationEvent::sharing(at(0), PauseReason::consentWithdrawn);
    long long post() { return waitFor(api->post({one})); }
};

TEST(LocationApiTest, PostsToTheRootPathWithHeaders) {
    ApiFixture f;
    // The base URL carries a path on purpose: the request must go to /v1/location/events at the
    // root, not below /some/base/.
    data::LocationApi withPath(*net::Url::parse(f.host.url("/some/base/")), "tok", f.clock);
    EXPECT_EQ(waitFor(withPath.post({f.one})), 1);
    withPath.close();
    const auto& r = f.host.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/location/events");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    EXPECT_NE(r.header("content-type")->find("application/json"), std::string::npos);
    EXPECT_EQ(jsonkit::write(r.json()), "{\"events\":[" + jsonkit::write(f.one.toJson()) + "]}");
}

TEST(LocationApiTest, AnswersAndTheirErrors) {
    // A row expects one outcome: a count, a refusal, or a transient error given by its message.
    struct Case {
        const char* name;
        test::Reply reply;
        std::optional<long long> count;
        std::optional<LocationRefusal> refusal;
        std::string transient;
    };
    auto err = [](int status, const char* body) { return test::Reply::bytes(status, body); };
    // A missing "accepted" counts as 0, a fraction is cut (2.9 gives 2), and a number too large
    // for the count is malformed. 410 means revoked whatever the body says. 403 means notOwner
    // when the code is "not_owner", as a plain string or inside an object, and disabled otherwise;
    // 404 means disabled even with that code.
    const std::vector<Case> cases = {
        {"empty object", err(200, "{}"), 0, {}, ""},
        {"3.0", err(200, R"({"accepted":3.0})"), 3, {}, ""},
        {"2.9 cut", err(200, R"({"accepted":2.9})"), 2, {}, ""},
        {"1e300", err(200, R"({"accepted":1e300})"), {}, {}, "malformed response"},
        {"text", err(200, R"({"accepted":"3"})"), {}, {}, "malformed response"},
        {"array", err(200, "[1]"), {}, {}, "malformed response"},
        {"html",
         test::Reply::bytes(200, "<html></html>", "text/html"),
         {},
         {},
         "malformed response"},
        {"empty body", err(200, ""), {}, {}, "malformed response"},
        {"410", err(410, ""), {}, LocationRefusal::enrollmentRevoked, ""},
        {"403 text", err(403, R"({"error":"not_owner"})"), {}, LocationRefusal::notOwner, ""},
        {"403 object",
         err(403, R"({"error":{"code":"not_owner"}})"),
         {},
         LocationRefusal::notOwner,
         ""},
        {"403 other", err(403, R"({"error":{"code":"off"}})"), {}, LocationRefusal::disabled, ""},
        {"403 html", err(403, "<p>no</p>"), {}, LocationRefusal::disabled, ""},
        {"404", err(404, R"({"error":"not_owner"})"), {}, LocationRefusal::disabled, ""},
        {"500", err(500, R"({"error":{"code":"x"}})"), {}, {}, "HTTP 500"},
        {"410 with object",
         err(410, R"({"error":{"code":"not_owner"}})"),
         {},
         LocationRefusal::enrollmentRevoked,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiFixture f;
        f.operatorHost.postReplies.push_back(c.reply);
        // Any unexpected outcome is caught: a returned count needs c.count, a refusal needs
        // c.refusal, and a transient message cannot equal the empty text of the other rows.
        try {
            const long long n = f.post();
            ASSERT_TRUE(c.count) << "answered " << n;
            EXPECT_EQ(n, *c.count);
        } catch (const LocationRefusedException& e) {
            ASSERT_TRUE(c.refusal) << e.what();
            EXPECT_EQ(e.refusal(), *c.refusal);
        } catch (const LocationTransientException& e) {
            EXPECT_EQ(e.message(), c.transient);
        }
    }
}

TEST(LocationApiTest, PostGivesUpAfterTwelveSecondsAsTransient) {
    ApiFixture f;
    f.operatorHost.postReplies.push_back(test::Reply::hang());
    auto posting = f.api->post({f.one});
    // Waits until the host holds the request, so that the clock moves while the answer is pending.
    test::spinUntil([&] { return f.host.hungCount() == 1; });
    f.clock->advance(std::chrono::seconds(11));
    // Lets ready continuations run first; without it the check that the post is still pending at
    // 11 s would prove little. One more second reaches the limit of 12.
    async::runUntilIdle();
    EXPECT_FALSE(posting.isReady());
    f.clock->advance(std::chrono::seconds(1));
    try {
        waitFor(posting);
        FAIL() << "no failure";
    } catch (const LocationTransientException& e) {
        EXPECT_EQ(e.message(), "timed out");
    }
    f.host.release();
}

TEST(LocationApiTest, EraseQueriesAndItsTimeLimit) {
    ApiFixture f;
    // The number the host reports as erased when no reply is queued.
    f.operatorHost.erasable = 7;
    EXPECT_EQ(waitFor(f.api->erase()), 7);
    EXPECT_EQ(f.host.last().rawQuery, "");
    EXPECT_EQ(f.host.last().body, "");
    EXPECT_EQ(waitFor(f.api->erase(true, "trk_1")), 7);
    // The scope appears only when the first argument is true; with false, as below, track_id
    // stands alone.
    EXPECT_EQ(f.host.last().rawQuery, "scope=all&track_id=trk_1");
    EXPECT_EQ(waitFor(f.api->erase(false, "trk_2")), 7);
    EXPECT_EQ(f.host.last().rawQuery, "track_id=trk_2");
    f.operatorHost.eraseReplies.push_back(test::Reply::bytes(403, R"({"error":"not_owner"})"));
    EXPECT_THROW(waitFor(f.api->erase(true)), LocationRefusedException);

    // A silent host: the HTTP layer's limit reaches the caller.
    f.operatorHost.eraseReplies.push_back(test::Reply::hang());
    auto erasing = f.api->erase(true);
    test::spinUntil([&] { return f.host.hungCount() == 1; });
    f.clock->advance(std::chrono::seconds(30));
    // Unlike post, which reports its limit as LocationTransientException, erase lets the
    // TimeoutError through, here after 30 s.
    EXPECT_THROW(waitFor(erasing), async::TimeoutError);
    f.host.release();
}

}  // namespace
}  // namespace velmarin::location
