// One map view's controller: its own method channel
// "co.velmarin.chat/map/view/<n>" for the camera, shapes and marker, and
// the view's events from "<that channel>/events".
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/features/map/map_platform.h"

namespace velmarin::map {

inline constexpr const char* kMapViewChannelPrefix = "co.velmarin.chat/map/view/";

struct MapCameraIdle {
    MapCamera camera;
    friend bool operator==(const MapCameraIdle&, const MapCameraIdle&) = default;
};
struct MapOffline {
    friend bool operator==(const MapOffline&, const MapOffline&) = default;
};
struct MapLoaded {
    friend bool operator==(const MapLoaded&, const MapLoaded&) = default;
};
using MapViewEvent = std::variant<MapCameraIdle, MapOffline, MapLoaded>;

std::string mapViewChannel(int viewId);
std::string mapViewEventsChannel(const std::string& viewChannel);

namespace map_answers {
// {"type": "cameraIdle", "lat", "lon", "zoom"}, {"type": "offline"} or
// {"type": "loaded"}; anything else is none.
std::optional<MapViewEvent> viewEvent(const channels::Value& event);
channels::Value viewEventToChannel(const MapViewEvent& event);
}  // namespace map_answers

class NativeMapController {
public:
    NativeMapController(channels::Channels& channels, std::string channel);
    ~NativeMapController();
    NativeMapController(const NativeMapController&) = delete;
    NativeMapController& operator=(const NativeMapController&) = delete;

    const std::string& channel() const { return channel_; }
    async::Future<void> setCamera(MapCamera camera);
    async::Future<std::optional<MapCamera>> camera();
    async::Future<void> setShapes(std::vector<MapShape> shapes);
    async::Future<void> setMarker(double lat, double lon);
    async::Stream<MapViewEvent> events() const { return events_.stream(); }
    // Stops the events and closes their stream.
    void dispose();

private:
    channels::Channels& channels_;
    std::string channel_;
    async::StreamController<MapViewEvent> events_ =
        async::StreamController<MapViewEvent>::broadcast();
    async::Subscription listening_;
    bool disposed_ = false;
};

}  // namespace velmarin::map
