// The map readers of outside bytes: mint answers, the licences file and the
// native side's channel answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/map/map_credits.h"
#include "app/features/map/map_platform.h"
#include "app/features/map/map_session.h"
#include "app/features/map/native_map_controller.h"
#include "toolkit/json/value.h"

using namespace velmarin;
using channels::Value;

namespace {

// Maps JSON onto the value types that a channel answer carries, calling itself for lists and maps,
// so that plain text input can reach the answer readers.
Value toChannelValue(const jsonkit::Value& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    // The integer test comes first: a status of 200 has to arrive as int64_t, because geo accepts
    // no double there, while 1.5 falls through to the next line.
    if (j.is_number_integer()) return Value(j.get<int64_t>());
    if (j.is_number()) return Value(j.get<double>());
    if (j.is_string()) {
        // Texts under "data" and "body" stand for bytes.
        return Value(j.get<std::string>());
    }
    if (j.is_array()) {
        channels::ValueList list;
        for (const auto& e : j)
            list.push_back(toChannelValue(e));
        return Value(std::move(list));
    }
    if (j.is_object()) {
        channels::ValueMap map;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // Without this case thumb and geo would see a text and stop at their bytes check.
            // {"body": "ab"} becomes the two bytes 0x61 and 0x62; a "body" holding a number or
            // list is converted like any other entry.
            if ((it.key() == "data" || it.key() == "body") && it.value().is_string()) {
                const std::string& s = it.value().get_ref<const std::string&>();
                map[it.key()] = Value(channels::Bytes(s.begin(), s.end()));
            } else {
                map[it.key()] = toChannelValue(it.value());
            }
        }
        return Value(std::move(map));
    }
    // JSON null ends here as an empty Value, which geo treats like an absent contentType or body.
    return Value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A refused grant is an expected outcome for arbitrary input, so just this one type is caught;
    // any other exception escapes and the fuzzer reports it.
    try {
        (void)map::grantFromBody(text, "geo.alice.example",
                                 async::WallTime(std::chrono::seconds(1767225600)));
    } catch (const map::MapSessionMintFailed&) {
    }
    (void)map::MapCredits::parse(text);
    if (const auto json = jsonkit::parse(text)) {
        const Value v = toChannelValue(*json);
        (void)map::map_answers::count(v);
        (void)map::map_answers::erased(v);
        (void)map::map_answers::thumb(v);
        (void)map::map_answers::battery(v);
        (void)map::map_answers::camera(v);
        (void)map::map_answers::isUnauthorized(v);
        (void)map::map_answers::viewEvent(v);
        // geo reports a malformed answer by throwing, unlike count, erased, thumb, battery, camera
        // and isUnauthorized, which return zero, none or false.
        try {
            (void)map::map_answers::geo(v);
        } catch (const map::MapGeoRequestFailed&) {
        }
    }
    return 0;
}
