/*
 * Looks for a place in shared text and answers with a place, a short link or "unrelated".
 * SharedText::parse tries a geo URI first, then cuts out the first web link, splits it with
 * WebLink and picks a reader by its host. Each reader tries the spellings of one map service in a
 * fixed order and leaves it to SharedPlace to turn the text into coordinates. Nothing is fetched:
 * a short link is merely reported as one. Many helpers return views into the text or the link,
 * which must stay alive while the views are used.
 */
#include "app/features/location_sharing/shared_text.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/text.h"
#include "app/models/uri.h"
#include "toolkit/router/location.h"

namespace velmarin::sharing {
namespace {

using models::LinkUri;
using models::SharedPlace;

// The public hosts of the two outside map services whose links people
// share: Google Maps (short links, its maps host, its main domain under any
// country domain) and Apple Maps.
struct MapServiceHosts {
    std::string_view shortHosts[3];
    std::string_view shortMapsHost;  // short links only under "/maps"
    std::string_view mapsHost;
    std::string_view mainLabel;  // "google" in google.<tld> and www.google.<tld>
    std::string_view secondHost;
};
// The values are matched to the members by position. All are string views, so two swapped entries
// would still compile and send links to the wrong reader.
constexpr MapServiceHosts kHosts{
    {"maps.app.goo.gl", "g.page", "g.co"}, "goo.gl", "maps.google.com", "google", "maps.apple.com",
};

// Bytes of multi-byte UTF-8 characters do not match, so such characters can stand inside a link.
// std::isspace would depend on the locale and must not be given a negative char.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool validUtf8(std::string_view s) {
    // The length is passed because a view need not end in a NUL. With a length given, GLib also
    // refuses a NUL inside the text, such as one decoded from "%00".
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// A country domain after "google.": "com", "de", "co.uk", "com.au".
bool isCountryDomain(std::string_view tld) {
    int labels = 0;
    std::size_t length = 0;
    while (true) {
        std::size_t dot = tld.find('.');
        std::string_view label = tld.substr(0, dot);
        // Also refuses an empty label, so "com." and "co..uk" fail.
        if (label.size() < 2 || label.size() > 3) {
            return false;
        }
        for (char c : label) {
            if (c < 'a' || c > 'z') {
                return false;
            }
        }
        ++labels;
        length += label.size();
        if (dot == std::string_view::npos) {
            break;
        }
        tld.remove_prefix(dot + 1);
    }
    // "co.uk" has 2 labels and 4 letters and passes; "co.uk.de" has 3 labels and fails.
    return labels <= 2 && length <= 6;
}

bool isMainDomain(std::string_view host) {
    if (host.substr(0, 4) == "www.") {
        host.remove_prefix(4);
    }
    // The size test comes before the index, and demands at least one character after the point.
    // "google.de" goes on with "de", while "googlemaps.com" fails because 'm' stands where the
    // point should be.
    if (host.substr(0, kHosts.mainLabel.size()) != kHosts.mainLabel ||
        host.size() <= kHosts.mainLabel.size() + 1 || host[kHosts.mainLabel.size()] != '.') {
        return false;
    }
    return isCountryDomain(host.substr(kHosts.mainLabel.size() + 1));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A component decoded as UTF-8; a broken escape or invalid UTF-8 is none.
std::optional<std::string> decoded(std::string_view raw, bool plusIsSpace) {
    auto out = router::decodeComponent(raw, plusIsSpace);
    if (!out || !validUtf8(*out)) {
        return std::nullopt;
    }
    return out;
}

// A web link as the map readers see it: a path or query value that does
// not decode is absent, and the rest of the link still counts.
struct WebLink {
    std::string host;
    std::string rawPath;
    std::optional<std::string> path;
    std::vector<std::pair<std::string, std::optional<std::string>>> query;

    // The first item with the key decides, even when its value did not decode: a later duplicate
    // is not tried. The view points into this link and must not outlive it.
    std::optional<std::string_view> param(std::string_view key) const {
        for (const auto& [k, v] : query) {
            if (k == key) {
                return v ? std::optional<std::string_view>(*v) : std::nullopt;
            }
        }
        return std::nullopt;
    }

    static std::optional<WebLink> parse(std::string_view run) {
        // GLib refuses a broken escape anywhere; it only decides here
        // whether the run is a link at all and what its host is.
        std::string checked;
        for (std::size_t i = 0; i < run.size(); ++i) {
            // A '%' without two hex digits after it becomes "%25" in the checked copy, so "a%zz"
            // is checked as "a%25zz". The run itself stays as it was, and the parts below are cut
            // from it.
            const bool broken = run[i] == '%' && (i + 2 >= run.size() || hexDigit(run[i + 1]) < 0 ||
                                                  hexDigit(run[i + 2]) < 0);
            checked += broken ? std::string_view("%25") : run.substr(i, 1);
        }
        auto link = LinkUri::parse(checked);
        if (!link) {
            return std::nullopt;
        }
        WebLink out;
        out.host = link->host;
        std::string_view rest = run.substr(run.find(':') + 1);
        rest = rest.substr(0, rest.find('#'));
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            // With neither '/' nor '?' the search gives npos, and the minimum then removes the
            // whole rest: a bare host has an empty path.
            rest.remove_prefix(std::min(rest.size(), rest.find_first_of("/?")));
        }
        std::size_t mark = rest.find('?');
        out.rawPath = std::string(rest.substr(0, mark));
        // A '+' stays a plus in a path but means a space in a query, hence the different flags
        // here and below.
        out.path = decoded(out.rawPath, false);
        if (mark != std::string_view::npos) {
            std::string_view query = rest.substr(mark + 1);
            while (!query.empty()) {
                std::size_t amp = query.find('&');
                std::string_view item = query.substr(0, amp);
                // The query moves on before the item is examined, so the continue below cannot
                // loop forever on one item.
                query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
                std::size_t eq = item.find('=');
                auto key = decoded(item.substr(0, eq), true);
                // Drops an item whose key does not decode, and the empty item in "a=1&&b=2". A
                // value that does not decode is kept as none, so its key still counts as present.
                if (!key || item.empty()) {
                    continue;
                }
                out.query.emplace_back(
                    std::move(*key),
                    decoded(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1),
                            true));
            }
        }
        return out;
    }
};

// A missing key and a value that is no pair both give none, which lets callers simply try the next
// key.
std::optional<SharedPlace> pairOf(const WebLink& link, std::string_view key,
                                  std::string_view name) {
    auto v = link.param(key);
    return v ? SharedPlace::pair(*v, name) : std::nullopt;
}

// "<mark><number><sep><number>" with a number an optional "-" then digits
// and points; the first occurrence in `path`.
std::optional<std::pair<std::string_view, std::string_view>> markedPair(std::string_view path,
                                                                        std::string_view mark,
                                                                        std::string_view sep) {
    // Gives the index after the number, or npos if no digit or point follows the optional "-". The
    // test is loose: "1.2.3" passes too.
    auto number = [](std::string_view s, std::size_t i) {
        std::size_t j = i;
        if (j < s.size() && s[j] == '-') {
            ++j;
        }
        std::size_t digits = j;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) {
            ++j;
        }
        return j == digits ? std::string_view::npos : j;
    };
    // A mark without a full pair behind it is passed over. In "/@cafe/@52.5,13.4" the first "@" is
    // followed by a letter, so the second one gives "52.5" and "13.4".
    for (std::size_t at = path.find(mark); at != std::string_view::npos;
         at = path.find(mark, at + 1)) {
        std::size_t a = at + mark.size();
        std::size_t aEnd = number(path, a);
        if (aEnd == std::string_view::npos || path.substr(aEnd, sep.size()) != sep) {
            continue;
        }
        std::size_t b = aEnd + sep.size();
        std::size_t bEnd = number(path, b);
        if (bEnd == std::string_view::npos) {
            continue;
        }
        // Both views point into the path given, so the caller has to keep that string.
        return std::pair(path.substr(a, aEnd - a), path.substr(b, bEnd - b));
    }
    return std::nullopt;
}

