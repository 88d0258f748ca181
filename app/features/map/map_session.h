// The map session: a short-lived map token minted from the user's geo
// service with the device's bearer token.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "toolkit/async/clock.h"
#include "toolkit/json/value.h"
#include "toolkit/net/http_client.h"

namespace velmarin::map {

enum class MapUnavailableCause { credential, unreachable, revoked };
std::string_view causeName(MapUnavailableCause cause);

struct MapSessionAbsent {
    friend bool operator==(const MapSessionAbsent&, const MapSessionAbsent&) = default;
};
struct MapSessionReady {
    std::string host;
    friend bool operator==(const MapSessionReady&, const MapSessionReady&) = default;
};
struct MapSessionUnavailable {
    MapUnavailableCause cause;
    friend bool operator==(const MapSessionUnavailable&, const MapSessionUnavailable&) = default;
};
using MapSessionState = std::variant<MapSessionAbsent, MapSessionReady, MapSessionUnavailable>;

// A mint that gave no session; without a cause the user has no map.
class MapSessionMintFailed : public std::runtime_error {
public:
    explicit MapSessionMintFailed(std::optional<MapUnavailableCause> cause);
    std::optional<MapUnavailableCause> cause() const { return cause_; }

private:
    std::optional<MapUnavailableCause> cause_;
};

struct MapSessionGrant {
    std::string token;
    std::string host;
    async::WallTime expiresAt;
};

// A bad constructor argument; `name` is the argument's.
class MapArgumentError : public std::invalid_argument {
public:
    MapArgumentError(std::string name, const std::string& message)
        : std::invalid_argument(name + ": " + message), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class MapSession {
public:
    // Throws MapArgumentError unless `host` is a bare lower-case host name
    // of two labels or more and `token` is not empty.
    MapSession(std::string host, std::string token, async::WallTime expiresAt,
               std::string profileId);

    const std::string& host() const { return host_; }
    const std::string& token() const { return token_; }
    async::WallTime expiresAt() const { return expiresAt_; }
    const std::string& profileId() const { return profileId_; }

    // Host and expiry only: the token stays out of every text.
    std::string toString() const;
    // {"host", "token", "expiresAt" (epoch ms), "profileId"}.
    jsonkit::Value channelForm() const;

private:
    std::string host_;
    std::string token_;
    async::WallTime expiresAt_;
    std::string profileId_;
};

// True for a bare lower-case host name with at least two labels, no port.
bool isBareHostName(std::string_view host);

std::string geoHostFor(std::string_view velmarin);

// A grant lives at most this long, whatever the geo service says.
inline constexpr std::chrono::seconds kMaxGrantLifetime{900};
inline constexpr std::chrono::seconds kMintLimit{15};

class MapSessionApi {
public:
    // `origin`: scheme, host and port of the geo service.
    MapSessionApi(std::shared_ptr<net::HttpSession> http, std::string origin);

    // POST "/map-session" with the bearer token; throws MapSessionMintFailed.
    async::Future<MapSessionGrant> mint(std::string bearerToken, std::string geoHost,
                                        async::WallTime now);

private:
    std::shared_ptr<net::HttpSession> http_;
    std::string origin_;
};

// Throws MapSessionMintFailed with that cause.
[[noreturn]] void failMint(std::optional<MapUnavailableCause> cause);

// Reads a mint answer of status 200; throws MapSessionMintFailed(unreachable)
// when it cannot be read or does not fit.
MapSessionGrant grantFromBody(std::string_view body, std::string_view geoHost, async::WallTime now);

}  // namespace velmarin::map
