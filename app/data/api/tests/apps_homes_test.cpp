/*
 * Tests the apps and homes clients, along with the readers that turn their JSON into AppView and
 * HomeView. The record tests hand JSON straight to fromJson, while the client tests go through a
 * loopback host whose fake holds the apps, homes and machines, unless host.on installs another
 * reply for the route. Both clients report a missing surface with a marker exception of its own
 * type and other failures with an exception that holds the status and message. They differ in
 * their handling of the base URL's query, which the apps client keeps and the homes client drops.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/data/api/tests/hosted_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using namespace std::chrono_literals;
using jsonkit::Value;
using test::Reply;

namespace {

using AppsClientTest = HostedFixture;
using HomesClientTest = HostedFixture;

// An exception from the reader passes through here and fails the test, so this suits documents
// that must read. The bad ones go through typeErrorOf.
models::AppView appOf(const char* json) {
    return models::AppView::fromJson(jsonOf(json));
}

models::HomeView homeOf(const char* json) {
    return models::HomeView::fromJson(jsonOf(json));
}

}  // namespace

// ---- Apps

TEST(WireDuration, TakesASignedIntegerAndOneUnitThatFit) {
    // The largest hour count that fits is 2562047788: times 3,600,000,000 it gives
    // 9,223,372,036,800,000,000 microseconds, just under the int64 limit of
    // 9,223,372,036,854,775,807. One hour more goes over. The last row's count fits int64 by
    // itself, but not once multiplied by a million, so the check has to come before the
    // multiplication.
    const std::pair<const char*, std::optional<std::chrono::microseconds>> cases[] = {
        {"90s", 90s},
        {"5m", 5min},
        {"2h", 2h},
        {"-5m", -5min},
        {"+3s", 3s},
        {"0s", 0s},
        {"2562047788h", std::chrono::hours(2562047788)},
        {"1.5h", std::nullopt},
        {"90ms", std::nullopt},
        {"1d", std::nullopt},
        {"s", std::nullopt},
        {"-s", std::nullopt},
        {"", std::nullopt},
        {"90", std::nullopt},
        {" 5m", std::nullopt},
        {"5 m", std::nullopt},
        {"0x5m", std::nullopt},
        // Beyond int64 microseconds: the count, or the count times the unit.
        {"99999999999999999999h", std::nullopt},
        {"2562047789h", std::nullopt},
        {"-9223372036854775808s", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseWireDuration(std::string_view(text)), expected);
    }
    // Absent text gives an absent duration, so an optional field can be passed in without a test
    // beforehand.
    EXPECT_EQ(parseWireDuration(std::nullopt), std::nullopt);
}

// First a nearly empty unit shows the defaults, then a full one mixes valid entries with ones that
// must be skipped or converted.
TEST(AppViewRecord, ReadsAUnitWithItsSessionEndpointsAndCeremonies) {
    const auto bare = appOf(R"({"name":"notes","unitPhase":"Ready"})");
    EXPECT_EQ(bare.name, "notes");
    // phase comes from the session and is not filled from unitPhase. Likewise a unitPhase of Ready
    // creates no condition of that kind.
    EXPECT_EQ(bare.phase, std::nullopt);
    EXPECT_EQ(bare.message, std::nullopt);
    EXPECT_TRUE(bare.conditions.empty());
    EXPECT_EQ(bare.condition("Ready"), nullptr);
    EXPECT_EQ(bare.startDeadline, std::nullopt);
    EXPECT_EQ(appOf("{}").name, "");

    // The lists contain stray values on purpose: a number among the conditions, a string among the
    // endpoints and checks, a number among the volumes and a null among the ceremonies. Each of
    // them is dropped without failing the unit.
    const auto full = appOf(R"({
        "name":"notes","unitPhase":"Running","startDeadline":"90s","connectedClients":3.7,
        "observedAt":"2026-01-01T00:00:00Z","memoryMib":512,"status":{},
        "session":{"phase":"Starting","message":"pulling","reason":"Pull",
          "conditions":[7,{"type":"Scheduled","status":true},
                        {"kind":"Ready","type":"ignored","status":false,"reason":"Wait","message":"m"},
                        {"kind":"Ready","status":true}]},
        "endpoints":[{"name":"web","port":8080.9},{"protocol":"udp"},"x"],
        "missingVolumes":["data",4,"cache"],
        "spec":{"b":1,"a":2},
        "ceremonies":[{"id":"c1","recipe":"pair","recipe_url":"https://r.example","title":"T",
                       "summary":"S","recipe_version":2,
                       "checks":[{"name":"a","state":true},{"name":"b","state":"Fail"},
                                 {"name":"c","state":"PASS"},{"name":"d","state":false},
                                 {"name":"e","state":{"x":1}},{"name":"f"},"bad"]},
                      null]
    })");
    EXPECT_EQ(full.phase, "Starting");
    EXPECT_EQ(full.message, "pulling");
    EXPECT_EQ(full.unitPhase, "Running");
    EXPECT_EQ(full.startDeadline, 90s);
    // Fractions are cut off, not rounded: 3.7 clients become 3, and port 8080.9 below becomes
    // 8080.
    EXPECT_EQ(full.connectedClients, 3);
    // Four entries were sent and the 7 was skipped. The kind is taken from "type" when "kind" is
    // missing, as for Scheduled; when both are present, "kind" wins and "ignored" has no effect.
    ASSERT_EQ(full.conditions.size(), 3u);
    EXPECT_EQ(full.conditions[0].kind, "Scheduled");
    const models::Condition* ready = full.condition("Ready");
    // Must stop the test here, because the next lines dereference the pointer.
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->status, false);  // the first of its kind
    EXPECT_EQ(ready->reason, "Wait");
    ASSERT_EQ(full.endpoints.size(), 2u);
    EXPECT_EQ(full.endpoints[0].port, 8080);
    // The defaults for an endpoint are protocol tcp, port 0 and an empty name.
    EXPECT_EQ(full.endpoints[0].protocol, "tcp");
    EXPECT_EQ(full.endpoints[1].name, "");
    EXPECT_EQ(full.endpoints[1].port, 0);
    EXPECT_EQ(full.endpoints[1].protocol, "udp");
    EXPECT_EQ(full.missingVolumes, (std::vector<std::string>{"data", "cache"}));
    ASSERT_TRUE(full.spec);
    // The spec is kept as received, with b still ahead of a, so the reader must not sort its keys.
    EXPECT_EQ(jsonkit::write(*full.spec), R"({"b":1,"a":2})");
    ASSERT_EQ(full.ceremonies.size(), 1u);
    const auto& ceremony = full.ceremonies[0];
    EXPECT_EQ(ceremony.recipeUrl, "https://r.example");
    std::vector<std::string> states;
    // Joins name and state so that one comparison covers order, skipped entries and mapping.
    // Booleans become pass or fail. "Fail" is recognized but "PASS" is not, so text is not matched
    // regardless of case. An object or a missing state gives unknown, and the string "bad" yields
    // no check.
    for (const auto& check : ceremony.checks)
        states.push_back(check.name + ":" + std::string(models::nameOf(check.state)));
    EXPECT_EQ(states, (std::vector<std::string>{"a:pass", "b:fail", "c:unknown", "d:fail",
                                                "e:unknown", "f:unknown"}));
}

// Draws the line between skipping and failing. A list element that is not an object is skipped,
// but an object holding a known key of the wrong type fails the whole unit, however deep it sits.
TEST(AppViewRecord, AKeyOfAnotherTypeFailsTheWholeUnit) {
    // 1e300 is a number, but it has no integer value in range, so it is refused instead of being
    // converted. observedAt, memoryMib and status are checked for their types as well, though the
    // test above compares none of them.
    const char* bad[] = {
        R"({"name":5})",
        R"({"session":"up"})",
        R"({"session":{"phase":1}})",
        R"({"session":{"message":true}})",
        R"({"session":{"reason":2}})",
        R"({"session":{"conditions":{}}})",
        R"({"session":{"conditions":[{"kind":1}]}})",
        R"({"session":{"conditions":[{"type":1}]}})",
        R"({"session":{"conditions":[{"status":"true"}]}})",
        R"({"session":{"conditions":[{"message":[]}]}})",
        R"({"unitPhase":3})",
        R"({"endpoints":{}})",
        R"({"endpoints":[{"port":"80"}]})",
        R"({"endpoints":[{"protocol":6}]})",
        R"({"startDeadline":90})",
        R"({"connectedClients":"3"})",
        R"({"connectedClients":1e300})",
        R"({"missingVolumes":"data"})",
        R"({"spec":[]})",
        R"({"observedAt":1})",
        R"({"memoryMib":"512"})",
        R"({"status":"ok"})",
        R"({"ceremonies":[{"id":1}]})",
        R"({"ceremonies":[{"recipe_url":false}]})",
        R"({"ceremonies":[{"recipe_version":"2"}]})",
        R"({"ceremonies":[{"checks":"all"}]})",
        R"({"ceremonies":[{"checks":[{"name":3}]}]})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(typeErrorOf(models::AppView::fromJson, json));
    }
    // Null is absent everywhere.
    EXPECT_FALSE(typeErrorOf(models::AppView::fromJson,
                             R"({"name":null,"session":null,"spec":null,"endpoints":null})"));
}

// The base URL carries a query of its own, and the apps client has to send it along with its
// requests.
TEST_F(AppsClientTest, ListsStartsAndStopsKeepingTheBaseQuery) {
    hosted.apps.push_back(test::HostedFake::app("notes"));
    hosted.apps.push_back(test::HostedFake::app("a/b c"));
    auto listed = async::waitFor(apps.fetchApps());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].name, "a/b c");
    EXPECT_EQ(host.last().path, "/v1/apps");
    EXPECT_EQ(host.last().rawQuery, "x=1");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");

    // The name goes out as one encoded segment; a 201 reads like a 200.
    const auto started = async::waitFor(apps.startSession("a/b c"));
    EXPECT_EQ(started.phase, "Starting");
    // Read completely before stopSession below, after which last() stands for another request.
    const auto& start = host.last();
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.path, "/v1/apps/a%2Fb%20c/session");
    // Starting a session sends no body, and so no content type either.
    EXPECT_EQ(start.header("Content-Type"), nullptr);
    EXPECT_EQ(start.body, "");
    // The fake recorded the decoded name, so the encoded slash and space arrive as they were.
    EXPECT_EQ(hosted.sessionStarts, (std::vector<std::string>{"a/b c"}));
    EXPECT_EQ(async::waitFor(apps.stopSession("notes")).phase, "Stopping");
    EXPECT_EQ(host.last().method, "DELETE");
    EXPECT_EQ(host.last().path, "/v1/apps/notes/session");

    // Without a token no Authorization header; an element that is not an
    // object is skipped.
    host.on("GET", "/v1/apps", Reply::bytes(200, R"([1,{"name":"x"},"y",null])"));
    AppsApiClient anonymous(base, std::nullopt, clock);
    // Of the four elements only the object counts; the number, the string and the null are passed
    // over.
    EXPECT_EQ(async::waitFor(anonymous.fetchApps()).size(), 1u);
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
}

// Callers tell an absent surface from a failing one by the exception's type, so a 404 must not
// turn into an AppsApiException.
TEST_F(AppsClientTest, StatusesBecomeTheMarkerOrTheApiException) {
    host.on("GET", "/v1/apps", Reply::status(404));
    failure<AppsSurfaceAbsent>(apps.fetchApps());
    EXPECT_STREQ(AppsSurfaceAbsent().what(), "AppsSurfaceAbsent");
    // No reply is installed for this route, so the 404 comes from the fake, which has no app of
    // that name.
    failure<AppsSurfaceAbsent>(apps.startSession("missing"));

    // The message is the value of "error" only if the body is an object and that value is text. In
    // the other three rows the whole body is used as received, so nothing the host said is lost.
    const std::pair<const char*, const char*> bodies[] = {
        {R"({"error":"ceremony pending","ceremonies":[]})", "ceremony pending"},
        {"<html>502</html>", "<html>502</html>"},
        {R"({"error":{"code":"x"}})", R"({"error":{"code":"x"}})"},
        {R"(["error"])", R"(["error"])"},
    };
    for (const auto& [body, message] : bodies) {
        SCOPED_TRACE(body);
        host.on("GET", "/v1/apps", Reply::bytes(500, body));
        const auto e = failure<AppsApiException>(apps.fetchApps());
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(std::string(e.what()), "AppsApiException(500): " + std::string(message));
    }
    host.on("POST", "/v1/apps/:name/session", Reply::bytes(409, R"({"error":"busy"})"));
    EXPECT_EQ(failure<AppsApiException>(apps.startSession("notes")).message(), "busy");

    // A success whose body does not read is a format error; an empty name
    // is refused before anything is sent.
    host.on("GET", "/v1/apps", Reply::bytes(200, R"({"items":[]})"));
    expectFormatError(asVoid(apps.fetchApps()));
    host.on("POST", "/v1/apps/:name/session", Reply::bytes(201, R"({"name":7})"));
    expectFormatError(asVoid(apps.startSession("notes")));
    // Clears the earlier starts, so that an empty log proves the name was refused before sending.
    host.clearRequests();
    failure<net::InvalidPathSegment>(apps.startSession(""));
    EXPECT_TRUE(host.requests().empty());
}

// ---- Homes

TEST(HomeViewRecord, TheHubKeyIsTheFirstInTheReceivedOrder) {
    // zeta is sent before alpha. A reader that sorted the keys would pick alpha and report its
    // machine "m", so both checks depend on the order being kept.
    const auto zeta = homeOf(R"({"name":"h","spec":{"hub":{"zeta":{},"alpha":{"machine":"m"}}}})");
    EXPECT_EQ(zeta.kind, "zeta");
    EXPECT_EQ(zeta.machine, std::nullopt);  // the entry of "zeta", which has none

    // The machine name is trimmed of spaces and tabs. One that is blank after trimming counts as
    // absent, as the check with three spaces shows.
    const auto one = homeOf(R"({"spec":{"hub":{"hubitat":{"machine":"  m-1 \t"}}}})");
    EXPECT_EQ(one.kind, "hubitat");
    EXPECT_EQ(one.machine, "m-1");
    // An empty hub object has no first key, so the kind falls back to homeAssistant.
    const auto empty = homeOf(R"({"spec":{"hub":{}}})");
    EXPECT_EQ(empty.kind, "homeAssistant");
    EXPECT_EQ(empty.machine, std::nullopt);
    EXPECT_EQ(homeOf(R"({"spec":{"hub":{"a":{"machine":"   "}}}})").machine, std::nullopt);
    // A kind reported in the status wins over the key found in the spec.
    const auto stated = homeOf(R"({"spec":{"hub":{"a":{}}},"status":{"hub":{"kind":"openHab"}}})");
    EXPECT_EQ(stated.kind, "openHab");
}

// Covers three documents: a filled one, one with just a name, and one whose nested parts have the
// wrong type but are still accepted.
TEST(HomeViewRecord, ReadsTheCountsTimesAndConditions) {
    const auto h = homeOf(R"({
        "name":"item","metadata":{"name":"Kitchen"},
        "spec":{"enabled":true,"sensitive":["lock","door"],"notify":{"enabled":false}},
        "status":{"hub":{"version":"2026.1","integrationVersion":""},
                  "connectedSince":"2026-01-01T10:00:00Z","lastSeenAt":"yesterday",
                  "transport":7,"conversation":"c9",
                  "shared":[{"level":"operate"},{"level":"observe"},{},{"level":null},5],
                  "conditions":[{"type":"Linked","status":"True"},"x",{"reason":"r"}]}
    })");
    // The name in metadata is preferred over the one at the top level, which serves as the
    // fallback in the bare document below.
    EXPECT_EQ(h.name, "Kitchen");
    EXPECT_EQ(h.version, "2026.1");
    // An empty string is treated as absent, so callers need not test for both.
    EXPECT_EQ(h.integrationVersion, std::nullopt);
    ASSERT_TRUE(h.connectedSince);
    EXPECT_EQ(h.connectedSince->toIso8601(), "2026-01-01T10:00:00.000Z");
    // A time that does not parse is dropped and does not fail the home.
    EXPECT_EQ(h.lastSeenAt, std::nullopt);
    EXPECT_EQ(h.conversation, "c9");
    EXPECT_EQ(h.operateCount, 1);
    EXPECT_EQ(h.observeCount, 2);
    EXPECT_EQ(h.sensitiveCount, 2);
    EXPECT_FALSE(h.notifyEnabled);
    ASSERT_EQ(h.conditions.size(), 2u);
    // The status of a home's condition is text, whereas an app's condition holds a boolean. The
    // two readers cannot be exchanged.
    EXPECT_EQ(h.conditions[0].status, "True");
    EXPECT_EQ(h.conditions[1].type, "");
    // A condition that gives nothing but a reason is kept, with empty text for type and message
    // and Unknown as its status.
    EXPECT_EQ(h.conditions[1].status, "Unknown");
    EXPECT_EQ(h.conditions[1].message, "");

    const auto bare = homeOf(R"({"name":"item"})");
    EXPECT_EQ(bare.name, "item");
    // Notifications count as on unless the spec says false, also when notify is missing or, as
    // further down, not an object.
    EXPECT_TRUE(bare.notifyEnabled);
    EXPECT_EQ(bare.sensitiveCount, 0);
    EXPECT_EQ(bare.kind, "homeAssistant");

    // Nested objects of another type are empty; text fields of another
    // type are absent.
    const auto lenient = homeOf(R"({
        "metadata":"m","spec":{"hub":{"a":"entry"},"notify":[]},
        "status":{"hub":{"version":3},"connectedSince":5,"conversation":false}})");
    EXPECT_EQ(lenient.name, "");
    // The key alone decides the kind, so it is used even though its entry is a string and not an
    // object.
    EXPECT_EQ(lenient.kind, "a");
    EXPECT_EQ(lenient.version, std::nullopt);
    EXPECT_EQ(lenient.connectedSince, std::nullopt);
    EXPECT_EQ(lenient.conversation, std::nullopt);
    EXPECT_TRUE(lenient.notifyEnabled);
    EXPECT_EQ(homeOf(R"({"spec":"s","status":1})").kind, "homeAssistant");
    EXPECT_EQ(homeOf(R"({"spec":{"hub":{"a":{"machine":4}}}})").machine, std::nullopt);
}

// The counterpart to the lenient document above: these keys raise a type error instead of falling
// back. notify as a list is tolerated, for example, but an enabled of "no" inside a proper notify
// object is not, since text is never converted to a truth value. A boolean condition status fails
// too.
TEST(HomeViewRecord, NamesLevelsTruthValuesAndListsMustHaveTheirTypes) {
    const char* bad[] = {
        R"({"name":5})",
        R"({"metadata":{"name":5}})",
        R"({"status":{"hub":{"kind":1}}})",
        R"({"status":{"shared":[{"level":2}]}})",
        R"({"status":{"shared":{}}})",
        R"({"status":{"conditions":"Linked"}})",
        R"({"status":{"conditions":[{"status":true}]}})",
        R"({"status":{"conditions":[{"reason":1}]}})",
        R"({"spec":{"sensitive":3}})",
        R"({"spec":{"enabled":"yes"}})",
        R"({"spec":{"notify":{"enabled":"no"}}})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(typeErrorOf(models::HomeView::fromJson, json));
    }
}

TEST_F(HomesClientTest, ListsDropTheBaseQueryAndTurnAbsenceIntoTheMarker) {
    hosted.homes.push_back(jsonOf(R"({"metadata":{"name":"Kitchen"}})"));
    const auto listed = async::waitFor(homes.listHomes());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Kitchen");
    EXPECT_EQ(host.last().path, "/v1/kinds/Home");
    // The homes client asks for its path alone, without the query of the base URL.
    EXPECT_EQ(host.last().rawQuery, "");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");

    host.on("GET", "/v1/kinds/Home", Reply::bytes(200, R"({"items":[1,{"name":"a"}]})"));
    EXPECT_EQ(async::waitFor(homes.listHomes()).size(), 1u);
    // An object without items is an empty list, while the loop below shows that a bare list, or
    // items that are not a list, is a format error.
    host.on("GET", "/v1/kinds/Home", Reply::bytes(200, "{}"));
    EXPECT_TRUE(async::waitFor(homes.listHomes()).empty());
    for (const char* body : {R"({"items":{}})", "[]", R"({"items":[{"name":1}]})"}) {
        SCOPED_TRACE(body);
        host.on("GET", "/v1/kinds/Home", Reply::bytes(200, body));
        expectFormatError(asVoid(homes.listHomes()));
    }

    // Both statuses mean to a caller that homes cannot be had here, so 403 gives the marker just
    // as 404 does.
    for (int status : {403, 404}) {
        host.on("GET", "/v1/kinds/Home", Reply::status(status));
        failure<HomesAbsent>(homes.listHomes());
    }
    // A host that does not know the kind answers 400 instead of 404. That body has to be told
    // apart from an ordinary 400, which stays an API exception, as the next reply checks.
    host.on("GET", "/v1/kinds/Home",
            Reply::bytes(400, R"({"error":"unknown kind","available_kinds":["Light"]})"));
    failure<HomesAbsent>(homes.listHomes());
    host.on("GET", "/v1/kinds/Home", Reply::bytes(400, R"({"error":"bad request"})"));
    const auto e = failure<HomesApiException>(homes.listHomes());
    // "bad request" contains a space and is not taken as a code, so the code is built from the
    // status.
    EXPECT_EQ(e.code(), "http_400");
    EXPECT_EQ(std::string(e.what()), "HomesApiException(400/http_400): bad request");
}

TEST_F(HomesClientTest, ErrorBodiesGiveTheCodeAndMessage) {
    struct Case {
        const char* body;
        const char* code;
        const char* message;
    };
    // A text in "error" serves as the code if it looks like one: no_machine does, "no machine
    // here" does not and leaves http_500. A separate "message" is preferred for the message. When
    // "error" is an object, its own code and message are used, and if the message is missing the
    // whole body takes its place.
    const Case cases[] = {
        {R"({"error":"no_machine"})", "no_machine", "no_machine"},
        {R"({"error":"no machine here","message":"Gone"})", "http_500", "Gone"},
        {R"({"error":"no machine here"})", "http_500", "no machine here"},
        {R"({"error":{"code":"busy","message":"Try later"}})", "busy", "Try later"},
        {R"({"error":{"code":"busy"}})", "busy", R"({"error":{"code":"busy"}})"},
        {"<html>", "http_500", "<html>"},
        {R"({"error":5})", "http_500", R"({"error":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        host.on("DELETE", "/v1/kinds/Home/:name", Reply::bytes(500, c.body));
        const auto e = failure<HomesApiException>(homes.deleteHome("Kitchen"));
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
    }
}

// Deleting is finished when the home is gone, so 404 is as good as 200 or 204. Revoking is
// stricter and reports a machine that is not there.
TEST_F(HomesClientTest, DeletesAndRevokesWithEncodedNames) {
    for (int status : {200, 204, 404}) {
        host.on("DELETE", "/v1/kinds/Home/:name", Reply::status(status));
        EXPECT_NO_THROW(async::waitFor(homes.deleteHome("Living room/2"))) << status;
    }
    EXPECT_EQ(host.last().method, "DELETE");
    EXPECT_EQ(host.last().path, "/v1/kinds/Home/Living%20room%2F2");

    // The fake knows this machine until it is revoked, which is why the same call further down
    // fails with no_machine.
    hosted.machines.insert("m 1");
    EXPECT_NO_THROW(async::waitFor(homes.revokeMachine("m 1")));
    const auto& revoke = host.last();
    EXPECT_EQ(revoke.method, "POST");
    EXPECT_EQ(revoke.path, "/v1/admin/machines/m%201/revoke");
    EXPECT_EQ(*revoke.header("Content-Type"), "application/json");
    // The body is compared byte for byte, so a change to the reason's wording has to be made here
    // as well.
    EXPECT_EQ(revoke.body, R"({"reason":"disconnected from the chat app"})");
    EXPECT_EQ(*revoke.header("Authorization"), "Bearer tok");
    // Revoked already: the disconnect reads the code.
    EXPECT_EQ(failure<HomesApiException>(homes.revokeMachine("m 1")).code(), "no_machine");
    // A 204 counts as success for a delete but not for a revoke, which turns it into an exception
    // with the code http_204.
    host.on("POST", "/v1/admin/machines/:machine/revoke", Reply::status(204));
    EXPECT_EQ(failure<HomesApiException>(homes.revokeMachine("m2")).code(), "http_204");
}
