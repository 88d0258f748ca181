#include <gtest/gtest.h>

#include "app/models/inbound_event.h"
#include "helpers.h"

namespace velmarin::models {
namespace {

using test::json;

constexpr const char* kEvent =
    R"({"id":"ev1","source":"github","type":"push","time":"2024-01-01T00:00:00Z","protocol":"http.post",)"
    R"("endpoint_id":"ep"})";

TEST(InboundEventPreview, RequiredTextsAndPreview) {
    auto e = InboundEventPreview::fromJson(json(kEvent));
    EXPECT_EQ(e.preview, "");
    EXPECT_EQ(e.parsedTime().toIso8601(), "2024-01-01T00:00:00.000Z");
    for (const char* key : {"id", "source", "type", "time", "protocol", "endpoint_id"}) {
        auto map = json(kEvent);
        map[key] = 1;
        EXPECT_THROW(InboundEventPreview::fromJson(map), jsonkit::TypeError) << key;
    }
    auto map = json(kEvent);
    map["time"] = "whenever";
    map["preview"] = "{\"ref\":1}";
    auto before = DateTime::nowUtc();
    auto odd = InboundEventPreview::fromJson(map);
    auto shown = odd.parsedTime();
    EXPECT_EQ(odd.time, "whenever");
    EXPECT_EQ(odd.preview, "{\"ref\":1}");
    EXPECT_LE(before.unixMicros(), shown.unixMicros());
    EXPECT_LE(shown.unixMicros(), DateTime::nowUtc().unixMicros());
}

TEST(IngressMetricsSnapshot, ShapesAndTotals) {
    struct Case {
        const char* name;
        const char* map;
        std::size_t endpoints;
        int64_t failed, delivered;
    };
    const Case cases[] = {
        {"endpoints list",
         R"({"endpoints":[["a",{"auth_failed":2,"delivered":5}],"x",["b",{"delivered":1}]]})", 2, 2,
         6},
        {"payload with empty counters", R"({"payload":[["a",{}]]})", 1, 0, 0},
        {"payload object wins", R"({"payload":{"a":1},"endpoints":[["a",{"delivered":9}]]})", 0, 0,
         0},
        {"null payload", R"({"payload":null,"endpoints":[["a",{"delivered":3.9}]]})", 1, 0, 3},
        {"nothing", R"({})", 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto s = IngressMetricsSnapshot::fromJson(json(c.map));
        EXPECT_EQ(s.endpoints.size(), c.endpoints) << c.name;
        EXPECT_EQ(s.totalAuthFailed(), c.failed) << c.name;
        EXPECT_EQ(s.totalDelivered(), c.delivered) << c.name;
    }
    for (const char* bad : {R"({"endpoints":[["a"]]})", R"({"endpoints":[[1,{}]]})",
                            R"({"endpoints":[["a",{"delivered":"3"}]]})",
                            R"({"endpoints":[["a",{"delivered":1e300}]]})"}) {
        EXPECT_THROW(IngressMetricsSnapshot::fromJson(json(bad)), jsonkit::TypeError) << bad;
    }
    auto huge = IngressMetricsSnapshot::fromJson(
        json(R"({"endpoints":[["a",{"delivered":9.2e18}],["b",{"delivered":9.2e18}]]})"));
    EXPECT_EQ(huge.totalDelivered(), INT64_MAX);
}

}  // namespace
}  // namespace velmarin::models
