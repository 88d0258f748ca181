/*
 * Holds the value side of the map session: host name checks, the failure type with its causes, the
 * session handed to the native side and the reading of a mint answer. A response body goes through
 * grantFromBody, which either yields a grant with a capped expiry or throws through failMint. The
 * caller then builds a MapSession from that grant, and its constructor checks host and token once
 * more.
 */
#include "app/features/map/map_session.h"

#include <algorithm>
#include <regex>

#include "toolkit/json/date_time.h"

namespace velmarin::map {

namespace {

std::string timeText(async::WallTime t) {
    return jsonkit::DateTime::fromSystemTime(t).toIso8601();
}

// The cast truncates, so an expiry of 1500.9 ms goes out as 1500 and is not moved later.
int64_t epochMillis(async::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

[[noreturn]] void failMint(std::optional<MapUnavailableCause> cause) {
    throw MapSessionMintFailed(cause);
}

std::string_view causeName(MapUnavailableCause cause) {
    switch (cause) {
        case MapUnavailableCause::credential:
            return "credential";
        case MapUnavailableCause::unreachable:
            return "unreachable";
        case MapUnavailableCause::revoked:
            return "revoked";
    }
    return "unreachable";
}

MapSessionMintFailed::MapSessionMintFailed(std::optional<MapUnavailableCause> cause)
    : std::runtime_error("MapSessionMintFailed(" + std::string(cause ? causeName(*cause) : "null") +
                         ")"),
      cause_(cause) {}

bool isBareHostName(std::string_view host) {
    // Each label starts and ends with a letter or digit, and at least one dot is required:
    // "geo.example.org" matches, while "localhost", "Geo.example.org", "geo-.example.org" and
    // "geo.example.org:443" do not. The static pattern is built once, on the first call.
    static const std::regex pattern(
        R"(^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$)");
    return std::regex_match(host.begin(), host.end(), pattern);
}

std::string geoHostFor(std::string_view velmarin) {
    return "geo." + std::string(velmarin);
}

MapSession::MapSession(std::string host, std::string token, async::WallTime expiresAt,
                       std::string profileId)
    : host_(std::move(host)),
      token_(std::move(token)),
      expiresAt_(expiresAt),
      profileId_(std::move(profileId)) {
    // The checks read the members, since the parameters have already been moved from.
    if (!isBareHostName(host_)) throw MapArgumentError("host", "not a bare host name");
    if (token_.empty()) throw MapArgumentError("token", "empty");
}

std::string MapSession::toString() const {
    return "MapSession(host: " + host_ + ", expiresAt: " + timeText(expiresAt_) + ")";
}

jsonkit::Value MapSession::channelForm() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["host"] = host_;
    v["token"] = token_;
    v["expiresAt"] = epochMillis(expiresAt_);
    v["profileId"] = profileId_;
    return v;
}

MapSessionGrant grantFromBody(std::string_view body, std::string_view geoHost,
                              async::WallTime now) {
    const auto json = jsonkit::parse(body);
    // failMint does not return, which is what makes the dereferences after each of these guards
    // valid.
    if (!json || !json->is_object()) failMint(MapUnavailableCause::unreachable);
    const jsonkit::Value* token = jsonkit::find(*json, "token");
    const jsonkit::Value* host = jsonkit::find(*json, "host");
    const jsonkit::Value* expires = jsonkit::find(*json, "expires_at");
    if (!token || !token->is_string() || !host || !host->is_string() || !expires ||
        !expires->is_string())
        failMint(MapUnavailableCause::unreachable);
    const auto at = jsonkit::DateTime::parse(expires->get<std::string>());
    if (!at) failMint(MapUnavailableCause::unreachable);
    // Compared in microseconds: a far year would overflow the clock's ticks.
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // With the 900 s limit, a grant that claims 3600 s is cut to now + 900 s, while one of 600 s
    // keeps its own expiry. An expiry equal to now is refused below.
    const int64_t capMicros =
        nowMicros +
        std::chrono::duration_cast<std::chrono::microseconds>(kMaxGrantLifetime).count();
    const int64_t atMicros = at->unixMicros();
    // Does the session fit: this geo host exactly, a token, a future expiry.
    if (host->get<std::string>() != geoHost || token->get<std::string>().empty() ||
        atMicros <= nowMicros)
        failMint(MapUnavailableCause::unreachable);
    // The cap is applied before the conversion to clock ticks, so a far-off date has already been
    // reduced to a value near now.
    const int64_t expiry = std::min(atMicros, capMicros);
    MapSessionGrant grant{token->get<std::string>(), host->get<std::string>(),
                          async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(
                              std::chrono::microseconds(expiry)))};
    return grant;
}

}  // namespace velmarin::map
