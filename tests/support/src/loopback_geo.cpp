#include "test_support/loopback_geo.h"

#include "toolkit/json/date_time.h"

namespace velmarin::test {

GeoFake& installGeo(LoopbackHost& host) {
    GeoFake& f = host.area<GeoFake>();
    host.on("POST", "/map-session", [&f, &host](const HandlerRequest& r) {
        const std::string* bearer = r.request.header("Authorization");
        f.mintBearers.push_back(bearer ? *bearer : "");
        if (!f.mintReplies.empty()) {
            Reply next = f.mintReplies.front();
            f.mintReplies.pop_front();
            return next;
        }
        jsonkit::Value grant = jsonkit::Value::object();
        grant["token"] = f.token;
        grant["host"] = f.host;
        grant["expires_at"] =
            jsonkit::DateTime::fromSystemTime(host.clock().now() + f.lifetime).toIso8601();
        return Reply::json(200, grant);
    });
    host.on("GET", "/licenses.json",
            [&f](const HandlerRequest&) { return f.licenses ? *f.licenses : Reply::status(404); });
    return f;
}

}  // namespace velmarin::test
