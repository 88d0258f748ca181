#pragma once

// UPower for tests: on a connection of its own to the system bus (a private
// bus from scripts/test-env --system-bus) it owns org.freedesktop.UPower and
// serves the display device's properties.

#include <chrono>
#include <memory>

namespace velmarin::test {

class FakeUPower {
public:
    struct Device {
        bool present = true;
        unsigned type = 2;  // battery
        double percentage = 42;
    };
    explicit FakeUPower(Device device);
    FakeUPower() : FakeUPower(Device{}) {}
    ~FakeUPower();
    FakeUPower(const FakeUPower&) = delete;
    FakeUPower& operator=(const FakeUPower&) = delete;

    // Whether a private system bus is there for tests (else they skip).
    static bool privateBus();
    // True once the name is owned (waits up to `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));

    Device device;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmarin::test