// "/maps/place/Cafe+Roma/@52.5,13.4/data=!3d52.51!4d13.41" gives the name "Cafe Roma" and the pair
// 52.51 and 13.41, as the "!3d" form is tried before "@". The text in front of the link is the
// name when the path has none.
std::optional<SharedPlace> firstServicePlace(const WebLink& link, std::string_view label) {
    const std::string path = link.path.value_or("");

    std::string name(label);
    constexpr std::string_view kPlace = "/maps/place/";
    if (std::size_t at = path.find(kPlace); at != std::string::npos) {
        std::size_t start = at + kPlace.size();
        std::size_t end = path.find_first_of("/@", start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // An empty name, as in "/maps/place//@52.5,13.4", leaves the label in use.
        if (end > start) {
            name = path.substr(start, end - start);
            for (char& c : name) {
                if (c == '+') {
                    c = ' ';
                }
            }
        }
    }
    auto coordinates = markedPair(path, "!3d", "!4d");
    if (!coordinates) {
        coordinates = markedPair(path, "@", ",");
    }
    // Coordinates in the path settle the result; the query is read only without them.
    if (coordinates) {
        return SharedPlace::at(coordinates->first, coordinates->second, name);
    }
    for (std::string_view key : {"q", "query", "ll"}) {
        if (auto place = pairOf(link, key, name)) {
            return place;
        }
    }
    return std::nullopt;
}

std::optional<SharedPlace> secondServicePlace(const WebLink& link, std::string_view label) {
    auto q = link.param("q");
    // The value of q may be a name or coordinates, and parsing it here serves only to tell which.
    // "ll=52.5,13.4&q=Cafe" is named "Cafe", while with "q=52.5,13.4" the label is the name.
    std::string_view name = q && !SharedPlace::pair(*q, {}) ? *q : label;
    if (auto place = pairOf(link, "ll", name)) {
        return place;
    }
    if (auto place = pairOf(link, "q", label)) {
        return place;
    }
    if (auto place = pairOf(link, "sll", name)) {
        return place;
    }
    return pairOf(link, "coordinate", name);
}

SharedText of(std::optional<SharedPlace> place) {
    if (place) {
        return {SharedTextPlace{std::move(*place)}};
    }
    return {SharedTextUnrelated{}};
}

}  // namespace

