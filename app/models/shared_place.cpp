/*
 * Reads a place out of untrusted text in three forms: a chat link, a geo URI and a plain "lat,lng"
 * pair. Each form only cuts the text into pieces; they all end in SharedPlace::at, which alone
 * parses the numbers, checks the ranges and cleans the name. The cutting helpers can therefore be
 * lax about what a number looks like. Bad coordinates give no place, while a bad name only loses
 * the name.
 */
#include "app/models/shared_place.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <functional>

#include "app/models/text.h"
#include "app/models/uri.h"
#include "toolkit/router/location.h"

namespace velmarin::models {
namespace {

// A decimal number: optional sign, digits with at most one point, optional
// exponent. "NaN", "Infinity" and hexadecimal forms are not coordinates.
std::optional<double> decimal(std::string_view s) {
    s = trimWhiteSpace(s);
    // std::from_chars takes no leading "+", so it is dropped here. "+-5" is refused at once, since
    // without its plus it would read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return std::nullopt;
        }
    }
    if (s.empty()) {
        return std::nullopt;
    }
    // std::from_chars would also accept "inf" and "nan"; letting through only these characters
    // keeps both out.
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!ok) {
            return std::nullopt;
        }
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The number must use up the whole text: "1.2.3" parses as 1.2 and stops at the second point,
    // so it is refused. A value outside the range of double sets ec.
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::string number(double v) {
    char buf[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double. A whole number has no point in that form, so 52 becomes "52.0" below, while 1e-05
    // stays as it is.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

bool isDigitOrPoint(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// An optional "-" then digits and points, at `i`; moves `i` past it.
std::optional<std::string_view> looseNumber(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    std::size_t j = i;
    if (j < s.size() && s[j] == '-') {
        ++j;
    }
    std::size_t digits = j;
    while (j < s.size() && isDigitOrPoint(s[j])) {
        ++j;
    }
    // A lone "-" is no number, and i stays where it was. Something like "1.2.3" does pass here and
    // is refused later by decimal.
    if (j == digits) {
        return std::nullopt;
    }
    i = j;
    return s.substr(start, j - start);
}

void skipSpaces(std::string_view s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
}

// The "q=" value of a geo URI: blanks as "%20", then a query component
// decoded as UTF-8; a broken escape or invalid UTF-8 is no value.
std::optional<std::string> geoQueryValue(std::string_view raw) {
    std::string spaced;
    spaced.reserve(raw.size());
    for (char c : raw) {
        if (c == ' ') {
            spaced += "%20";
        } else {
            spaced += c;
        }
    }
    auto decoded = router::decodeComponent(spaced, true);
    if (!decoded ||
        !g_utf8_validate(decoded->data(), static_cast<gssize>(decoded->size()), nullptr)) {
        return std::nullopt;
    }
    return decoded;
}

// "lat , lng (name)" at the start of a geo query value.
std::optional<SharedPlace> fromGeoQuery(std::string_view q) {
    std::size_t i = 0;
    skipSpaces(q, i);
    auto lat = looseNumber(q, i);
    if (!lat) {
        return std::nullopt;
    }
    skipSpaces(q, i);
    if (i >= q.size() || q[i] != ',') {
        return std::nullopt;
    }
    ++i;
    skipSpaces(q, i);
    auto lng = looseNumber(q, i);
    if (!lng) {
        return std::nullopt;
    }
    skipSpaces(q, i);
    std::string_view name;
    if (i < q.size() && q[i] == '(') {
        // The last ")" closes the name, so "(Cafe (old))" gives "Cafe (old)". Without a closing
        // one the name stays empty and the coordinates still count.
        std::size_t close = q.rfind(')');
        if (close != std::string_view::npos && close > i) {
            name = q.substr(i + 1, close - i - 1);
        }
    }
    return SharedPlace::at(*lat, *lng, name);
}

}  // namespace

std::optional<SharedPlace> SharedPlace::pair(std::string_view text, std::string_view name) {
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(comma + 1);
    // When there is no second comma, find gives npos and substr keeps the whole rest. "1,2,30"
    // gives "1" and "2".
    return at(text.substr(0, comma), rest.substr(0, rest.find(',')), name);
}

std::optional<SharedPlace> SharedPlace::fromGeo(std::string_view text) {
    if (text.substr(0, 4) != "geo:") {
        return std::nullopt;
    }
    text.remove_prefix(4);
    std::size_t mark = text.find('?');
    std::string_view coordinates = text.substr(0, mark);
    // Cuts off parameters: "1,2;u=35" leaves "1,2".
    coordinates = coordinates.substr(0, coordinates.find(';'));
    std::optional<std::string> q;
    if (mark != std::string_view::npos) {
        std::string_view query = text.substr(mark + 1);
        while (true) {
            std::size_t amp = query.find('&');
            std::string_view item = query.substr(0, amp);
            if (item.substr(0, 2) == "q=") {
                // A later "q=" replaces an earlier one, even when the later value does not decode
                // and leaves q empty.
                q = geoQueryValue(item.substr(2));
            }
            if (amp == std::string_view::npos) {
                break;
            }
            query.remove_prefix(amp + 1);
        }
    }
    if (q) {
        // "geo:0,0?q=52.5,13.4(Cafe)" gives 52.5, 13.4 and "Cafe". A value that is not a
        // coordinate pair, such as a search text, falls through to the part before the "?".
        if (auto place = fromGeoQuery(*q)) {
            return place;
        }
    }
    return pair(coordinates, {});
}

std::optional<SharedPlace> SharedPlace::at(std::string_view lat, std::string_view lng,
                                           std::string_view name) {
    auto la = decimal(lat);
    auto lo = decimal(lng);
    // The bounds themselves are valid: 90 and -180 pass, 90.5 as a latitude does not.
    if (!la || !lo || !std::isfinite(*la) || !std::isfinite(*lo) || std::fabs(*la) > 90.0 ||
        std::fabs(*lo) > 180.0) {
        return std::nullopt;
    }
    SharedPlace p{*la, *lo, std::nullopt};
    // A name that is not UTF-8 (a "%C3" left alone in a link) is none.
    std::string_view n = trimWhiteSpace(name);
    if (!n.empty() && g_utf8_validate(n.data(), static_cast<gssize>(n.size()), nullptr)) {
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
    // A missing parameter becomes an empty view, which at refuses as a coordinate and takes as no
    // name. The views point into link, so they must not outlive it; at copies the name it keeps.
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
    // Covers the same three fields as operator==, so equal places hash alike. The factor 31 makes
    // the order count, so swapped coordinates normally differ; a place without a name adds 0.
    std::size_t h = std::hash<double>()(p.latitude);
    h = h * 31 + std::hash<double>()(p.longitude);
    return h * 31 + (p.name ? std::hash<std::string>()(*p.name) : 0);
}
