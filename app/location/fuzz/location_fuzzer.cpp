// The owner-location readers of outside bytes: stored and wire events, the
// endpoint's answers and the native side's channel answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/data/api/location_event.h"
#include "app/data/api/location_wire.h"
#include "app/location/location_platform.h"

using namespace velmarin;
using channels::Value;

namespace {

// Recurses through arrays and objects to build the nested channel value. The integer test must
// come before is_number, or whole numbers would arrive as doubles; null ends up as an empty Value.
Value toChannelValue(const jsonkit::Value& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    if (j.is_number_integer()) return Value(j.get<int64_t>());
    if (j.is_number()) return Value(j.get<double>());
    if (j.is_string()) return Value(j.get<std::string>());
    if (j.is_array()) {
        channels::ValueList list;
        for (const auto& e : j)
            list.push_back(toChannelValue(e));
        return Value(std::move(list));
    }
    if (j.is_object()) {
        channels::ValueMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map[it.key()] = toChannelValue(it.value());
        return Value(std::move(map));
    }
    return Value();
}

// Rejecting input by throwing a std::exception is an accepted outcome, while other exception types
// and crashes still surface. Each reader gets its own call so that one rejection does not skip the
// next reader.
template <class F>
void guarded(F&& read) {
    try {
        read();
    } catch (const std::exception&) {
    }
}

}  // namespace

// The first byte picks the group of readers and the rest is their input. Remainder 0 takes events,
// 1 the endpoint's answers, and 2 and 3 the channel answers, so selector 6 goes to the last group.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without this return, data[0] would be read from an empty buffer and size - 1 would wrap
    // around.
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (selector % 4) {
        case 0: {
            auto json = jsonkit::parse(text);
            if (!json) return 0;
            guarded([&] {
                auto e = location::LocationEvent::fromJson(*json);
                (void)e.summary();
                auto again = location::LocationEvent::fromJson(e.toJson());
                (void)again.summary();
            });
            break;
        }
        case 1:
            // Selectors that get here leave remainder 1, so the status below runs from 401 to 517
            // in steps of four; selector 5 gives 405.
            guarded([&] { (void)data::readLocationCount(text, "accepted"); });
            (void)data::locationErrorFor(400 + selector % 120, text);
            break;
        default: {
            auto json = jsonkit::parse(text);
            if (!json) return 0;
            // Building the value from arbitrary JSON lets the readers meet nested and wrongly
            // typed data.
            const Value v = toChannelValue(*json);
            namespace a = location::answers;
            guarded([&] { (void)a::grant(v); });
            guarded([&] { (void)a::status(v); });
            guarded([&] { (void)a::fix(v); });
            guarded([&] { (void)a::trackStatus(v); });
            guarded([&] { (void)a::trackFixes(v); });
            guarded([&] { (void)a::trackEnded(v); });
            guarded([&] { (void)a::trackAlive(v); });
            guarded([&] { (void)a::pendingEvents(v); });
            guarded([&] { (void)a::lastExit(v); });
            guarded([&] { (void)a::launchReason(v); });
            guarded([&] { (void)a::zonesRegistered(v); });
            (void)a::signal(v);
            break;
        }
    }
    return 0;
}
