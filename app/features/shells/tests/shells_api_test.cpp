#include "app/features/shells/data/shells_api.h"

#include <gtest/gtest.h>

#include "test_support/loopback_host.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace std::chrono_literals;
using test::Reply;

namespace {

jsonkit::Value obj(const char* text) {
    return *jsonkit::parse(text);
}

std::vector<std::string> memberNames(const jsonkit::Value& v) {
    std::vector<std::string> names;
    for (auto it = v.begin(); it != v.end(); ++it)
        names.push_back(it.key());
    return names;
}

struct ApiFixture : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    ShellsApi api{*net::Url::parse(host.url("/base?tenant=a%20b")), "tok", clock};

    template <class T>
    ShellsApiException refusal(async::Future<T> f) {
        try {
            async::waitFor(f);
        } catch (const ShellsApiException& e) {
            return e;
        }
        ADD_FAILURE() << "no ShellsApiException";
        return ShellsApiException(0, "none");
    }
};

TEST_F(ApiFixture, RequestsGoToTheirPathsWithTheirBodiesInOrder) {
    host.on("POST", "/v1/shells/:host/sessions",
            Reply::json(200, obj(R"({"session":"s1","leg":"l1"})")));
    host.on("POST", "/v1/shells/sessions/:id/legs", Reply::json(200, obj(R"({"leg":"l2"})")));
    host.on("POST", "/v1/shells/sessions/:id/input", Reply::status(204));
    host.on("DELETE", "/v1/shells/sessions/:id", Reply::status(204));
    host.on("POST", "/v1/shells/device-keys", Reply::status(200));

    auto opened = async::waitFor(api.open(80, "my host", {1, 2}, "sh", 24, "s1"));
    EXPECT_EQ(opened.session, "s1");
    EXPECT_EQ(opened.leg, "l1");
    const auto& r = host.last();
    EXPECT_EQ(r.path, "/v1/shells/my%20host/sessions");
    EXPECT_EQ(r.rawQuery, "tenant=a%20b");  // the base's query stays
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(memberNames(r.json()),
              (std::vector<std::string>{"session", "profile", "cols", "rows", "handshake"}));
    EXPECT_EQ(r.json()["handshake"], "AQI=");

    EXPECT_EQ(async::waitFor(api.attach("s/1", {3})), "l2");
    EXPECT_EQ(host.last().path, "/v1/shells/sessions/s%2F1/legs");
    EXPECT_EQ(host.last().json(), obj(R"({"handshake":"Aw=="})"));
    EXPECT_EQ(async::waitFor(api.resume("s1", "tkt", {4})), "l2");
    EXPECT_EQ(host.last().body, R"({"resume":{"ticketId":"tkt","handshake":"BA=="}})");
    async::waitFor(api.takeInput("s1", "l2"));
    EXPECT_EQ(host.last().body, R"({"leg":"l2"})");
    async::waitFor(api.closeSession("s1"));
    EXPECT_EQ(host.last().method, "DELETE");
    EXPECT_TRUE(host.last().body.empty());
    EXPECT_EQ(host.last().header("Content-Type"), nullptr);
    async::waitFor(api.registerDeviceKeys({5}, {6}, {7}));
    EXPECT_EQ(host.last().body,
              R"({"dhPublic":"BQ==","presenceAlg":"p256","presencePublic":"Bg==","sig":"Bw=="})");
}

