/*
 * Turns typed map calls into channel method calls and reads the loosely typed answers back. Calls
 * whose answer carries nothing go through `ignoring`; the others await the answer and pass it to a
 * reader in map_answers, which needs no channel and so can be run on any Value. Failures take
 * three ways: snapshot and batteryPercent turn them into none, geoRequest into
 * MapGeoRequestFailed, and the remaining calls let the channel's error reach whoever awaits them.
 */
#include "app/features/map/map_platform.h"

#include <cmath>

#include "app/features/map/map_session.h"

namespace velmarin::map {

using channels::Value;
using channels::ValueList;
using channels::ValueMap;

namespace {

// Accepts both number types, since a whole coordinate such as 52 may arrive as an integer where
// 52.5 arrives as a double.
std::optional<double> numberOf(const Value* v) {
    if (!v) return std::nullopt;
    if (const auto* i = v->get<int64_t>()) return static_cast<double>(*i);
    if (const auto* d = v->get<double>()) return *d;
    return std::nullopt;
}

std::optional<int64_t> integerOf(const Value& v) {
    if (const auto* i = v.get<int64_t>()) return *i;
    if (const auto* d = v.get<double>()) {
        // Converting a double outside the int64_t range is undefined, so the value is bounded
        // first; 9.0e15 also lies below 2^53, where doubles still hold every whole number. NaN
        // would slip past the size comparison, hence the isfinite test. The cast drops the
        // fraction: 87.9 becomes 87.
        if (!std::isfinite(*d) || std::fabs(*d) > 9.0e15) return std::nullopt;
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

channels::Value sessionToChannel(const MapSession& s) {
    const jsonkit::Value form = s.channelForm();
    return ValueMap{{"host", form["host"].get<std::string>()},
                    {"token", form["token"].get<std::string>()},
                    {"expiresAt", form["expiresAt"].get<int64_t>()},
                    {"profileId", form["profileId"].get<std::string>()}};
}

// Takes the future by value so that it lives in this coroutine until it completes. The answer is
// dropped, but an error still reaches the awaiter.
async::Future<void> ignoring(async::Future<Value> calling) {
    co_await calling;
}

}  // namespace

channels::Value MapCamera::toChannel() const {
    return ValueMap{{"lat", lat}, {"lon", lon}, {"zoom", zoom}};
}

namespace map_answers {

int64_t count(const Value& answer) {
    // An answer that is no usable number counts as 0, so a caller cannot tell it from a real zero.
    return integerOf(answer).value_or(0);
}

int64_t erased(const Value& answer) {
    const Value* e = answer.find("erased");
    return e ? count(*e) : 0;
}

std::optional<models::PlaceThumb> thumb(const Value& answer) {
    const Value* mime = answer.find("mime");
    const Value* data = answer.find("data");
    if (!mime || !data) return std::nullopt;
    const auto* m = mime->get<std::string>();
    const auto* bytes = data->get<channels::Bytes>();
    // Other image types are refused even when their bytes would fit.
    if (!m || (*m != "image/webp" && *m != "image/jpeg")) return std::nullopt;
    // Empty data is no picture, and the size limit is checked again here although the request
    // already sends it as maxBytes.
    if (!bytes || bytes->empty() || static_cast<int64_t>(bytes->size()) > kThumbMaxBytes)
        return std::nullopt;
    // Width and height are the constants that snapshot asks for, not values read from the image
    // bytes.
    return models::PlaceThumb{*m, kThumbWidth, kThumbHeight, *bytes};
}

GeoResponse geo(const Value& answer) {
    const Value* status = answer.find("status");
    // The status must be an int64_t; a double such as 200.0 is refused, unlike in integerOf. The
    // value itself is not judged, so a 404 comes back as a normal response and the caller has to
    // look at it.
    const int64_t* code = status ? status->get<int64_t>() : nullptr;
    if (!code) throw MapGeoRequestFailed("geoRequest: no integer status");
    const Value* type = answer.find("contentType");
    // The content type is checked for its form but not carried into the response.
    if (type && !type->isNull() && !type->is<std::string>())
        throw MapGeoRequestFailed("geoRequest: contentType is not a text");
    GeoResponse response{*code, {}};
    const Value* body = answer.find("body");
    // An absent or null body leaves the response body empty, while a body of another type, such as
    // a text, is an error.
    if (body && !body->isNull()) {
        const auto* bytes = body->get<channels::Bytes>();
        if (!bytes) throw MapGeoRequestFailed("geoRequest: body is not bytes");
        response.body = *bytes;
    }
    return response;
}

std::optional<int64_t> battery(const Value& answer) {
    return integerOf(answer);
}

std::optional<MapCamera> camera(const Value& answer) {
    const auto lat = numberOf(answer.find("lat"));
    const auto lon = numberOf(answer.find("lon"));
    const auto zoom = numberOf(answer.find("zoom"));
    // One missing or non-numeric field drops the whole camera, so no position is ever made up from
    // defaults.
    if (!lat || !lon || !zoom) return std::nullopt;
    return MapCamera{*lat, *lon, *zoom};
}

bool isUnauthorized(const Value& event) {
    const Value* type = event.find("type");
    const auto* text = type ? type->get<std::string>() : nullptr;
    return text && *text == "unauthorized";
}

}  // namespace map_answers

MethodChannelMapPlatform::MethodChannelMapPlatform(channels::Channels& channels)
    : channels_(channels) {}

async::Future<void> MethodChannelMapPlatform::installHooks() {
    return ignoring(channels_.invokeMethod(kMapChannel, "installHooks"));
}

async::Future<void> MethodChannelMapPlatform::setCacheKey(std::string profileId) {
    return ignoring(channels_.invokeMethod(kMapChannel, "setCacheKey",
                                           ValueMap{{"profileId", std::move(profileId)}}));
}

async::Future<int64_t> MethodChannelMapPlatform::setCacheCap(int64_t bytes) {
    auto calling = channels_.invokeMethod(channel_, "setCacheCap", ValueMap{{"bytes", bytes}});
    const auto answer = co_await calling;
    co_return map_answers::count(answer);
}

async::Future<void> MethodChannelMapPlatform::setSession(const MapSession& session) {
    return ignoring(channels_.invokeMethod(kMapChannel, "setSession", sessionToChannel(session)));
}

async::Future<void> MethodChannelMapPlatform::clearSession() {
    return ignoring(channels_.invokeMethod(kMapChannel, "clearSession"));
}

async::Future<int64_t> MethodChannelMapPlatform::purgeCacheExcept(std::vector<std::string> keep) {
    // The strings are copied into channel values; an empty `keep` is sent as an empty list, not
    // left out.
    ValueList list(keep.begin(), keep.end());
    auto calling = channels_.invokeMethod(channel_, "purgeCacheExcept", ValueMap{{"keep", list}});
    const auto answer = co_await calling;
    co_return map_answers::erased(answer);
}

async::Future<std::optional<models::PlaceThumb>> MethodChannelMapPlatform::snapshot(double lat,
                                                                                    double lon) {
    ValueMap args{{"lat", lat},
                  {"lon", lon},
                  {"zoom", 15.0},
                  {"w", kThumbWidth},
                  {"h", kThumbHeight},
                  {"maxBytes", kThumbMaxBytes},
                  {"stylePath", "/style.json"}};
    // Held outside the try block so that the answer can be read after it. A failed call and an
    // answer that thumb refuses look the same to the caller: none.
    std::optional<Value> answer;
    try {
        auto calling = channels_.invokeMethod(channel_, "snapshot", std::move(args));
        answer = co_await calling;
    } catch (...) {
        co_return std::nullopt;
    }
    co_return map_answers::thumb(*answer);
}

async::Future<GeoResponse> MethodChannelMapPlatform::geoRequest(
    std::string path, std::string method, std::optional<std::vector<uint8_t>> body,
    std::optional<std::string> contentType) {
    ValueMap args{{"path", std::move(path)}, {"method", std::move(method)}};
    // The key is set whenever a body was given, even one of zero bytes, so the receiver can tell
    // an empty body from no body.
    if (body) args["body"] = std::move(*body);
    if (contentType) args["contentType"] = std::move(*contentType);
    std::optional<Value> answer;
    try {
        auto calling = channels_.invokeMethod(channel_, "geoRequest", std::move(args));
        answer = co_await calling;
    } catch (const std::exception& e) {
        // Gives callers one exception type to handle and keeps the channel's own message behind
        // the prefix.
        throw MapGeoRequestFailed(std::string("geoRequest: ") + e.what());
    }
    // Read outside the try block: geo already throws MapGeoRequestFailed with this prefix, and
    // catching it above could add the prefix twice.
    co_return map_answers::geo(*answer);
}

async::Future<std::optional<int64_t>> MethodChannelMapPlatform::batteryPercent() {
    std::optional<Value> answer;
    try {
        auto calling = channels_.invokeMethod(channel_, "batteryPercent");
        answer = co_await calling;
    } catch (...) {
        // None means the level is unknown, which keeps it apart from a real reading of 0.
        co_return std::nullopt;
    }
    co_return map_answers::battery(*answer);
}

async::Subscription MethodChannelMapPlatform::onUnauthorized(std::function<void()> fn) {
    return channels_.events(kMapEventsChannel).listen([fn = std::move(fn)](const Value& e) {
        // Events of other types on this channel, or without a text under "type", are passed over.
        if (map_answers::isUnauthorized(e)) fn();
    });
}

}  // namespace velmarin::map