SharedText SharedText::parse(std::string_view text) {
    // A geo URI wins wherever it stands, and no link is tried after one.
    if (std::size_t at = text.find("geo:"); at != std::string_view::npos && at + 4 < text.size()) {
        std::string_view line = text.substr(at);
        line = line.substr(0, line.find('\n'));
        return of(SharedPlace::fromGeo(models::trimWhiteSpace(line)));
    }

    std::size_t http = text.find("http:");
    std::size_t https = text.find("https:");
    // npos is the largest value, so the minimum is the earlier of the two links, or the only one,
    // and is npos only when both are missing.
    std::size_t start = std::min(http, https);
    if (start == std::string_view::npos) {
        return {SharedTextUnrelated{}};
    }
    std::size_t end = start;
    while (end < text.size() && !isAsciiSpace(text[end])) {
        ++end;
    }
    auto link = WebLink::parse(text.substr(start, end - start));
    if (!link) {
        return {SharedTextUnrelated{}};
    }
    // The name is the first line of the text before the link. Trimming before the cut keeps
    // leading blank lines from making it empty: "\nCafe Roma\nMain Street https:" gives "Cafe
    // Roma".
    std::string_view label = models::trimWhiteSpace(text.substr(0, start));
    if (!label.empty()) {
        label = models::trimWhiteSpace(label.substr(0, label.find('\n')));
    }

    const std::string& host = link->host;
    for (std::string_view shortHost : kHosts.shortHosts) {
        if (host == shortHost) {
            return {SharedTextShortLink{}};
        }
    }
    // Uses the raw path, which is there even when the decoded one is none.
    const bool mapsPath = link->rawPath.starts_with("/maps");
    if (host == kHosts.shortMapsHost && mapsPath) {
        return {SharedTextShortLink{}};
    }
    if (host == kHosts.secondHost) {
        return of(secondServicePlace(*link, label));
    }
    if (host == kHosts.mapsHost || (mapsPath && isMainDomain(host))) {
        return of(firstServicePlace(*link, label));
    }
    return {SharedTextUnrelated{}};
}

}  // namespace velmarin::sharing
