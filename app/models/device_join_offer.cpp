/*
 * Writes a device join offer as a link, reads one back, and compares addresses. parse returns
 * nothing unless every part is usable, so callers get a complete offer or none; toUri does no such
 * checks and will write a link that parse refuses if, say, the address is empty.
 */
#include "app/models/device_join_offer.h"

#include <glib.h>

#include <algorithm>

#include "app/models/text.h"
#include "app/models/uri.h"
#include "toolkit/json/base64.h"

namespace velmarin::models {
namespace {

std::string normalAddress(std::string_view s) {
    std::string out(trimWhiteSpace(s));
    // GLib returns a newly allocated string, so it is copied into `out` and then released with
    // g_free.
    gchar* folded = g_utf8_strdown(out.c_str(), static_cast<gssize>(out.size()));
    out = folded;
    g_free(folded);
    // Trimming has to come first, or a trailing space would hide the dot. " Ab.Example. " becomes
    // "ab.example", but "a.." keeps one dot.
    if (!out.empty() && out.back() == '.') {
        out.pop_back();
    }
    return out;
}

}  // namespace

std::string DeviceJoinOffer::toUri() const {
    jsonkit::Bytes key(requesterKey.begin(), requesterKey.end());
    return "velmarin-chat://join?a=" + encodeQueryComponent(address) +
           "&u=" + encodeQueryComponent(hostUrl) + "&r=" + encodeQueryComponent(requestId) +
           "&k=" + encodeQueryComponent(jsonkit::base64UrlEncode(key));
}

std::optional<DeviceJoinOffer> DeviceJoinOffer::parse(std::string_view text) {
    auto link = LinkUri::parse(trimWhiteSpace(text));
    if (!link || link->scheme != "velmarin-chat" || link->host != "join") {
        return std::nullopt;
    }
    const std::string* a = link->param("a");
    const std::string* u = link->param("u");
    const std::string* r = link->param("r");
    const std::string* k = link->param("k");
    if (a == nullptr || u == nullptr || r == nullptr || k == nullptr || a->empty() || r->empty()) {
        return std::nullopt;
    }
    auto key = jsonkit::base64UrlDecode(*k);
    // The length check guards the copy below, which writes into a fixed 32-byte array.
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    auto host = LinkUri::parse(*u);
    // The host URL needs both a scheme and a host, so a bare path is refused.
    if (!host || host->scheme.empty() || host->host.empty()) {
        return std::nullopt;
    }
    DeviceJoinOffer offer;
    offer.address = *a;
    offer.hostUrl = host->text;
    offer.requestId = *r;
    std::copy(key->begin(), key->end(), offer.requesterKey.begin());
    return offer;
}

bool isOwnVelmarin(std::string_view a, std::string_view b) {
    return normalAddress(a) == normalAddress(b);
}

}  // namespace velmarin::models
