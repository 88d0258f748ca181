#include "app/models/shared_place.h"

#include <charconv>
#include <cmath>
#include <functional>

#include "app/models/text.h"
#include "app/models/uri.h"

namespace velmarin::models {
namespace {

// A decimal number: optional sign, digits with at most one point, optional
// exponent. "NaN", "Infinity" and hexadecimal forms are not coordinates.
std::optional<double> decimal(std::string_view s) {
    s = trimWhiteSpace(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return std::nullopt;
        }
    }
    if (s.empty()) {
        return std::nullopt;
    }
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!ok) {
            return std::nullopt;
        }
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::string number(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

}  // namespace

std::optional<SharedPlace> SharedPlace::at(std::string_view lat, std::string_view lng,
                                           std::string_view name) {
    auto la = decimal(lat);
    auto lo = decimal(lng);
    if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo) || std::fabs(*la) > 90.0 ||
        std::fabs(*lo) > 180.0) {
        return std::nullopt;
    }
    SharedPlace p{*la, *lo, std::nullopt};
    std::string_view n = trimWhiteSpace(name);
    if (!n.empty()) {
        p.name = std::string(n);
    }
    return p;
}

std::optional<SharedPlace> SharedPlace::fromChatLink(std::string_view uri) {
    auto link = LinkUri::parse(uri);
    if (!link || link->scheme != "velmarin-chat" || link->host != "share" ||
        link->path != "/place") {
        return std::nullopt;
    }
    auto get = [&](std::string_view key) {
        const std::string* v = link->param(key);
        return v ? std::string_view(*v) : std::string_view();
    };
    return at(get("lat"), get("lng"), get("name"));
}

std::string SharedPlace::toString() const {
    return "SharedPlace(" + number(latitude) + ", " + number(longitude) + ", " +
           (name ? *name : "null") + ")";
}

}  // namespace velmarin::models

std::size_t std::hash<velmarin::models::SharedPlace>::operator()(
    const velmarin::models::SharedPlace& p) const noexcept {
    std::size_t h = std::hash<double>()(p.latitude);
    h = h * 31 + std::hash<double>()(p.longitude);
    return h * 31 + (p.name ? std::hash<std::string>()(*p.name) : 0);
}
