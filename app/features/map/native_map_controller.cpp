/*
 * Turns typed calls into channel messages for one map view, and the view's raw events into
 * MapViewEvent values on a broadcast stream. Calls go out on channel_, events arrive on the
 * channel derived from it, and both ends must agree on the key names used here. After dispose no
 * more events are passed on.
 */
#include "app/features/map/native_map_controller.h"

namespace velmarin::map {

using channels::Value;
using channels::ValueList;
using channels::ValueMap;

namespace {

// Drops the answer but not a failure: an exception from the call reaches whoever awaits the
// returned future.
async::Future<void> ignoring(async::Future<Value> calling) {
    co_await calling;
}

}  // namespace

std::string mapViewChannel(int viewId) {
    return kMapViewChannelPrefix + std::to_string(viewId);
}

std::string mapViewEventsChannel(const std::string& viewChannel) {
    return viewChannel + "/events";
}

namespace map_answers {

// A cameraIdle event without a readable camera falls through to none, as does a missing or
// non-text type.
std::optional<MapViewEvent> viewEvent(const Value& event) {
    const Value* type = event.find("type");
    const auto* text = type ? type->get<std::string>() : nullptr;
    if (!text) return std::nullopt;
    if (*text == "offline") return MapOffline{};
    if (*text == "loaded") return MapLoaded{};
    if (*text == "cameraIdle") {
        if (auto cam = camera(event)) return MapCameraIdle{*cam};
    }
    return std::nullopt;
}

Value viewEventToChannel(const MapViewEvent& event) {
    if (std::holds_alternative<MapOffline>(event)) return ValueMap{{"type", "offline"}};
    if (std::holds_alternative<MapLoaded>(event)) return ValueMap{{"type", "loaded"}};
    // The two other kinds have returned by now; a new kind of event added without its own line
    // above would make std::get throw.
    const MapCamera& c = std::get<MapCameraIdle>(event).camera;
    return ValueMap{{"type", "cameraIdle"}, {"lat", c.lat}, {"lon", c.lon}, {"zoom", c.zoom}};
}

}  // namespace map_answers

NativeMapController::NativeMapController(channels::Channels& channels, std::string channel)
    : channels_(channels), channel_(std::move(channel)) {
    listening_ = channels_.events(mapViewEventsChannel(channel_)).listen([this](const Value& e) {
        if (disposed_) return;
        if (auto event = map_answers::viewEvent(e)) events_.add(*event);
    });
}

NativeMapController::~NativeMapController() {
    dispose();
}

async::Future<void> NativeMapController::setCamera(MapCamera camera) {
    // The move is always animated, so the future can complete before the camera arrives;
    // MapCameraIdle marks the arrival.
    ValueMap args{
        {"lat", camera.lat}, {"lon", camera.lon}, {"zoom", camera.zoom}, {"animate", true}};
    return ignoring(channels_.invokeMethod(channel_, "setCamera", std::move(args)));
}

async::Future<std::optional<MapCamera>> NativeMapController::camera() {
    auto calling = channels_.invokeMethod(channel_, "getCamera");
    const auto answer = co_await calling;
    co_return map_answers::camera(answer);
}

async::Future<void> NativeMapController::setShapes(std::vector<MapShape> shapes) {
    ValueList items;
    for (const MapShape& s : shapes)
        items.push_back(ValueMap{{"lat", s.lat},
                                 {"lon", s.lon},
                                 {"radiusM", s.radiusM},
                                 {"stale", s.stale},
                                 {"area", s.area}});
    return ignoring(channels_.invokeMethod(channel_, "setShapes", ValueMap{{"items", items}}));
}

async::Future<void> NativeMapController::setMarker(double lat, double lon) {
    return ignoring(
        channels_.invokeMethod(channel_, "setMarker", ValueMap{{"lat", lat}, {"lon", lon}}));
}

void NativeMapController::dispose() {
    if (disposed_) return;
    // Set first so that an event arriving during the teardown is dropped by the listener, and so
    // that the destructor's second call does nothing.
    disposed_ = true;
    listening_ = async::Subscription();
    events_.close();
}

}  // namespace velmarin::map