TEST_F(ApiFixture, ErrorAnswersCarryStatusCodeReasonAndRetryAfter) {
    struct Case {
        Reply reply;
        int status;
        std::string code;
        std::optional<std::string> reason;
        std::optional<async::Duration> retryAfter;
    };
    const std::vector<Case> cases = {
        {Reply::json(409, obj(R"({"error":{"code":"shell_reconnect_throttled"}})"))
             .header("Retry-After", "7"),
         409, "shell_reconnect_throttled", std::nullopt, std::chrono::seconds(7)},
        {Reply::bytes(502, "<html>bad gateway</html>", "text/html"), 502, "http_502", std::nullopt,
         std::nullopt},
        {Reply::json(410, obj(R"({"error":{"code":"shell_session_ended","reason":"exited"}})")),
         410, "shell_session_ended", std::string("exited"), std::nullopt},
        {Reply::json(400, obj(R"({"error":{"code":7,"reason":"x"}})")), 400, "http_400",
         std::nullopt, std::nullopt},
        {Reply::json(400, obj(R"({"error":{"code":"c","message":[1],"reason":"r"}})")), 400,
         "http_400", std::nullopt, std::nullopt},
        {Reply::json(400, obj(R"({"error":{"code":"c","reason":5}})")), 400, "c", std::nullopt,
         std::nullopt},
        {Reply::json(503, obj(R"({"error":"down"})")).header("Retry-After", "-3"), 503, "http_503",
         std::nullopt, std::nullopt},
        {Reply::status(429).header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"), 429, "http_429",
         std::nullopt, async::Duration(0)},
    };
    for (const auto& k : cases) {
        host.on("POST", "/v1/shells/sessions/:id/input", k.reply);
        const auto e = refusal(api.takeInput("s1", "l1"));
        EXPECT_EQ(e.status(), k.status) << k.code;
        EXPECT_EQ(e.code(), k.code);
        EXPECT_EQ(e.reason(), k.reason) << k.code;
        EXPECT_EQ(e.retryAfter(), k.retryAfter) << k.code;
        EXPECT_EQ(std::string(e.what()),
                  "ShellsApiException(" + std::to_string(k.status) + " " + k.code + ")");
    }
    EXPECT_TRUE(ShellsApiException(409, "shell_host_offline").isOffline());
}

TEST_F(ApiFixture, RetryAfterReadsSecondsOrAnHttpDate) {
    const auto now = clock->now();
    auto parse = [&](const char* text) {
        const std::string s = text;
        return parseRetryAfter(&s, now);
    };
    EXPECT_EQ(parse(" 12 "), std::chrono::seconds(12));
    EXPECT_EQ(parse("0"), std::chrono::seconds(0));
    EXPECT_EQ(parse("-3"), std::nullopt);
    EXPECT_EQ(parse(""), std::nullopt);
    EXPECT_EQ(parse("soon"), std::nullopt);
    EXPECT_EQ(parseRetryAfter(nullptr, now), std::nullopt);
    // The fake clock stands at 2026-01-01T00:00:00Z.
    EXPECT_EQ(parse("Thu, 01 Jan 2026 00:00:30 GMT"), std::chrono::seconds(30));
    EXPECT_EQ(parse("Wed, 31 Dec 2025 23:59:00 GMT"), async::Duration(0));
}

TEST_F(ApiFixture, TheOverviewKnowsAnAbsentSurfaceAndReadsHosts) {
    for (const char* body : {"", R"({"error":{"code":"not_found"}})",
                             R"({"error":{"code":"not_enabled"}})", "not json"}) {
        host.on("GET", "/v1/shells", Reply::bytes(404, body));
        EXPECT_THROW(async::waitFor(api.overview()), ShellsSurfaceAbsent) << body;
    }
    host.on("GET", "/v1/shells", Reply::json(404, obj(R"({"error":{"code":"shell_gone"}})")));
    const auto e = refusal(api.overview());
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "shell_gone");

    host.on("GET", "/v1/shells", Reply::bytes(200, ""));
    EXPECT_TRUE(async::waitFor(api.overview()).empty());
    host.on("GET", "/v1/shells",
            Reply::json(200, obj(R"({"hosts":[{"name":"a"},7,{"name":"b","connected":true}]})")));
    const auto hosts = async::waitFor(api.overview());
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1].name, "b");
    EXPECT_TRUE(hosts[1].connected);
}

TEST_F(ApiFixture, SuccessBodiesMustBeObjectsAndOpenAnswersComplete) {
    host.on("POST", "/v1/shells/sessions/:id/input", Reply::bytes(200, "[1,2]"));
    EXPECT_THROW(async::waitFor(api.takeInput("s", "l")), jsonkit::TypeError);
    host.on("POST", "/v1/shells/:host/sessions", Reply::json(200, obj(R"({"leg":"l1"})")));
    EXPECT_THROW(async::waitFor(api.open(80, "h", {}, "sh", 24, "s")), jsonkit::TypeError);
    host.on("POST", "/v1/shells/sessions/:id/legs", Reply::json(200, obj(R"({"leg":5})")));
    EXPECT_THROW(async::waitFor(api.attach("s", {})), jsonkit::TypeError);
    host.on("GET", "/v1/shells", Reply::json(200, obj(R"({"hosts":{"a":1}})")));
    EXPECT_THROW(async::waitFor(api.overview()), jsonkit::TypeError);
    host.on("GET", "/v1/shells", Reply::close());
    EXPECT_THROW(async::waitFor(api.overview()), net::HttpError);
}

}  // namespace
