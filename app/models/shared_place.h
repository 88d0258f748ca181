// A place that reaches the application from outside, as a chat link
// velmarin-chat://share/place?lat=…&lng=…&name=….
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::models {

struct SharedPlace {
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> name;

    // Only for scheme "velmarin-chat", host "share" and path "/place".
    static std::optional<SharedPlace> fromChatLink(std::string_view uri);
    // Both coordinates trimmed decimal numbers, finite, |lat| <= 90 and
    // |lng| <= 180; a blank name is none.
    static std::optional<SharedPlace> at(std::string_view lat, std::string_view lng,
                                         std::string_view name);
    // `at` of the first two comma-separated pieces of `text` (an altitude
    // after them is ignored) and `name`.
    static std::optional<SharedPlace> pair(std::string_view text, std::string_view name);
    // A trimmed "geo:..." text: a "q=" value of two numbers and an optional
    // "(name)" wins, else the coordinate part before any ";" or "?".
    static std::optional<SharedPlace> fromGeo(std::string_view text);

    // "SharedPlace(<lat>, <lng>, <name>)".
    std::string toString() const;

    friend bool operator==(const SharedPlace&, const SharedPlace&) = default;
};

}  // namespace velmarin::models

template <>
struct std::hash<velmarin::models::SharedPlace> {
    std::size_t operator()(const velmarin::models::SharedPlace& p) const noexcept;
};
