#pragma once

// GeoClue 2 for tests: on a connection of its own to the system bus (a
// private bus from scripts/test-env --system-bus) it owns
// org.freedesktop.GeoClue2 and serves the manager, its clients and their
// locations. Positions, a denial, silence and leaving the bus are scripted.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::test {

class FakeGeoClue {
public:
    struct Position {
        double lat = 0;
        double lon = 0;
        double accuracy = 0;
        uint64_t seconds = 0;
        uint64_t micros = 0;
    };
    enum class OnStart {
        position,  // Start succeeds and the position follows
        deny,      // Start fails with AccessDenied
        silence,   // Start succeeds and nothing follows
        leave,     // Start succeeds, then the service leaves the bus
    };
    struct Started {
        std::string desktopId;
        unsigned requestedLevel = 0;
    };

    // The accuracy level the manager says is available (GClueAccuracyLevel).
    explicit FakeGeoClue(unsigned availableLevel = 8);
    ~FakeGeoClue();
    FakeGeoClue(const FakeGeoClue&) = delete;
    FakeGeoClue& operator=(const FakeGeoClue&) = delete;

    // Whether a private system bus is there for tests (else they skip).
    static bool privateBus();
    // True once the name is owned (waits up to `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));

    OnStart onStart = OnStart::position;
    Position position;
    const std::vector<Started>& starts() const { return starts_; }
    int stops() const { return stops_; }

    // Drops the name and the connection.
    void leave();

    struct State;

private:
    std::unique_ptr<State> state_;
    std::vector<Started> starts_;
    int stops_ = 0;
    friend struct State;
};

}  // namespace velmarin::test
