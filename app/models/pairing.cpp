/*
 * Turns a pairing link into a credential, or into the reason it was refused. PairingUri::parse
 * picks one of two shapes by scheme, and each shape checks the operator's host with reachableHost
 * before filling the credential. describeFailure runs parse again and then looks at the operator's
 * host to choose between an unreachable operator and a malformed link. Address tests go through
 * readHost, so they compare bytes, not spellings.
 */
#include "app/models/pairing.h"

#include <glib.h>

#include <functional>
#include <sstream>

#include "app/models/host_name.h"
#include "app/models/uri.h"
#include "toolkit/json/base64.h"

namespace velmarin::models {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) {
            return false;
        }
    }
    return true;
}

template <std::size_t N>
bool oneOf(std::string_view host, const std::array<std::string_view, N>& names) {
    for (auto n : names) {
        if (equalsIgnoreCase(host, n)) {
            return true;
        }
    }
    return false;
}

// Takes 8-4-4-4-12 hex digits in either case; version and variant digits are not examined.
bool isUuid(std::string_view s) {
    static constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
    std::size_t i = 0;
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        if (g > 0) {
            if (i >= s.size() || s[i] != '-') {
                return false;
            }
            ++i;
        }
        for (std::size_t k = 0; k < kGroups[g]; ++k, ++i) {
            if (i >= s.size() || !g_ascii_isxdigit(s[i])) {
                return false;
            }
        }
    }
    return i == s.size();
}

// Standard or URL-safe base64, padding optional, of exactly 32 bytes. An
// unescaped "+" of standard base64 reaches us as a blank after query
// decoding, so a blank counts as "+".
std::optional<RootPin> decodePin(std::string_view text) {
    std::string normal(text);
    for (char& c : normal) {
        if (c == ' ') {
            c = '+';
        }
    }
    auto bytes = jsonkit::base64DecodeAnyAlphabet(normal);
    if (!bytes || bytes->size() != 32) {
        return std::nullopt;
    }
    RootPin pin{};
    std::copy(bytes->begin(), bytes->end(), pin.begin());
    return pin;
}

bool nonEmpty(const std::string* s) {
    return s != nullptr && !s->empty();
}

// A secret goes to the operator as text: bytes that are no UTF-8, or a NUL,
// are no secret it minted (and would cross as U+FFFD).
bool textSecret(const std::string* s) {
    return nonEmpty(s) && g_utf8_validate_len(s->data(), s->size(), nullptr);
}

bool isGroupAddress(std::string_view host) {
    const HostReading reading = readHost(host);
    return reading.address && reading.address->isMulticastOrBroadcast();
}

std::string hostForUrl(const std::string& host) {
    // A colon marks an IPv6 literal, which a URL needs in brackets to keep its colons apart from
    // the port's.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A host a pairing link may send this device to: a host name, or an
// address written plainly that is not one of this device's own. Userinfo
// and port 0 name nothing an operator serves.
bool reachableHost(const LinkUri& link) {
    if (link.host.empty() || link.hasUserinfo || link.port == 0) {
        return false;
    }
    const HostReading host = readHost(link.host);
    switch (host.form) {
        case HostForm::name:
            // readHost reports a name for text that does not look like an address, so the spelling
            // is checked here; isBindAddress then refuses "localhost".
            return isHostName(link.host) && !isBindAddress(link.host);
        case HostForm::address:
            return host.address->plain && !host.address->isLoopback() &&
                   !host.address->isWildcard() && !host.address->isMulticastOrBroadcast();
        case HostForm::invalid:
            return false;
    }
    return false;
}

std::optional<PairingCredential> parseAppShape(const LinkUri& link) {
    // Either mark is enough: the host "pair" or the path "/pair".
    if (link.host != "pair" && link.path != "/pair") {
        return std::nullopt;
    }
    const std::string* t = link.param("t");
    const std::string* k = link.param("k");
    const std::string* u = link.param("u");
    const std::string* a = link.param("a");
    // "u" holds the operator's URL and "a" the host name that becomes velmarin; both are required
    // whichever secret follows.
    if (!nonEmpty(u) || !nonEmpty(a) || !isHostName(*a)) {
        return std::nullopt;
    }
    auto op = LinkUri::parse(*u);
    if (!op || !reachableHost(*op) || op->scheme != "https") {
        return std::nullopt;
    }
    PairingCredential c;
    c.operatorUrl = op->text;
    c.velmarin = *a;
    c.source = "deeplink";
    // The meaning of "k" depends on "t": beside a token it is the root pin, alone it is the
    // secret. An empty "t" counts as absent.
    if (nonEmpty(t)) {
        if (!textSecret(t)) {
            return std::nullopt;
        }
        if (nonEmpty(k)) {
            c.rootPin = decodePin(*k);
            // A pin that is given but unreadable refuses the link; going on would drop the pin
            // unnoticed.
            if (!c.rootPin) {
                return std::nullopt;
            }
        }
        c.secret = *t;
        c.token = *t;
        return c;
    }
    if (textSecret(k)) {
        c.secret = *k;
        return c;
    }
    return std::nullopt;
}

std::optional<PairingCredential> parseOperatorShape(const LinkUri& link) {
    if (link.path != "/p" && link.path != "p") {
        return std::nullopt;
    }
    const std::string* s = link.param("s");
    if (!textSecret(s) || !reachableHost(link)) {
        return std::nullopt;
    }
    PairingCredential c;
    c.operatorUrl = "https://" + hostForUrl(link.host);
    // A negative port means the link names none, and the URL then carries none; 0 was refused by
    // reachableHost.
    if (link.port >= 0) {
        c.operatorUrl += ":" + std::to_string(link.port);
    }
    if (const std::string* person = link.param("person")) {
        // An empty "person" fails as well; only a missing one is allowed.
        if (!isUuid(*person)) {
            return std::nullopt;
        }
        c.person = *person;
    }
    c.secret = *s;
    c.velmarin = link.host;
    c.source = "qr";
    return c;
}

}  // namespace

bool isLoopbackAddress(std::string_view host) {
    static constexpr std::array<std::string_view, 2> kLoopback = {"localhost", "localhost."};
    // readHost would report these as names, so they are matched as text first.
    if (oneOf(host, kLoopback)) {
        return true;
    }
    // Compared as numbers: 127.1, 2130706433 and [::ffff:127.0.0.1] are
    // 127.0.0.1 as much as its usual spelling is.
    const HostReading reading = readHost(host);
    return reading.address && reading.address->isLoopback();
}

bool isWildcardAddress(std::string_view host) {
    const HostReading reading = readHost(host);
    return reading.address && reading.address->isWildcard();
}

bool isBindAddress(std::string_view host) {
    return isLoopbackAddress(host) || isWildcardAddress(host);
}

std::string PairingCredential::toString() const {
    // Only these two fields are printed; secret, token, rootPin and person stay out of the text,
    // and so out of operator<<.
    return "PairingCredential(velmarin: " + velmarin + ", operator: " + operatorUrl + ")";
}

std::ostream& operator<<(std::ostream& os, const PairingCredential& c) {
    return os << c.toString();
}

// The views point at string literals, so they stay valid for the program's lifetime.
std::optional<std::string_view> messageOf(PairingUriRejection r) {
    switch (r) {
        case PairingUriRejection::notAPairUri:
            return std::nullopt;
        case PairingUriRejection::unreachableOperator:
            return "This pairing link points at an address this device can't reach.";
        case PairingUriRejection::malformed:
            return "This pairing link couldn't be read.";
    }
    return std::nullopt;
}

std::optional<PairingCredential> PairingUri::parse(std::string_view uri) {
    auto link = LinkUri::parse(uri);
    if (!link) {
        return std::nullopt;
    }
    if (link->scheme == "velmarin-pair") {
        return parseOperatorShape(*link);
    }
    if (link->scheme == "velmarin-chat") {
        return parseAppShape(*link);
    }
    return std::nullopt;
}

std::optional<PairingUriRejection> PairingUri::describeFailure(std::string_view uri) {
    if (parse(uri)) {
        return std::nullopt;
    }
    auto link = LinkUri::parse(uri);
    // When the link does not parse, its scheme alone is peeked at, so a broken link of these two
    // schemes is reported as malformed and not ignored as foreign.
    std::string scheme = link ? link->scheme : LinkUri::peekScheme(uri).value_or("");
    if (scheme != "velmarin-pair" && scheme != "velmarin-chat") {
        return PairingUriRejection::notAPairUri;
    }
    std::string host;
    if (link && scheme == "velmarin-pair") {
        host = link->host;
    } else if (link) {
        // In the app shape the operator's host sits inside "u"; without a readable one, host stays
        // empty and the result is malformed.
        if (const std::string* u = link->param("u")) {
            if (auto op = LinkUri::parse(*u)) {
                host = op->host;
            }
        }
    }
    // The host decides even if something else failed too: a loopback link without its secret is
    // still unreachableOperator, while "10.1" gives malformed.
    if (!host.empty() && (isBindAddress(host) || isGroupAddress(host))) {
        return PairingUriRejection::unreachableOperator;
    }
    return PairingUriRejection::malformed;
}

}  // namespace velmarin::models

// Mixes the same fields that operator== compares, so equal credentials hash alike.
std::size_t std::hash<velmarin::models::PairingCredential>::operator()(
    const velmarin::models::PairingCredential& c) const noexcept {
    std::hash<std::string> hs;
    std::size_t seed = 0;
    auto mix = [&](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(hs(c.operatorUrl));
    mix(hs(c.secret));
    mix(hs(c.velmarin));
    mix(hs(c.source));
    mix(c.token ? hs(*c.token) : 0);
    // The standard library has no hash for std::array, so the pin is hashed as its base64 text.
    mix(c.rootPin ? hs(velmarin::jsonkit::base64Encode(
                        velmarin::jsonkit::Bytes(c.rootPin->begin(), c.rootPin->end())))
                  : 0);
    mix(c.person ? hs(*c.person) : 0);
    return seed;
}
